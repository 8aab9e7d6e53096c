/*
 * Checks the Unicode helpers against fixed tables: the category of one UTF-16 unit, the blank and
 * punctuation-or-symbol tests, the CJK wide ranges and one-unit lower-casing. StrToInteger runs
 * through both its narrow and wide forms from one case table. Each case checks errno and the
 * consumed count along with the result, so it pins down how much text was taken and whether the
 * range was exceeded. MatchWildCard and MatchWildCardNoCase are checked together per case, with
 * the wildcard units passed in by the caller.
 */
#include "runtime/charclass.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

using namespace Dunmere;
using namespace std::string_view_literals;

namespace {

// Formats one unit as U+XXXX with at least four hex digits, for failure messages.
std::string Hex(char16_t u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
    return buf;
}

// ---- character classes ----

TEST(CharClass, CategoryNumbersFollowOurOrder) {
    struct Case {
        char16_t unit;
        int category;
    };
    const Case cases[] = {
        {0x0378, CHARCAT_CN},
        {u'A', CHARCAT_LU},
        {u'a', CHARCAT_LL},
        {0x01C5, CHARCAT_LT},
        {0x02B0, CHARCAT_LM},
        {0x4E00, CHARCAT_LO},
        {0x0300, CHARCAT_MN},
        {0x20DD, CHARCAT_ME},
        {0x0903, CHARCAT_MC},
        {u'7', CHARCAT_ND},
        {0x2160, CHARCAT_NL},
        {0x00B2, CHARCAT_NO},
        {u' ', CHARCAT_ZS},
        {0x2028, CHARCAT_ZL},
        {0x2029, CHARCAT_ZP},
        {u'\t', CHARCAT_CC},
        {0x0000, CHARCAT_CC},
        {0xFEFF, CHARCAT_CF},
        {0xE000, CHARCAT_CO},
        {0xD800, CHARCAT_CS},
        {0xDFFF, CHARCAT_CS},
        {u'_', CHARCAT_PC},
        {u'-', CHARCAT_PD},
        {u'(', CHARCAT_PS},
        {u')', CHARCAT_PE},
        {0x00AB, CHARCAT_PI},
        {0x00BB, CHARCAT_PF},
        {u'!', CHARCAT_PO},
        {u'+', CHARCAT_SM},
        {u'$', CHARCAT_SC},
        {u'^', CHARCAT_SK},
        {0x00A9, CHARCAT_SO},
        // Kept at their older classes.
        {0x00AD, CHARCAT_PD},
        {0x200B, CHARCAT_ZS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCharCategory(c.unit), c.category) << Hex(c.unit);
}

// Blanks reach beyond the space class: the 0 unit, tab, LF, CR, 0x0903 and 0x200B all count, while
// 0xFEFF and 0x00AD do not.
TEST(CharClass, IsBlankChar) {
    for (char16_t u : u"\u0020\u00A0\u3000\u2028\u2029\u0009\u000A\u000D\u0903\u200B"sv)
        EXPECT_TRUE(IsBlankChar(u)) << Hex(u);
    EXPECT_TRUE(IsBlankChar(0x0000));
    for (char16_t u : u"\uFEFF\u00ADa0_\u4E00\u0300"sv)
        EXPECT_FALSE(IsBlankChar(u)) << Hex(u);
}

// 0x00AD counts here, in line with its PD class above. Letters, digits, blanks, 0xFEFF, 0x0378 and
// a lone surrogate do not.
TEST(CharClass, IsPunctSymbolChar) {
    for (char16_t u : u"_-(!+$^\u00A9\u3001)\u00AB\u00BB\u00AD"sv)
        EXPECT_TRUE(IsPunctSymbolChar(u)) << Hex(u);
    for (char16_t u : u"aZ09 \t\u4E00\u0903\uFEFF\u0378"sv)
        EXPECT_FALSE(IsPunctSymbolChar(u)) << Hex(u);
    EXPECT_FALSE(IsPunctSymbolChar(0xD800));
}

// Each range is probed at both ends and one past them. The last two cases share their low 16 bits
// with 0x2E80 but lie in other planes, so a check on the low bits alone would fail them.
TEST(CharClass, IsCjkWideCharRangeBounds) {
    struct Case {
        uint32_t codePoint;
        bool wide;
    };
    const Case cases[] = {
        {0x2E7F, false},  {0x2E80, true},    {0xA4CF, true},  {0xA4D0, false},  {0xABFF, false},
        {0xAC00, true},   {0xD7AF, true},    {0xD7B0, false}, {0xF8FF, false},  {0xF900, true},
        {0xFAFF, true},   {0xFB00, false},   {0xFE2F, false}, {0xFE30, true},   {0xFE4F, true},
        {0xFE50, false},  {0x1FFFF, false},  {0x20000, true}, {0x2A6DF, true},  {0x2A6E0, false},
        {0x2F7FF, false}, {0x2F800, true},   {0x2FA1F, true}, {0x2FA20, false}, {u'A', false},
        {0x12E80, false}, {0x102E80, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCjkWideChar(c.codePoint), c.wide) << std::hex << c.codePoint;
}

// Lower-casing maps one unit to one unit: 0x0130 and 0x212A fold onto ASCII 'i' and 'k', while
// 0x00DF, surrogates and unmapped units come back unchanged.
TEST(CharClass, ToLowerChar) {
    struct Case {
        char16_t unit, lower;
    };
    const Case cases[] = {
        {u'A', u'a'},     {u'Z', u'z'},     {u'a', u'a'},     {u'@', u'@'},     {u'[', u'['},
        {u'7', u'7'},     {0x00C4, 0x00E4}, {0x00E4, 0x00E4}, {0x00DF, 0x00DF}, {0x0391, 0x03B1},
        {0x03A3, 0x03C3}, {0x0410, 0x0430}, {0x0130, u'i'},   {0x212A, u'k'},   {0xFF21, 0xFF41},
        {0xD801, 0xD801}, {0x4E00, 0x4E00}, {0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToLowerChar(c.unit), c.lower) << Hex(c.unit);
}

// ---- integer parsing ----

constexpr int32_t SIGNED = 0;
// SIGNED is no flag at all, so those cases clamp to the int32 range.
constexpr int32_t UNSIGNED = STRTOINT_UNSIGNED;

// result is compared as raw 32 bits, consumed is the count of units taken, and range says whether
// errno must become ERANGE.
struct IntCase {
    std::string_view text;
    int32_t base;
    int32_t flags;
    uint32_t result;
    uint32_t consumed;
    bool range;
};

std::ostream& operator<<(std::ostream& os, const IntCase& c) {
    return os << '"' << c.text << "\" base " << c.base << " flags " << c.flags;
}

// Zero-extends each byte into one unit, so the same table feeds the wide form; bytes 0x80 to 0xFF
// become U+0080 to U+00FF.
std::u16string Widen(std::string_view s) {
    std::u16string w;
    for (char c : s)
        w.push_back(static_cast<unsigned char>(c));
    return w;
}

template <class Unit>
void ExpectParse(const Unit* text, const IntCase& c) {
    const uint32_t n = static_cast<uint32_t>(c.text.size());
    // errno and consumed are preset so the test sees what the call wrote: errno may change only on
    // a range error, and consumed must always be written.
    errno = EDOM;
    uint32_t consumed = 12345;
    const int32_t got = StrToInteger(text, n, c.base, c.flags, &consumed);
    EXPECT_EQ(static_cast<uint32_t>(got), c.result);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(errno, c.range ? ERANGE : EDOM);
    // A null consumed pointer must not change the result.
    EXPECT_EQ(StrToInteger(text, n, c.base, c.flags, nullptr), got);
}

void ExpectBothWidths(const IntCase& c) {
    SCOPED_TRACE(::testing::PrintToString(c));
    {
        SCOPED_TRACE("narrow");
        ExpectParse(c.text.data(), c);
    }
    {
        SCOPED_TRACE("wide");
        ExpectParse(Widen(c.text).c_str(), c);
    }
}

// With base -1 the prefix picks the base: 0x, 0X, x or X give 16, b, 0b or 0B give 2, a leading 0
// gives 8, and anything else gives 10. "019" stops at the 9, which is no octal digit, so "01"
// gives 1 with two units taken.
TEST(StrToInteger, PrefixesAndSigns) {
    const IntCase cases[] = {
        {"0x1F", -1, SIGNED, 31, 4, false},
        {"0X1f", -1, SIGNED, 31, 4, false},
        {"x1F", -1, SIGNED, 31, 3, false},
        {"X1F", -1, SIGNED, 31, 3, false},
        {"b101", -1, SIGNED, 5, 4, false},
        {"0b101", -1, SIGNED, 5, 5, false},
        {"0B11", -1, SIGNED, 3, 4, false},
        {"017", -1, SIGNED, 15, 3, false},
        {"019", -1, SIGNED, 1, 2, false},
        {"b2", -1, SIGNED, 0, 1, false},
        {"123", -1, SIGNED, 123, 3, false},
        {"  -42", -1, SIGNED, static_cast<uint32_t>(-42), 5, false},
        {"+42", -1, SIGNED, 42, 3, false},
        {"-0x10", -1, SIGNED, static_cast<uint32_t>(-16), 5, false},
        {"-1", -1, UNSIGNED, 0xFFFFFFFF, 2, false},
        // Only one sign, and no blanks after it.
        {"+-5", -1, SIGNED, 0, 1, false},
        {"- 5", -1, SIGNED, 0, 1, false},
        // A text that ends inside the sign or prefix takes nothing.
        {"-", -1, SIGNED, 0, 0, false},
        {"  +", -1, SIGNED, 0, 0, false},
        {"0", -1, SIGNED, 0, 0, false},
        {"0x", -1, SIGNED, 0, 0, false},
        {"-0b", -1, SIGNED, 0, 0, false},
        {"x", -1, SIGNED, 0, 0, false},
        // Without digits the sign and prefix still count as taken.
        {"0z", -1, SIGNED, 0, 1, false},
        {"+z", -1, SIGNED, 0, 1, false},
        {"0xg", -1, SIGNED, 0, 2, false},
        {"z", -1, SIGNED, 0, 0, false},
        {"", -1, SIGNED, 0, 0, false},
        {"   ", -1, SIGNED, 0, 0, false},
    };
    for (const IntCase& c : cases)
        ExpectBothWidths(c);
}

// Bases outside 2 to 36 (1, 0, -2, 37) take nothing and give 0. Digits stop at the first unit
// invalid in the base, and letters are read in either case: "zZ" in base 36 is 35 × 36 + 35 =
// 1295.
TEST(StrToInteger, ExplicitBases) {
    const IntCase cases[] = {
        {"ffZ", 16, SIGNED, 255, 2, false},
        {"ffZ", 37, SIGNED, 0, 0, false},
        {"5", 1, SIGNED, 0, 0, false},
        {"5", 0, SIGNED, 0, 0, false},
        {"5", -2, SIGNED, 0, 0, false},
        {"-", 10, SIGNED, 0, 0, false},
        {" +", 16, SIGNED, 0, 0, false},
        {"1012", 2, SIGNED, 5, 3, false},
        {"777", 8, SIGNED, 511, 3, false},
        {"12ab", 10, SIGNED, 12, 2, false},
        {"zZ", 36, SIGNED, 1295, 2, false},
        {"z", 35, SIGNED, 0, 0, false},
        // An explicit base reads no prefix: the "x" ends the number after the "0".
        {"0x1F", 16, SIGNED, 0, 1, false},
        {"b1", 2, SIGNED, 0, 0, false},
        {"  -7f", 16, SIGNED, static_cast<uint32_t>(-127), 5, false},
    };
    for (const IntCase& c : cases)
        ExpectBothWidths(c);
}

// Overflow clamps with ERANGE: signed to 0x7FFFFFFF or 0x80000000, unsigned to 0xFFFFFFFF for
// positives. A value that still fits 32 bits, such as 2147483648 when signed, is read whole and
// then clamped, so all ten digits count. The unsigned flag widens only the positive side, so
// -2147483649 fails for both.
TEST(StrToInteger, RangeLimits) {
    const IntCase cases[] = {
        {"2147483647", -1, SIGNED, 0x7FFFFFFF, 10, false},
        {"2147483648", -1, SIGNED, 0x7FFFFFFF, 10, true},
        {"2147483648", -1, UNSIGNED, 0x80000000, 10, false},
        {"4294967295", -1, SIGNED, 0x7FFFFFFF, 10, true},
        {"4294967295", -1, UNSIGNED, 0xFFFFFFFF, 10, false},
        // The digit that overflows is not taken.
        {"4294967296", -1, SIGNED, 0x7FFFFFFF, 9, true},
        {"4294967296", -1, UNSIGNED, 0xFFFFFFFF, 9, true},
        {"99999999999", -1, SIGNED, 0x7FFFFFFF, 9, true},
        {"-2147483648", -1, SIGNED, 0x80000000, 11, false},
        {"-2147483648", -1, UNSIGNED, 0x80000000, 11, false},
        {"-2147483649", -1, SIGNED, 0x80000000, 11, true},
        {"-2147483649", -1, UNSIGNED, 0x80000000, 11, true},
        {"-4294967296", -1, UNSIGNED, 0x80000000, 10, true},
        {"0xFFFFFFFF", -1, UNSIGNED, 0xFFFFFFFF, 10, false},
        {"0x100000000", -1, UNSIGNED, 0xFFFFFFFF, 10, true},
        {"0x80000000", -1, SIGNED, 0x7FFFFFFF, 10, true},
        {"11111111111111111111111111111111", 2, UNSIGNED, 0xFFFFFFFF, 32, false},
        {"111111111111111111111111111111111", 2, UNSIGNED, 0xFFFFFFFF, 32, true},
        {"1z141z3", 36, UNSIGNED, 0xFFFFFFFF, 7, false},
        {"1z141z4", 36, UNSIGNED, 0xFFFFFFFF, 6, true},
    };
    for (const IntCase& c : cases)
        ExpectBothWidths(c);
}

// Progress bits passed in have no effect: "5" reads as 5, "x" takes nothing without a range error,
// and with STRTOINT_UNSIGNED added 2147483648 is in range.
TEST(StrToInteger, OnlyTheUnsignedFlagIsTakenFromTheCaller) {
    const int32_t progress = STRTOINT_MINUS | STRTOINT_OVERFLOW | STRTOINT_DIGITS;
    ExpectBothWidths({"5", 10, progress, 5, 1, false});
    ExpectBothWidths({"x", 10, progress, 0, 0, false});
    ExpectBothWidths({"2147483648", 10, progress | UNSIGNED, 0x80000000, 10, false});
}

// The count bounds the text even when more digits follow: "1234" limited to 2 gives 12.
TEST(StrToInteger, CountEndsTheText) {
    const char narrow[] = "1234";
    const char16_t wide[] = u"1234";
    uint32_t consumed = 0;
    EXPECT_EQ(StrToInteger(narrow, 2, 10, 0, &consumed), 12);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(StrToInteger(wide, 2, 10, 0, &consumed), 12);
    EXPECT_EQ(consumed, 2u);

    const char16_t hex[] = u"0x1F";
    // Cut to one unit, "0x1F" is a lone "0", which takes nothing, as in the prefix table.
    EXPECT_EQ(StrToInteger(hex, 1, -1, 0, &consumed), 0);
    EXPECT_EQ(consumed, 0u);
    // A null text with count 0 gives 0 and takes nothing.
    EXPECT_EQ(StrToInteger(static_cast<const char16_t*>(nullptr), 0, -1, 0, &consumed), 0);
    EXPECT_EQ(consumed, 0u);
}

TEST(StrToInteger, BlanksOfEachWidth) {
    // Blanks both forms skip, the 0 unit included.
    ExpectBothWidths({"\t\n\v\r 7"sv, -1, SIGNED, 7, 6, false});
    ExpectBothWidths({"\0\0-7"sv, -1, SIGNED, static_cast<uint32_t>(-7), 4, false});

    // The wide form also skips form feed, 0x00A0, 0x3000, 0x2028, 0x2029, 0x0903 and 0x200B, but
    // not 0xFEFF or 0x00AD. Non-ASCII digit forms such as 0x0661 and 0xFF11 take nothing, and
    // 0x0131 ends the number after "1".
    struct WideCase {
        std::u16string_view text;
        uint32_t result;
        uint32_t consumed;
    };
    const WideCase wide[] = {
        {u"\f7", 7, 2},
        {u"\u00A07", 7, 2},
        {u"\u30007", 7, 2},
        {u"\u2028\u20297", 7, 3},
        {u"\u09037", 7, 2},
        {u"\u200B7", 7, 2},
        {u"\uFEFF7", 0, 0},
        {u"\u00AD7", 0, 0},
        // Only ASCII digits and letters are digits.
        {u"\u0661", 0, 0},
        {u"\uFF11", 0, 0},
        {u"1\u0131", 1, 1},
        {u"\u0178", 0, 0},
    };
    for (const WideCase& c : wide) {
        SCOPED_TRACE(Hex(c.text[0]));
        // Preset to 99, so a count left unwritten shows up.
        uint32_t consumed = 99;
        EXPECT_EQ(
            StrToInteger(c.text.data(), static_cast<uint32_t>(c.text.size()), -1, 0, &consumed),
            static_cast<int32_t>(c.result));
        EXPECT_EQ(consumed, c.consumed);
    }

    // The narrow form knows only its six blank bytes.
    for (const std::string& text :
         {std::string("\f7"), std::string("\xA0") + '7', std::string("\x85") + '7'}) {
        // The six are tab, LF, VT, CR, space and the 0 byte, the ones both forms skip above; form
        // feed, 0xA0 and 0x85 therefore stop the parse at once.
        uint32_t consumed = 99;
        EXPECT_EQ(StrToInteger(text.data(), static_cast<uint32_t>(text.size()), -1, 0, &consumed),
                  0);
        EXPECT_EQ(consumed, 0u);
    }
}

// ---- wildcard matching ----

struct MatchCase {
    std::u16string_view text;
    std::u16string_view pattern;
    // Expected results of the case-sensitive and the case-blind matcher for the same text and
    // pattern.
    bool match;
    bool matchNoCase;
};

// Counts come from the views, so embedded 0 units are passed inside the count and the matchers
// themselves must stop at them.
void ExpectMatches(const MatchCase* cases, size_t count, char16_t anyOne, char16_t anyRun) {
    for (size_t k = 0; k < count; ++k) {
        const MatchCase& c = cases[k];
        SCOPED_TRACE("case " + std::to_string(k));
        const auto textLen = static_cast<uint32_t>(c.text.size());
        const auto patternLen = static_cast<uint32_t>(c.pattern.size());
        EXPECT_EQ(
            MatchWildCard(c.text.data(), textLen, c.pattern.data(), patternLen, anyOne, anyRun),
            c.match);
        EXPECT_EQ(MatchWildCardNoCase(c.text.data(), textLen, c.pattern.data(), patternLen, anyOne,
                                      anyRun),
                  c.matchNoCase);
    }
}

template <size_t N>
void ExpectMatches(const MatchCase (&cases)[N], char16_t anyOne = u'?', char16_t anyRun = u'*') {
    ExpectMatches(cases, N, anyOne, anyRun);
}

// An empty text matches only a pattern that can be empty ("", "*", "**"), and an empty pattern
// matches only an empty text. A '*' in the text is an ordinary unit that the pattern's '*' can
// take.
TEST(MatchWildCard, Basics) {
    const MatchCase cases[] = {
        {u"abc", u"a*c", true, true},  {u"abc", u"*", true, true},
        {u"abc", u"a?c", true, true},  {u"abc", u"abc*", true, true},
        {u"abc", u"abc", true, true},  {u"abc", u"a*b", false, false},
        {u"", u"*", true, true},       {u"", u"", true, true},
        {u"", u"**", true, true},      {u"", u"?", false, false},
        {u"", u"a", false, false},     {u"abc", u"", false, false},
        {u"ab", u"ab?", false, false}, {u"ab", u"a", false, false},
        {u"a", u"?*", true, true},     {u"ab", u"a**", true, true},
        {u"a*c", u"a*c", true, true},  {u"abc", u"ABC", false, true},
        {u"ABC", u"a*c", false, true}, {u"ABC", u"a?D", false, false},
    };
    ExpectMatches(cases);
}

// A star must retry after a partial match. In "abcbc" against "a*bc", the stop right after 'a'
// leaves the text's last "bc" unmatched, so the star has to take "bc" and let the pattern's "bc"
// land at the end.
TEST(MatchWildCard, Backtracking) {
    const MatchCase cases[] = {
        {u"aXbXc", u"*b*c", true, true},
        {u"abcbc", u"a*bc", true, true},
        {u"aaab", u"*ab", true, true},
        {u"abcd", u"a*c", false, false},
        {u"abcd", u"*?d", true, true},
        {u"abcd", u"*?d?", false, false},
        {u"mississippi", u"*sip*", true, true},
        {u"mississippi", u"m*iss*ppi", true, true},
        {u"mississippi", u"m*issip*x", false, false},
        {u"mississippi", u"M*SIP?I", false, true},
        {u"abab", u"*ab*ab", true, true},
        {u"aba", u"*ab*ab", false, false},
    };
    ExpectMatches(cases);
}

// Case-blind matching folds non-ASCII letters too, but only one unit for one unit: ß does not
// match "SS", and Ä does not match plain A.
TEST(MatchWildCard, NonAsciiIgnoringCase) {
    const MatchCase cases[] = {
        {u"\u00C4BC", u"\u00E4b*", false, true},                // ÄBC / äb*
        {u"\u00E4bc", u"\u00C4B?", false, true},                // äbc / ÄB?
        {u"\u03A3\u0391\u03A3", u"\u03C3?\u03C3", false, true}, // ΣΑΣ / σ?σ
        {u"\u0416\u0443\u043A", u"\u0436*", false, true},       // Жук / ж*
        {u"Stra\u00DFe", u"STRASSE", false, false},
        {u"\u00C4", u"A", false, false},
    };
    ExpectMatches(cases);
}

TEST(MatchWildCard, WildcardUnitsAreComparedUnmapped) {
    // With upper-case wildcard units, their lower-case forms are plain letters.
    const MatchCase cases[] = {
        {u"b", u"A", true, true},      {u"b", u"a", false, false},   {u"A", u"a", false, true},
        {u"xyz", u"S", true, true},    {u"xyz", u"s", false, false}, {u"s", u"s", true, true},
        {u"xSz", u"xsz", false, true}, {u"abc", u"?", false, false},
    };
    ExpectMatches(cases, u'A', u'S');

    // With '.' and '%' as wildcards, '*' is a plain unit that matches only itself.
    const MatchCase others[] = {
        {u"abc", u"a%", true, true},
        {u"abc", u"a.c", true, true},
        {u"abc", u"a*c", false, false},
        {u"a*c", u"a*c", true, true},
    };
    ExpectMatches(others, u'.', u'%');
}

TEST(MatchWildCard, TextsEndAtTheirFirstZeroUnit) {
    // A 0 unit ends either side: "ab\0cd" is just "ab", so "ab?cd" fails and "*d" finds no 'd'.
    // The pattern "a*\0x" is just "a*".
    const MatchCase cases[] = {
        {u"ab\0cd"sv, u"ab", true, true},
        {u"ab\0cd"sv, u"ab*", true, true},
        {u"ab\0cd"sv, u"ab?cd", false, false},
        {u"ab\0cd"sv, u"*d", false, false},
        {u"ab", u"ab\0zz"sv, true, true},
        {u"abc", u"a*\0x"sv, true, true},
        {u"", u"\0"sv, true, true},
        {u"\0abc"sv, u"", true, true},
        {u"\0abc"sv, u"?", false, false},
    };
    ExpectMatches(cases);

    // The counts end them too.
    const char16_t text[] = u"abcd";
    EXPECT_TRUE(MatchWildCard(text, 2, u"ab", 2, u'?', u'*'));
    EXPECT_FALSE(MatchWildCard(text, 2, u"abc", 3, u'?', u'*'));
    // "A*X" cut to two units is "A*", which matches "abcd" ignoring case.
    EXPECT_TRUE(MatchWildCardNoCase(text, 4, u"A*X", 2, u'?', u'*'));
    // A null text with count 0 is an empty text, which "*" matches.
    EXPECT_TRUE(MatchWildCard(nullptr, 0, u"*", 1, u'?', u'*'));
}

} // namespace
