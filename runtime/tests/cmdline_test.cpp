/*
 * Tests CCmdLine, which either splits a command text or takes an argument vector, then reads each
 * argument as a switch with a name and a value. Each constructor takes the switch prefix
 * characters, the separators between name and value, and a count of leading arguments kept plain.
 * The helpers turn results into std::u16string so gtest can compare them. Split tokenizes a text
 * and returns the raw arguments, and CArgv builds the pointer array a caller would pass to the
 * vector constructor. The tests run from tokenizing, through switch parsing and lookup, to
 * rebuilding a line with Tokenize and SetArgs.
 */
#include "runtime/cmdline.h"

#include "runtime/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Dunmere;

namespace {

using Args = std::vector<std::u16string>;

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}
wstringEx Wide(const std::u16string& s) {
    return wstringEx(s.data(), uint32_t(s.size()));
}

// Collects each option's raw text, which is the argument as tokenized, before it is split into
// name and value.
Args Raws(const CCmdLine& line) {
    Args raws;
    for (const CCmdOption& o : line.Options())
        raws.push_back(Text(o.raw));
    return raws;
}

// Uses the usual sets: "-" or "/" opens a switch, ":" or "=" separates the value, and one leading
// argument stays plain. The expand flag turns on environment variable expansion.
Args Split(const std::u16string& text, bool expand = false) {
    return Raws(CCmdLine(Wide(text), expand, u"-/"_wx, u":="_wx, 1));
}

// An argument vector as the application hands it over.
class CArgv {
public:
    // The strings are copied into _args before their pointers are taken, so the pointers refer to
    // this object's own strings and stay valid while it lives. This holds because _args is
    // declared before _ptrs and so is built first.
    explicit CArgv(const Args& args)
        : _args(args) {
        for (const auto& a : _args)
            _ptrs.push_back(a.c_str());
    }
    uint32_t Count() const { return uint32_t(_ptrs.size()); }
    const char16_t* const* Get() const { return _ptrs.data(); }

private:
    Args _args;
    std::vector<const char16_t*> _ptrs;
};

} // namespace

// --- splitting a text -------------------------------------------------------------------------

TEST(CmdLineTokenize, QuotesEscapesAndBlanks) {
    struct {
        std::u16string text;
        Args args;
    } cases[] = {
        {u"prog /v:1.16.1 -p=\"C:\\Star Craft\" /snr",
         {u"prog", u"/v:1.16.1", u"-p=C:\\Star Craft", u"/snr"}},
        {u"  a \t b\nc\vd\re  ", {u"a", u"b", u"c", u"d", u"e"}},
        {std::u16string(u"a\0b", 3), {u"a", u"b"}}, // NUL is a blank
        {u"a\fb", {u"a\fb"}},                       // form feed is not
        // Backslashes outside quotes: before a normal unit they stay.
        {u"C:\\Games\\StarCraft", {u"C:\\Games\\StarCraft"}},
        {u"\\x \\\\x a\\\\b", {u"\\x", u"\\x", u"a\\b"}},
        {u"a\\ b a\\\tb", {u"a b", u"a\tb"}},
        {u"\\\"x\\' \\ y", {u"\"x'", u" y"}},
        {u"trail\\", {u"trail"}}, // a pending escape at the end is dropped
        // Double quotes: blanks stay; only a double quote or a backslash is escaped.
        {u"\"a b\tc\" \"q\\\"\" \"a\\'b\\x\" \"dir\\\\\"",
         {u"a b\tc", u"q\"", u"a\\'b\\x", u"dir\\"}},
        {u"\"unclosed x", {u"unclosed x"}},
        // Single quotes: only a single quote or a backslash is escaped.
        {u"'x\\'y' 'a\\\"b\\\\c\\d' 'a \"b\"'", {u"x'y", u"a\\\"b\\c\\d", u"a \"b\""}},
        {u"'open y", {u"open y"}},
        // Parts written without blanks between them make one argument.
        {u"a\"b c\"'d e'f", {u"ab cd ef"}},
        {u"'it''s' \"a\"b", {u"its", u"ab"}},
        // Empty arguments are dropped.
        {u"\"\" '' x \"\"''", {u"x"}},
        {u"\\", {}},
        {u" \t\r\n", {}},
    };
    for (const auto& c : cases) {
        // The trace shows the length and first unit instead of the text, because the texts hold
        // control characters and NUL.
        SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " units, first "
                                        << (c.text.empty() ? 0 : int(c.text[0])));
        EXPECT_EQ(Split(c.text), c.args);
    }
}

TEST(CmdLineTokenize, ExpandsOnlyOutsideSingleQuotes) {
    // setenv changes the whole process environment, so these variables stay set for any later test
    // in the same run.
    setenv("DUNMERE_T_CMD", "val", 1);
    setenv("DUNMERE_T_BLANK", "two words", 1);
    unsetenv("DUNMERE_T_UNSET");
    // Each case gives the result with expansion on and with it off. Text in single quotes is never
    // expanded, double quotes don't block expansion, and the lowercase name in the second case
    // shows that the variable lookup ignores case.
    struct {
        std::u16string text;
        Args expanded, plain;
    } cases[] = {
        {u"%DUNMERE_T_CMD%", {u"val"}, {u"%DUNMERE_T_CMD%"}},
        {u"\"x %dunmere_t_cmd%\"", {u"x val"}, {u"x %dunmere_t_cmd%"}},
        {u"'%DUNMERE_T_CMD%'", {u"%DUNMERE_T_CMD%"}, {u"%DUNMERE_T_CMD%"}},
        {u"a%DUNMERE_T_CMD%'%DUNMERE_T_CMD%'\"%DUNMERE_T_CMD%\"",
         {u"aval%DUNMERE_T_CMD%val"},
         {u"a%DUNMERE_T_CMD%%DUNMERE_T_CMD%%DUNMERE_T_CMD%"}},
        // Double quotes leave the stretch whole; single quotes cut it.
        {u"%DUNMERE_T_\"CMD%\"", {u"val"}, {u"%DUNMERE_T_CMD%"}},
        {u"%DUNMERE_T_''CMD%", {u"%DUNMERE_T_CMD%"}, {u"%DUNMERE_T_CMD%"}},
        // A value with blanks stays one argument; an unset variable stays as written.
        {u"%DUNMERE_T_BLANK% %DUNMERE_T_UNSET%",
         {u"two words", u"%DUNMERE_T_UNSET%"},
         {u"%DUNMERE_T_BLANK%", u"%DUNMERE_T_UNSET%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " units");
        EXPECT_EQ(Split(c.text, true), c.expanded);
        EXPECT_EQ(Split(c.text, false), c.plain);
    }
}

// Joins the arguments with IMPL::JoinCommandLine and splits the result again. Every non-empty
// argument must come back unchanged, including quotes, trailing backslashes, blanks and control
// characters.
TEST(CmdLineTokenize, JoinedArgumentsReadBack) {
    const Args args = {
        u"/usr/bin/kovrane",
        u"two words",
        u"say \"hi\"",
        u"trailing\\",
        u"in quotes\\\"",
        u"",
        u"tab\there",
        u"it's",
        u"x\\'y",
        u"\\\\server\\share",
        u"\\",
        u"\"",
        u"-p=/home/p/Star Craft",
        u"line\nfeed\r\v",
    };
    std::vector<wstringEx> wide;
    Args expected;
    for (const auto& a : args) {
        wide.push_back(Wide(a));
        // The empty argument is left out of the expected list, because splitting drops empty
        // arguments.
        if (!a.empty()) expected.push_back(a);
    }
    CCmdLine line(IMPL::JoinCommandLine(wide), false, u"-/"_wx, u":="_wx, 1);
    EXPECT_EQ(Raws(line), expected);
}

// --- switches ----------------------------------------------------------------------------------

TEST(CmdLineSwitches, NamesAndValues) {
    // Plain arguments, whether the leading one or one without a prefix, get an empty name and
    // value. A switch's name runs from just after its single prefix to the first separator, so
    // "//x" has the name "/x" and "/a:b=c" keeps "b=c" as its value.
    struct {
        std::u16string raw, name, value;
    } cases[] = {
        {u"/usr/bin/kovrane", u"", u""}, // the leading plain argument
        {u"/v:1.16.1", u"v", u"1.16.1"},
        {u"-p=C:\\Star Craft", u"p", u"C:\\Star Craft"},
        {u"/snr", u"snr", u""},
        {u"/x=", u"x", u""},
        {u"/a:b=c", u"a", u"b=c"}, // the first separator ends the name
        {u"-a=b:c", u"a", u"b:c"},
        {u"//x", u"/x", u""},
        {u"/=v", u"", u"v"},
        {u"/", u"", u""},
        {u"-", u"", u""},
        {u"plain", u"", u""},
        {u"x/y:z", u"", u""},
        {u"\\x", u"", u""},
    };
    Args raws;
    for (const auto& c : cases)
        raws.push_back(c.raw);
    CArgv argv(raws);
    // The vector constructor does no tokenizing, so each raw text is kept exactly as given,
    // backslashes included.
    CCmdLine line(argv.Count(), argv.Get(), u"-/"_wx, u":="_wx, 1);
    ASSERT_EQ(line.Options().size(), std::size(cases));
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const CCmdOption& o = line.Options()[i];
        EXPECT_EQ(Text(o.raw), cases[i].raw);
        EXPECT_EQ(Text(o.name), cases[i].name);
        EXPECT_EQ(Text(o.value), cases[i].value);
    }
    // SwitchCount is 8 here, fewer than the ten arguments that begin with a prefix.
    EXPECT_EQ(line.SwitchCount(), 8u);
}

// GetFirstArg gives the leading plain argument. FindOption returns an index into Options and
// matches names without regard to case.
TEST(CmdLineSwitches, TheProgramLineOfTheApplication) {
    CCmdLine line(u"C:\\StarCraft\\kovrane.exe /v:1.16.1 -p=\"C:\\Star Craft\" /snr"_wx, true,
                  u"-/"_wx, u":="_wx, 1);
    ASSERT_EQ(line.Options().size(), 4u);
    EXPECT_EQ(Text(line.GetFirstArg()), u"C:\\StarCraft\\kovrane.exe");
    EXPECT_EQ(line.FindOption(u"V"_wx), 1);
    EXPECT_EQ(Text(line.GetOptionValue(u"v"_wx)), u"1.16.1");
    EXPECT_EQ(Text(line.GetOptionValue(u"P"_wx)), u"C:\\Star Craft");
    EXPECT_EQ(line.FindOption(u"SNR"_wx, 0), 3);
    EXPECT_EQ(Text(line.GetOptionValue(u"snr"_wx)), u"");
    // The three switches after the program path give a count of 3.
    EXPECT_EQ(line.SwitchCount(), 3u);
}

TEST(CmdLineSwitches, PrefixAndSeparatorSets) {
    // The same four arguments are parsed under every setting below, so only the sets and the
    // leading count vary.
    CArgv argv({u"prog", u"/a:b", u"-c=d", u"+e~f"});
    // With no prefixes nothing is a switch. With no separators the whole text after the prefix
    // becomes the name. A leading count of 9 for 4 arguments leaves them all plain. With prefix
    // "p", separator "o" and no leading count, "prog" becomes a switch named "r" with value "g".
    struct {
        const char* what;
        wstringEx prefixes, separators;
        uint32_t leading;
        Args names, values;
        uint32_t switches;
    } cases[] = {
        {"usual", u"-/"_wx, u":="_wx, 1, {u"", u"a", u"c", u""}, {u"", u"b", u"d", u""}, 2},
        {"no prefixes", u""_wx, u":="_wx, 1, {u"", u"", u"", u""}, {u"", u"", u"", u""}, 0},
        {"no separators", u"-/"_wx, u""_wx, 1, {u"", u"a:b", u"c=d", u""}, {u"", u"", u"", u""}, 2},
        {"other sets", u"+"_wx, u"~"_wx, 1, {u"", u"", u"", u"e"}, {u"", u"", u"", u"f"}, 1},
        {"no leading plain", u"p"_wx, u"o"_wx, 0, {u"r", u"", u"", u""}, {u"g", u"", u"", u""}, 1},
        {"all leading plain", u"-/"_wx, u":="_wx, 9, {u"", u"", u"", u""}, {u"", u"", u"", u""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCmdLine line(argv.Count(), argv.Get(), c.prefixes, c.separators, c.leading);
        Args names, values;
        for (const CCmdOption& o : line.Options()) {
            names.push_back(Text(o.name));
            values.push_back(Text(o.value));
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(line.SwitchCount(), c.switches);
    }
}

// The second argument of FindOption is a zero-based occurrence counted over switches whose name
// matches. Here "d" is at indexes 1, 2 and 4, so occurrence 3 gives -1. GetOptionValue returns
// empty text both for a switch without a value and for a missing occurrence. Case folding also
// covers U+00C4 and U+00E4.
TEST(CmdLineSwitches, FindsTheNthOccurrenceIgnoringCase) {
    CCmdLine line(u"prog /d:a -D=b /x /d /\u00C4rger:1"_wx, false, u"-/"_wx, u":="_wx, 1);
    EXPECT_EQ(line.FindOption(u"d"_wx, 0), 1);
    EXPECT_EQ(line.FindOption(u"D"_wx, 1), 2);
    EXPECT_EQ(line.FindOption(u"d"_wx, 2), 4);
    EXPECT_EQ(line.FindOption(u"d"_wx, 3), -1);
    EXPECT_EQ(Text(line.GetOptionValue(u"d"_wx, 1)), u"b");
    EXPECT_EQ(Text(line.GetOptionValue(u"d"_wx, 2)), u"");
    EXPECT_EQ(Text(line.GetOptionValue(u"d"_wx, 3)), u"");
    EXPECT_EQ(Text(line.GetOptionValue(u"\u00E4RGER"_wx)), u"1");
    EXPECT_EQ(line.FindOption(u"nope"_wx), -1);
    EXPECT_EQ(line.FindOption(u""_wx), -1); // never the plain arguments' empty names
}

// With a leading count of 2, the first two arguments stay plain even though they look like
// switches, so only "/v:3" at index 2 can match.
TEST(CmdLineSwitches, LeadingPlainArgumentsAreNeverMatched) {
    CArgv argv({u"/v:1", u"/w:2", u"/v:3"});
    CCmdLine line(argv.Count(), argv.Get(), u"-/"_wx, u":="_wx, 2);
    EXPECT_EQ(line.FindOption(u"v"_wx), 2);
    EXPECT_EQ(line.FindOption(u"v"_wx, 1), -1);
    EXPECT_EQ(line.FindOption(u"w"_wx), -1);
    EXPECT_EQ(Text(line.GetOptionValue(u"v"_wx)), u"3");
    EXPECT_EQ(Text(line.GetFirstArg()), u"/v:1");
}

// --- building -----------------------------------------------------------------------------------

TEST(CmdLineBuild, NothingGivesNoOptionsAndFalse) {
    CCmdLine fromText(u""_wx, true, u"-/"_wx, u":="_wx, 1);
    EXPECT_TRUE(fromText.Options().empty());
    EXPECT_TRUE(fromText.GetFirstArg().empty());
    // Tokenize and ParseOptions return false when no argument results, and so does a text made
    // only of empty quotes.
    EXPECT_FALSE(fromText.Tokenize(u""_wx, false));
    EXPECT_FALSE(fromText.Tokenize(u" \"\" '' "_wx, false));
    EXPECT_FALSE(fromText.ParseOptions());

    // A zero count with a null vector is accepted and gives an empty line.
    CCmdLine fromArgs(0, nullptr, u"-/"_wx, u":="_wx, 1);
    EXPECT_TRUE(fromArgs.Options().empty());
    EXPECT_TRUE(fromArgs.GetFirstArg().empty());
    EXPECT_EQ(fromArgs.FindOption(u"v"_wx), -1);
}

// Each Tokenize or SetArgs call discards the earlier options and switch count.
TEST(CmdLineBuild, EachSplitReplacesTheOptions) {
    CCmdLine line(u"prog /a /b"_wx, false, u"-/"_wx, u":="_wx, 1);
    EXPECT_TRUE(line.Tokenize(u"other /c:1"_wx, false));
    EXPECT_EQ(Raws(line), (Args{u"other", u"/c:1"}));
    EXPECT_EQ(line.FindOption(u"a"_wx), -1);
    EXPECT_EQ(line.SwitchCount(), 1u);

    CArgv argv({u"p", u"-x"});
    EXPECT_TRUE(line.SetArgs(argv.Count(), argv.Get()));
    EXPECT_EQ(Raws(line), (Args{u"p", u"-x"}));
    // SetArgs with a count of 0 returns false and leaves the line empty instead of keeping the
    // arguments set before.
    EXPECT_FALSE(line.SetArgs(0, argv.Get()));
    EXPECT_TRUE(line.Options().empty());
    EXPECT_EQ(line.SwitchCount(), 0u);
    EXPECT_TRUE(line.GetFirstArg().empty());
}

// The caller's arrays are changed after construction, yet the line still reports the old texts, so
// CCmdLine holds its own copies and the caller's buffers may be reused.
TEST(CmdLineBuild, ArgumentsAreCopied) {
    char16_t prog[] = u"prog";
    char16_t option[] = u"/a:1";
    const char16_t* argv[] = {prog, option};
    CCmdLine line(2, argv, u"-/"_wx, u":="_wx, 1);
    prog[0] = u'X';
    option[3] = u'9';
    EXPECT_EQ(Text(line.GetFirstArg()), u"prog");
    EXPECT_EQ(Text(line.Options()[1].raw), u"/a:1");
    EXPECT_EQ(Text(line.GetOptionValue(u"a"_wx)), u"1");
}
