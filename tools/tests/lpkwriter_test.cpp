// The language-pack writer: the exact bytes of a pack, the round trip from source through the
// library's own reader and lookup, the texts a pack's encoding cannot keep, and the file it
// writes (or does not).
#include "tools/lpk/lpkwriter.h"

#include "wxml/langpack.h"

#include "runtime/tests/text_helpers.h"
#include "system/tests/fs_helpers.h"

#include "tools/tests/pack_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Dunmere::Tools {
namespace {

namespace fs = std::filesystem;
using namespace Dunmere::Testing;
using Lines = std::vector<std::string>;

// Compiles with a fresh "t.lpt" error list and returns the pack as a byte string. Without
// errorLines the caller expects a clean compile, and any message fails the test. With errorLines
// the messages are handed back unchecked.
std::string Compile(const std::string& source, Lines* errorLines = nullptr) {
    CLptErrors errors("t.lpt");
    std::string pack = Text(CompileLangPack(source, errors));
    if (errorLines)
        *errorLines = errors.Lines();
    else
        EXPECT_EQ(errors.Lines(), Lines{});
    return pack;
}

// A failed compile must yield an empty pack. The messages are returned for the caller to compare.
Lines CompileErrors(const std::string& source) {
    Lines errors;
    EXPECT_EQ(Compile(source, &errors), "") << source;
    return errors;
}

// The fields out of id order, two labels: the pack holds the fields in id order and the labels
// last item first.
TEST(LpkWriter, GoldenBytesOfATinyPack) {
    // The header section follows the record, and its fields appear in the order whose id bytes
    // below are 11, 6, 1. The label "G\xC3\xB6" is raw UTF-8 and, under Encoding UTF-8, is stored
    // as the same three bytes.
    const std::string source = "[record 120100]\n"
                               "key = \"&Switch\"\n"
                               "label = \"G\xC3\xB6\"\n"
                               "label = \"Up\"\n"
                               "[header]\n"
                               "ApplicationName = \"Kovrane\"\n"
                               "Encoding = \"UTF-8\"\n"
                               "PackageVersion = 0x19C0099C\n";
    // Neither part repeats a run of four bytes, so each is one LZ4 sequence of literals only:
    // the token F0 (15 literals or more), the count beyond 15, the literals; then the u32
    // plain size.
    const std::string golden = std::string("LK"
                                           "\x21\x00\x00\x00"  // H = 33
                                           "\x2C\x00\x00\x00", // B = 44
                                           10) +
                               std::string("\xF0\x0C"                    // 27 literals
                                           "\x01\x9C\x09\xC0\x19"        // PackageVersion
                                           "\x06\x05\x00\x00\x00UTF-8"   // Encoding
                                           "\x0B\x07\x00\x00\x00Kovrane" // ApplicationName
                                           "\x1B\x00\x00\x00",           // 27 plain bytes
                                           33) +
                               std::string("\xF0\x17"                    // 38 literals
                                           "\x22\x00\x00\x00"            // L = 34
                                           "\x24\xD5\x01\x00"            // record id 120100
                                           "\x01\x07\x00\x00\x00&Switch" // key
                                           "\x02\x0D\x00\x00\x00"        // labels, 13 bytes:
                                           "Up\x02\x00\x00\x00"          //   item 1
                                           "G\xC3\xB6\x03\x00\x00\x00"   //   item 0, the last chunk
                                           "\x26\x00\x00\x00",           // 38 plain bytes
                                           44);
    // The pack is "LK", the u32 byte sizes of the two compressed parts (2 + 27 + 4 = 33 and 2 + 38
    // + 4 = 44), then the parts themselves. A number field is its id plus four little-endian
    // bytes; a text field is its id, a u32 length and the bytes. The labels' 13 bytes are "Up" (2)
    // + length (4) + "G\xC3\xB6" (3) + length (4), so each item is followed by its length. The
    // golden strings take explicit lengths because they contain NULs.
    EXPECT_EQ(Compile(source), golden);
}

// One record's expected contents. Texts are UTF-16 after decoding, while wildcards are the bytes
// the pack stores, since GetWildcard's result is compared without decoding.
struct RECORD_TEXTS {
    const char* key;
    uint32_t id;
    std::vector<std::u16string> labels, descriptions, helpTexts;
    std::vector<std::string> wildcards; // bytes as stored
};

// What the pack's own reader and lookup give back for each record, item by item, and nothing
// past the last item.
void ExpectTexts(CLangPack& pack, const std::vector<RECORD_TEXTS>& records) {
    // Comparing the record count catches records that the expected list does not name.
    EXPECT_EQ(pack.Records().size(), records.size());
    for (const RECORD_TEXTS& r : records) {
        SCOPED_TRACE(r.key);
        // The id is found through the pack's own key lookup, so a wrong key index fails here, not
        // just wrong record contents.
        uint32_t id = pack.GainRecordId(Narrow(r.key), false);
        EXPECT_EQ(id, r.id);
        EXPECT_EQ(pack.GetLabelCount(id), int(r.labels.size()));
        auto check = [&](const std::vector<std::u16string>& texts, auto get) {
            // The loop runs to i == size inclusive: the index one past the last item must give an
            // empty text.
            for (uint32_t i = 0; i <= texts.size(); ++i) {
                std::u16string expected = i < texts.size() ? texts[i] : u"";
                // get is a pointer to a member function, so one loop checks labels, descriptions
                // and help texts alike.
                EXPECT_EQ(Text(pack.DecodeText((pack.*get)(id, i))), expected) << i;
            }
        };
        check(r.labels, &CLangPack::GetLabel);
        check(r.descriptions, &CLangPack::GetDescription);
        check(r.helpTexts, &CLangPack::GetHelpText);
        for (uint32_t i = 0; i <= r.wildcards.size(); ++i)
            EXPECT_EQ(Text(pack.GetWildcard(id, i)), i < r.wildcards.size() ? r.wildcards[i] : "");
    }
}

// Every header field is given once. The dotted PackageVersion must compile to 0x19C0099C. The
// first record holds an empty label between two others, a three-piece help text and an escaped
// non-ASCII wildcard.
TEST(LpkWriter, RoundTripThroughTheReader) {
    const std::string source =
        "[header]\n"
        "PackageVersion = 3.7.1.412\n"
        "CodePages = \",65001,\"\n"
        "NativeName = \"Fran\\u00e7ais\"\n"
        "Encoding = \"utf-8\" # any case\n"
        "Direction = \"RTL\"\n"
        "ApplicationName = \"Kovrane\"\n"
        "ApplicationVersion = 0x08000000\n"
        "SecondEncoding = \"ASCII\"\n"
        "Translator = \"t\"\n"
        "TranslatorContact = \"t@x\"\n"
        "Locales = \",fr_FR,\"\n"
        "EnglishName = \"French\"\n"
        "Reserved13 = \"13\"\n"
        "Reserved14 = \"14\"\n"
        "\n"
        "[record 120100]\n"
        "key = \"&Switch\"\n"
        "label = \"&Basculer\"\n"
        "label = \"\"\n"
        "label = \"third\"\n"
        "description = \"a\\\\b \\\"q\\\"\\n\\r\\tend\"\n"
        "help = \"<html>\"\n"
        "       \"<a href=\\\"vvol://info/1.16.1/patch.htm\\\">notes</a>\"\n"
        "       \"\\n</html>\"\n"
        "wildcard = \"*.exe\"\n"
        "wildcard = \"*.\\u00e9xe\"\n"
        "extra = \"kept\"\n"
        "[record 120110]\n"
        "key = \"list.version\"\n"
        "description = \"caf\xC3\xA9 \xE5\x88\x87 \\uD83D\\uDE00 \xF0\x9F\x98\x81\"\n"
        "[record 900010]\n"
        "key = \"msg.invver\"\n";
    CLangPack pack;
    // _Parser reads the compiled bytes the way the library reads a pack, so everything below
    // checks the writer against that reader.
    pack._Parser(Bytes(Compile(source)));
    EXPECT_EQ(pack.PackageVersion, 0x19C0099Cu);
    EXPECT_EQ(pack.ApplicationVersion, 0x08000000u);
    EXPECT_EQ(Text(pack.CodePages), ",65001,");
    EXPECT_EQ(Text(pack.NativeName), "Fran\xC3\xA7"
                                     "ais");
    EXPECT_EQ(Text(pack.EnglishName), "French");
    EXPECT_EQ(Text(pack.Locales), ",fr_FR,");
    // Encoding was written in lowercase, "utf-8", yet the reader still takes the pack as UTF-8.
    EXPECT_TRUE(pack.IsUtf8());
    EXPECT_EQ(Text(pack.SecondEncoding), "ASCII");
    EXPECT_TRUE(pack.IsRightToLeft());
    EXPECT_EQ(Text(pack.Translator), "t");
    EXPECT_EQ(Text(pack.TranslatorContact), "t@x");
    EXPECT_EQ(Text(pack.ApplicationName), "Kovrane");
    EXPECT_EQ(Text(pack.Reserved13), "13");
    EXPECT_EQ(Text(pack.Reserved14), "14");
    // The empty middle label stays an item, so the count is 3. The help pieces are joined, with
    // the \n escape from the third piece kept inside. In the second record's description, an
    // escaped surrogate pair and raw four-byte UTF-8 decode alike.
    ExpectTexts(pack,
                {{"&Switch",
                  120100,
                  {u"&Basculer", u"", u"third"},
                  {u"a\\b \"q\"\n\r\tend"},
                  {u"<html><a href=\"vvol://info/1.16.1/patch.htm\">notes</a>\n</html>"},
                  {"*.exe", "*.\xC3\xA9xe"}},
                 {"list.version", 120110, {}, {u"caf\u00e9 \u5207 \U0001F600 \U0001F601"}, {}, {}},
                 {"msg.invver", 900010, {}, {}, {}, {}}});
    // Records() is keyed by id, and an Extra that was not given reads as empty.
    EXPECT_EQ(Text(pack.Records().at(120100).Extra), "kept");
    EXPECT_EQ(Text(pack.Records().at(120110).Extra), "");
}

// The English pack's choice: code page 437 under the name "ASCII". Its texts are stored in that
// code page, as the reader decodes them.
TEST(LpkWriter, RoundTripInCodePage437) {
    const std::string source = "[header]\n"
                               "PackageVersion = 0x19C0099C\n"
                               "CodePages = \",437,037,1146,20285,20127,\"\n"
                               "Encoding = \"ASCII\"\n"
                               "[record 800000]\n"
                               "key = \"1.16.1\"\n"
                               "label = \"caf\\u00e9 \\u2591\"\n";
    CLangPack pack;
    pack._Parser(Bytes(Compile(source)));
    // GetLabel gives the stored bytes: each of the two non-ASCII characters becomes one byte of
    // code page 437, as the test expects, rather than UTF-8.
    EXPECT_EQ(Text(pack.GetLabel(800000, 0)), "caf\x82 \xB0");
    // Decoding those bytes gives back the source text.
    ExpectTexts(pack, {{"1.16.1", 800000, {u"caf\u00e9 \u2591"}, {}, {}, {}}});
}

TEST(LpkWriter, TextsTheEncodingCannotKeepAreErrors) {
    const std::string ascii = "[header]\n"
                              "PackageVersion = 0x19C0099C\n"
                              "CodePages = \",437,037,\"\n"
                              "Encoding = \"ASCII\"\n";
    const std::string gbk = "[header]\n"
                            "PackageVersion = 0x19C0099C\n"
                            "CodePages = \",936,\"\n"
                            "Encoding = \"GBK\"\n";
    const std::string inAscii = " cannot be stored in the pack's encoding \"ASCII\"";
    const std::string inGbk = " cannot be stored in the pack's encoding \"GBK\"";
    struct CASE {
        std::string source;
        Lines errors;
    };
    const CASE cases[] = {
        {ascii + "[record 120100]\nkey = \"&Switch\"\nlabel = \"\xE5\x88\x87\xE6\x8D\xA2\"",
         {"t.lpt:7: label 0 of key \"&Switch\"" + inAscii}},
        {ascii + "[record 1]\nkey = \"k\"\nlabel = \"ok\"\nlabel = \"\xE2\x82\xAC\"",
         {"t.lpt:8: label 1 of key \"k\"" + inAscii}},
        // a continued text is told by the line it starts on
        {ascii + "[record 1]\nkey = \"k\"\nhelp = \"<p>\"\n\"\\u20AC\"\n\"</p>\"",
         {"t.lpt:7: help 0 of key \"k\"" + inAscii}},
        {ascii + "[record 1]\nkey = \"k\"\ndescription = \"\\u0416\"\nwildcard = \"*.\\u0416\"\n"
                 "extra = \"\\u0416\"",
         {"t.lpt:7: description 0 of key \"k\"" + inAscii,
          "t.lpt:8: wildcard 0 of key \"k\"" + inAscii, "t.lpt:9: extra of key \"k\"" + inAscii}},
        {ascii + "[record 1]\nkey = \"\xD0\x96\"", {"t.lpt:6: key \"\xD0\x96\"" + inAscii}},
        {ascii + "NativeName = \"\xE4\xB8\xAD\xE6\x96\x87\"\n[record 1]\nkey = \"k\"",
         {"t.lpt:5: NativeName" + inAscii}},
        {gbk + "[record 1]\nkey = \"k\"\nlabel = \"\xE5\x88\x87\xE6\x8D\xA2\"\n"
               "label = \"\\uD83D\\uDE00\"\nlabel = \"\xE1\x84\x80\"",
         {"t.lpt:8: label 1 of key \"k\"" + inGbk, "t.lpt:9: label 2 of key \"k\"" + inGbk}},
        // the reader picks the encoding by the bytes of these two fields
        {"[header]\nEncoding = \"GB\\u00c9\"\nCodePages = \",9\xC3\xA9\"\n[record 1]\nkey = \"k\"",
         {"t.lpt:2: Encoding must be ASCII: the reader chooses the encoding by its bytes",
          "t.lpt:3: CodePages must be ASCII: the reader chooses the encoding by its bytes"}},
        // parts the reader would refuse as empty
        {ascii, {"t.lpt:4: the source holds no record: a pack without records cannot be read"}},
        {"# only a record\n[record 1]\nkey = \"k\"\n",
         {"t.lpt:3: the header holds no field: a pack with an empty header cannot be read"}},
        {"",
         {"t.lpt:1: the header holds no field: a pack with an empty header cannot be read",
          "t.lpt:1: the source holds no record: a pack without records cannot be read"}},
        // both passes report, in line order
        {ascii + "[record 1]\nkey = \"k\"\nlabel = \"\\u0416\"\nlabel = \"\\q\"",
         {"t.lpt:7: label 0 of key \"k\"" + inAscii,
          "t.lpt:8: bad escape '\\q': the escapes are \\\\ \\\" \\n \\r \\t and \\uXXXX"}},
    };
    // Every case must fail with an empty pack and exactly these messages.
    for (const CASE& c : cases)
        EXPECT_EQ(CompileErrors(c.source), c.errors) << c.source;
}

// Each test gets its own temporary folder, made canonical so the paths match. TearDown removes the
// folder with everything in it.
class LpkFileTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = fs::canonical(MakeTempFolder("lpk-writer")); }
    void TearDown() override { fs::remove_all(_dir); }
    fs::path _dir;
};

TEST_F(LpkFileTest, WritesThePackOrNothing) {
    const std::string good = "[header]\nPackageVersion = 0x19C0099C\n[record 1]\nkey = \"k\"\n";
    WriteFile(_dir / "good.lpt", good);
    WriteFile(_dir / "bad.lpt", "[header]\nPackageVersion = 0x19C0099C\n[record 1]\n");
    WriteFile(_dir / "old.lpk", "old pack");

    CLptErrors errors("bad.lpt");
    // The bad source's record has no key, so compiling fails and the call returns false.
    EXPECT_FALSE(CompileLangPackFile(W(_dir / "bad.lpt"), W(_dir / "old.lpk"), errors));
    EXPECT_EQ(errors.Lines(), Lines{"bad.lpt:3: record 1 has no key"});
    // The old pack is left unchanged.
    EXPECT_EQ(ReadFile(_dir / "old.lpk"), "old pack");
    // No other file, such as partial output, is left beside the sources.
    EXPECT_EQ(Names(_dir), (Lines{"bad.lpt", "good.lpt", "old.lpk"}));

    CLptErrors none("good.lpt");
    EXPECT_TRUE(CompileLangPackFile(W(_dir / "good.lpt"), W(_dir / "old.lpk"), none));
    EXPECT_TRUE(none.empty());
    // On success the output holds exactly the bytes Compile gives for the same source, and, as the
    // next check shows, no extra file remains.
    EXPECT_EQ(ReadFile(_dir / "old.lpk"), Compile(good));
    EXPECT_EQ(Names(_dir), (Lines{"bad.lpt", "good.lpt", "old.lpk"}));
}

} // namespace
} // namespace Dunmere::Tools
