// The language-pack source parser: the model it reads (texts, numbers, lines, order) and the
// errors it reports, each with its line, in one pass over the file.
#include "tools/lpk/lpksource.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Dunmere::Tools {
namespace {

using namespace Dunmere::Testing;
using Lines = std::vector<std::string>;

// Parses with a fresh error list named "t.lpt", so every message starts "t.lpt:N:". It returns
// only the messages and drops the model. Cases compare the whole list, so a missing, extra or
// reordered message fails.
Lines ParseErrors(const std::string& source) {
    CLptErrors errors("t.lpt");
    ParseLptSource(source, errors);
    return errors.Lines();
}

// Four lines of a good header: the cases' own lines start at line 5.
const std::string kHead = "[header]\n"
                          "PackageVersion = 0x19C0099C\n"
                          "Encoding = \"ASCII\"\n"
                          "CodePages = \",437,\"\n";

// Turns the list into its texts, so one EXPECT_EQ compares every item in order and prints both
// sequences when they differ.
std::vector<std::u16string> Texts(const std::vector<LPT_TEXT>& list) {
    std::vector<std::u16string> out;
    for (const LPT_TEXT& t : list)
        out.push_back(Text(t.text));
    return out;
}
// Turns the list into the line each text starts on. For a continued value that is the line holding
// "name =", not the line of its last piece.
std::vector<uint32_t> LinesOf(const std::vector<LPT_TEXT>& list) {
    std::vector<uint32_t> out;
    for (const LPT_TEXT& t : list)
        out.push_back(t.line);
    return out;
}

// Records come before the header, the header's section name has spaces inside its brackets, and
// the file opens with a UTF-8 byte order mark and CRLF endings. The parser accepts all of these
// and keeps records in the order they appear, not sorted by id.
TEST(LptSource, ReadsHeaderAndRecordsInSourceOrder) {
    const std::string source = "\xEF\xBB\xBF# a comment, then a blank line\r\n"
                               "\r\n"
                               "[record 800000]  # records may come first\n"
                               "  key = \"1.16.1\"\n"
                               "help  = \"<html>\"  # the help text goes on\n"
                               "        \"<a href=\\\"x\\\">\"\n"
                               "\n"
                               "        \"</html>\"\n"
                               "label=\"b\"\n"
                               "label\t=\t\"a\"\n"
                               "[ header ]\n"
                               "ApplicationVersion = 1.0.13.802\n"
                               "PackageVersion = 0x19C0099C\n"
                               "Reserved13 = \"r#13\" # not a comment inside quotes\n"
                               "[record 5]\n"
                               "key = \"k\"\n"
                               "extra = \"e\"\n"
                               "wildcard = \"*.exe\"\n";
    CLptErrors errors("t.lpt");
    LPT_SOURCE s = ParseLptSource(source, errors);
    // Every check below assumes a clean parse; any message here means the model may be partial.
    EXPECT_EQ(errors.Lines(), Lines{});
    // There are 18 newline-terminated lines: a CRLF counts as one ending and the byte order mark
    // adds no line.
    EXPECT_EQ(s.lineCount, 18u);

    EXPECT_EQ(s.header[kLpkPackageVersion].number, 0x19C0099Cu);
    EXPECT_EQ(s.header[kLpkPackageVersion].line, 13u);
    EXPECT_EQ(s.header[kLpkApplicationVersion].number, 1u << 27 | 13u << 11 | 802u);
    // A '#' inside quotes stays in the text; only a '#' after the closing quote starts a comment.
    EXPECT_EQ(Text(s.header[13].text), u"r#13");
    // Ids not written in the source must read as absent; IsPresent is what tells a missing field
    // from an empty one.
    for (uint8_t id : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14})
        EXPECT_FALSE(s.header[id].IsPresent()) << int(id);

    // ASSERT rather than EXPECT, because the references below index records[0] and records[1].
    ASSERT_EQ(s.records.size(), 2u);
    const LPT_RECORD& notes = s.records[0];
    EXPECT_EQ(notes.id, 800000u);
    EXPECT_EQ(notes.line, 3u);
    EXPECT_EQ(Text(notes.key.text), u"1.16.1");
    EXPECT_EQ(notes.key.line, 4u);
    // continuation lines join with nothing between; a blank line does not end the value
    EXPECT_EQ(Texts(notes.helpTexts), std::vector<std::u16string>{u"<html><a href=\"x\"></html>"});
    EXPECT_EQ(LinesOf(notes.helpTexts), std::vector<uint32_t>{5});
    // Repeated label lines append items in source order, "b" before "a". The tab-spaced
    // "label\t=\t" parses like the plain form.
    EXPECT_EQ(Texts(notes.labels), (std::vector<std::u16string>{u"b", u"a"}));
    EXPECT_EQ(LinesOf(notes.labels), (std::vector<uint32_t>{9, 10}));
    EXPECT_TRUE(notes.descriptions.empty());
    EXPECT_EQ(notes.extra.line, 0u);

    const LPT_RECORD& five = s.records[1];
    EXPECT_EQ(five.id, 5u);
    EXPECT_EQ(Text(five.extra.text), u"e");
    EXPECT_EQ(Texts(five.wildcards), std::vector<std::u16string>{u"*.exe"});
    EXPECT_TRUE(five.labels.empty());
}

// Each case is the value of NativeName, which the parser stores at header[3].
TEST(LptSource, EscapesAndCharacters) {
    struct CASE {
        const char* value;
        std::u16string text;
    };
    const CASE cases[] = {
        {R"("a\\b\"c")", u"a\\b\"c"},
        {R"("\n\r\t")", u"\n\r\t"},
        {R"("\u00e9\u00C9\u0000x")", std::u16string(u"\u00e9\u00c9\0x", 4)},
        {R"("\uD83D\uDE00")", u"\U0001F600"},
        {"\"caf\xC3\xA9 \xE5\x88\x87 \xF0\x9F\x98\x80\"", u"caf\u00e9 \u5207 \U0001F600"},
        {R"("")", u""},
        {R"("#")", u"#"},
    };
    for (const CASE& c : cases) {
        CLptErrors errors("t.lpt");
        // The value is the last line and has no newline after it, so the parser must close a value
        // at the end of input.
        LPT_SOURCE s = ParseLptSource("[header]\nNativeName = " + std::string(c.value), errors);
        EXPECT_EQ(errors.Lines(), Lines{}) << c.value;
        EXPECT_EQ(Text(s.header[3].text), c.text) << c.value;
    }
}

TEST(LptSource, NumbersInTheirThreeForms) {
    struct CASE {
        const char* value;
        uint32_t number;
    };
    const CASE cases[] = {
        {"0", 0},
        {"134217728", 0x08000000},
        {"4294967295", 0xFFFFFFFF},
        {"0x19C0099C", 0x19C0099C},
        {"0xffffffff", 0xFFFFFFFF},
        {"0x0000000001", 1},
        {"1.0.0.0", 0x08000000},
        {"3.7.1.412", 0x19C0099C},
        {"31.31.2047.2047", 0xFFFFFFFF},
        {"0.0.0.0", 0},
    };
    for (const CASE& c : cases) {
        CLptErrors errors("t.lpt");
        LPT_SOURCE s =
            ParseLptSource("[header]\nApplicationVersion = " + std::string(c.value), errors);
        EXPECT_EQ(errors.Lines(), Lines{}) << c.value;
        EXPECT_EQ(s.header[kLpkApplicationVersion].number, c.number) << c.value;
    }
}

TEST(LptSource, ErrorsNameTheirLines) {
    // These are message tails that several cases share, kept once so the expected lines stay
    // readable.
    const std::string bad = "bad number '12x': write it in decimal, as 0x hex or as a.b.c.d";
    const std::string escapes = "the escapes are \\\\ \\\" \\n \\r \\t and \\uXXXX";
    const std::string lone = ": a character past U+FFFF is written as a pair of \\u escapes";
    struct CASE {
        std::string source;
        Lines errors;
    };
    const CASE cases[] = {
        // strings
        {kHead + "[record 1]\nkey = \"a\\qb\"", {"t.lpt:6: bad escape '\\q': " + escapes}},
        {kHead + "[record 1]\nkey = \"a\\\xE5\x88\x87\"",
         {"t.lpt:6: bad escape '\\\xE5\x88\x87': " + escapes}},
        {kHead + "[record 1]\nkey = \"\\u12G4\"",
         {"t.lpt:6: bad escape '\\u12G4': \\u wants four hex digits"}},
        {kHead + "[record 1]\nkey = \"\\u12\"",
         {"t.lpt:6: bad escape '\\u12\"': \\u wants four hex digits"}},
        {kHead + "[record 1]\nkey = \"\\uD83Dx\"", {"t.lpt:6: lone surrogate \\uD83D" + lone}},
        {kHead + "[record 1]\nkey = \"\\uDE00\"", {"t.lpt:6: lone surrogate \\uDE00" + lone}},
        {kHead + "[record 1]\nkey = \"\\uD83D\\u0041\"",
         {"t.lpt:6: lone surrogate \\uD83D" + lone}},
        {kHead + "[record 1]\nkey = \"abc",
         {"t.lpt:6: unterminated string: the closing '\"' "
          "is missing"}},
        {kHead + "[record 1]\nkey = \"abc\\",
         {"t.lpt:6: unterminated string: the closing '\"' "
          "is missing"}},
        {kHead + "[record 1]\nkey = \"a\tb\"",
         {"t.lpt:6: control character U+0009 in a string: write it as an escape"}},
        {kHead + "[record 1]\nkey = \"a\rb\"",
         {"t.lpt:6: control character U+000D in a string: write it as an escape"}},
        {kHead + "[record 1]\nkey = \"a\" b", {"t.lpt:6: unexpected text after the value: 'b'"}},
        {kHead + "[record 1]\nkey = \"a\xC3\"", {"t.lpt:6: the line is not valid UTF-8"}},
        // a bad line inside a continued value leaves the rest of the value to continue
        {kHead + "[record 1]\nkey = \"k\"\nhelp = \"a\\x\"\n\"b\"\n\"c\\y\"\n\"d\"",
         {"t.lpt:7: bad escape '\\x': " + escapes, "t.lpt:9: bad escape '\\y': " + escapes}},
        {kHead + "[record 1]\nkey = \"k\"\n\"more\"", {}}, // continues the key: allowed, if odd
        {kHead + "[record 1]\n\"text\"\nkey = \"k\"",
         {"t.lpt:6: a text line continues a string value, and none comes before it"}},
        {"[header]\nApplicationVersion = 1.0.0.0\n\"text\"",
         {"t.lpt:3: a text line continues a string value, and none comes before it"}},
        // names and sections
        {"key = \"a\"\n" + kHead,
         {"t.lpt:1: 'key' outside a section: [header] or [record N] comes first"}},
        {kHead + "Colour = \"x\"\n  \"more\"", {"t.lpt:5: unknown header field 'Colour'"}},
        {kHead + "packageversion = 1", {"t.lpt:5: unknown header field 'packageversion'"}},
        {kHead + "[record 1]\nkey = \"k\"\nlable = \"x\"",
         {"t.lpt:7: unknown record field 'lable'"}},
        {kHead + "[records 1]\nkey = \"k\"\nlable = \"x\"",
         {"t.lpt:5: bad section line: the sections are [header] and [record N]"}},
        {kHead + "[record 1\nkey = \"k\"",
         {"t.lpt:5: bad section line: the sections are [header] and [record N]"}},
        {kHead + "[record 1]\nkey \"k\"", {"t.lpt:6: expected '=' after 'key'"}},
        {kHead + "[record 1]\nkey =  # nothing", {"t.lpt:6: 'key' has no value"}},
        {kHead + "[record 1]\n= \"k\"",
         {"t.lpt:6: expected a line 'name = value', a [section], a text or a comment"}},
        {kHead + "[header]\nEncoding = \"x\"", {"t.lpt:5: [header] given twice (first on line 1)"}},
        {kHead + "Encoding = \"UTF-8\"", {"t.lpt:5: Encoding given twice (first on line 3)"}},
        {kHead + "[record 1]\nkey = \"k\"\nkey = \"k\"",
         {"t.lpt:7: key given twice in this record (first on line 6)"}},
        {kHead + "[record 1]\nkey = \"k\"\nextra = \"a\"\nextra = \"b\"",
         {"t.lpt:8: extra given twice in this record (first on line 7)"}},
        // record ids and keys
        {kHead + "[record 0]\nkey = \"k\"", {"t.lpt:5: record id 0 is not allowed"}},
        {kHead + "[record 4294967296]\nkey = \"k\"",
         {"t.lpt:5: bad record id '4294967296': a decimal number 1 to 4294967295"}},
        {kHead + "[record -1]\nkey = \"k\"",
         {"t.lpt:5: bad record id '-1': a decimal number 1 to 4294967295"}},
        {kHead + "[record]\nkey = \"k\"",
         {"t.lpt:5: bad record id '': a decimal number 1 to 4294967295"}},
        {kHead + "[record 4294967295]\nkey = \"k\"", {}},
        {kHead + "[record 7]\nkey = \"a\"\n[record 7]\nkey = \"b\"",
         {"t.lpt:7: record id 7 used twice (first on line 5)"}},
        {kHead + "[record 7]\nkey = \"a\"\n[record 8]\nkey = \"a\"\n[record 9]\nkey = \"a\"",
         {"t.lpt:8: key \"a\" used twice (first in record 7 on line 6)",
          "t.lpt:10: key \"a\" used twice (first in record 7 on line 6)"}},
        {kHead + "[record 7]\nkey = \"A\"\n[record 8]\nkey = \"a\"", {}}, // keys count case
        {kHead + "[record 7]\nlabel = \"a\"\n[record 8]\nkey = \"b\"\n[record 9]",
         {"t.lpt:5: record 7 has no key", "t.lpt:9: record 9 has no key"}},
        {kHead + "[record 7]\nkey = \"\"", {"t.lpt:6: record 7 has an empty key"}},
        // numbers
        {"[header]\nPackageVersion = 12x", {"t.lpt:2: " + bad}},
        {"[header]\nPackageVersion = 0x",
         {"t.lpt:2: bad number '0x': write it in decimal, as "
          "0x hex or as a.b.c.d"}},
        {"[header]\nPackageVersion = 0X19C0099C",
         {"t.lpt:2: bad number '0X19C0099C': write it in decimal, as 0x hex or as a.b.c.d"}},
        {"[header]\nApplicationVersion = 4294967296",
         {"t.lpt:2: number '4294967296' does not fit in 32 bits"}},
        {"[header]\nApplicationVersion = 0x100000000",
         {"t.lpt:2: number '0x100000000' does not fit in 32 bits"}},
        {"[header]\nApplicationVersion = 1.2.3",
         {"t.lpt:2: bad version '1.2.3': a dotted version has four parts"}},
        {"[header]\nApplicationVersion = 1.2.3.4.5",
         {"t.lpt:2: bad version '1.2.3.4.5': a dotted version has four parts"}},
        {"[header]\nApplicationVersion = 1..3.4",
         {"t.lpt:2: bad version '1..3.4': a dotted version has four parts"}},
        {"[header]\nApplicationVersion = 32.0.0.0",
         {"t.lpt:2: version '32.0.0.0' does not fit: major and minor go to 31, the others to "
          "2047"}},
        {"[header]\nApplicationVersion = 1.0.2048.0",
         {"t.lpt:2: version '1.0.2048.0' does not fit: major and minor go to 31, the others to "
          "2047"}},
        {"[header]\nPackageVersion = \"1\"",
         {"t.lpt:2: PackageVersion wants a number, not a "
          "string"}},
        {"[header]\nEncoding = 5", {"t.lpt:2: Encoding wants a quoted string"}},
        {"[record 1]\nkey = 5", {"t.lpt:2: key wants a quoted string"}},
        // the pack engine's version gate: major and minor must agree
        {"[header]\nPackageVersion = 3.6.1.412",
         {"t.lpt:2: PackageVersion 3.6.1.412 is not compatible with the pack engine 3.7.1.412: "
          "the major and minor numbers must be equal"}},
        {"[header]\nPackageVersion = 4.7.1.412",
         {"t.lpt:2: PackageVersion 4.7.1.412 is not compatible with the pack engine 3.7.1.412: "
          "the major and minor numbers must be equal"}},
        {"[header]\nPackageVersion = 3.7.5.9", {}},
    };
    // Each case gets its own error list through ParseErrors. The source is printed on failure, so
    // the failing case can be found.
    for (const CASE& c : cases)
        EXPECT_EQ(ParseErrors(c.source), c.errors) << c.source;
}

// Every error of a pass is reported, in line order, up to the cap.
TEST(LptSource, ReportsEveryErrorUpToTheCap) {
    std::string source = "[header]\n";
    for (uint32_t i = 0; i < kMaxLptErrors + 20; ++i)
        source += "Bad" + std::to_string(i) + " = \"x\"\n";
    Lines errors = ParseErrors(source);
    // The list holds a cap's worth of errors plus one closing notice; the 20 past the cap are not
    // listed.
    ASSERT_EQ(errors.size(), kMaxLptErrors + 1);
    EXPECT_EQ(errors[0], "t.lpt:2: unknown header field 'Bad0'");
    EXPECT_EQ(errors[kMaxLptErrors - 1], "t.lpt:101: unknown header field 'Bad99'");
    EXPECT_EQ(errors.back(), "t.lpt:102: too many errors; the rest are not listed");
}

} // namespace
} // namespace Dunmere::Tools
