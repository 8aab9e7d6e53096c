/*
 * Tests the conversions between UTF-8 and UTF-16 in platform/utf8.h: the appenders that convert
 * whole buffers each way, the single-step decoder, and the single-character encoders. Table-driven
 * tests pass bytes or units through Decode and Encode. Both helpers start the output with "<", so
 * every expectation also shows that the appenders add to the string rather than replace it. Bad
 * input must give one U+FFFD for each maximal subpart. The last test sends every scalar value
 * through UTF-16, then UTF-8, then back.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace Dunmere::Platform {
namespace {

// The leading "<" makes any result that cleared or overwrote the output fail, and an empty input
// must still give exactly "<".
std::u16string Decode(const std::string& bytes) {
    std::u16string out = u"<";
    AppendUtf8ToUtf16(bytes.data(), bytes.size(), out);
    return out;
}

std::string Encode(const std::u16string& units) {
    std::string out = "<";
    AppendUtf16ToUtf8(units.data(), units.size(), out);
    return out;
}

// The rows sit at the edges of each length. 7F is the last one-byte value. C2 80 and DF BF bound
// the two-byte values, E0 A0 80 and EF BF BF the three-byte ones, and F0 90 80 80 and F4 8F BF BF
// the four-byte ones. ED 9F BF and EE 80 80 lie just either side of the surrogates. The embedded
// NUL shows that the size given bounds the input, not a terminator.
TEST(Utf8, DecodesWellFormedSequencesOfEveryLength) {
    struct Row {
        std::string bytes;
        std::u16string want;
    };
    Row const rows[] = {
        {"", u"<"},
        {"A", u"<A"},
        {std::string("a\0b", 3), std::u16string(u"<a\0b", 4)},
        {"\x7F", u"<\x7F"},
        {"\xC2\x80", u"<\u0080"},
        {"\xC3\xA9", u"<\u00E9"},
        {"\xDF\xBF", u"<\u07FF"},
        {"\xE0\xA0\x80", u"<\u0800"},
        {"\xE2\x82\xAC", u"<\u20AC"},
        {"\xED\x9F\xBF", u"<\uD7FF"},
        {"\xEE\x80\x80", u"<\uE000"},
        {"\xEF\xBF\xBF", u"<\uFFFF"},
        {"\xF0\x90\x80\x80", u"<\U00010000"},
        {"\xF0\x9F\x98\x80", u"<\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"<\U0010FFFF"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Decode(r.bytes), r.want) << r.bytes;
}

TEST(Utf8, DecodesEachMaximalSubpartOfBadInputToOneReplacement) {
    struct Row {
        const char* what;
        std::string bytes;
        std::u16string want;
    };
    // The rows count replacements per maximal subpart. After E0 the next byte must be at least A0,
    // so in "overlong 3" the E0 stands alone and each 80 is a lone continuation: three U+FFFD. In
    // "cut 3 at end", E2 82 is a valid start cut short, so it gives a single one.
    Row const rows[] = {
        {"overlong 2", "\xC0\x80", u"<\uFFFD\uFFFD"},
        {"overlong 2 C1", "\xC1\xBF", u"<\uFFFD\uFFFD"},
        {"overlong 3", "\xE0\x80\x80", u"<\uFFFD\uFFFD\uFFFD"},
        {"overlong 4", "\xF0\x8F\xBF\xBF", u"<\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", u"<\uFFFD\uFFFD\uFFFD"},
        {"surrogate low", "\xED\xBF\xBF", u"<\uFFFD\uFFFD\uFFFD"},
        {"past 10FFFF", "\xF4\x90\x80\x80", u"<\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead F5", "\xF5\x80", u"<\uFFFD\uFFFD"},
        {"lead FF", "\xFF", u"<\uFFFD"},
        {"lone continuations", "\x80\xBF", u"<\uFFFD\uFFFD"},
        {"cut 2 at end", "\xC3", u"<\uFFFD"},
        {"cut 3 at end", "\xE2\x82", u"<\uFFFD"},
        {"cut 4 at end", "\xF0\x9F\x98", u"<\uFFFD"},
        {"cut 3 before ASCII",
         "\xE2\x82"
         "A",
         u"<\uFFFDA"},
        {"cut 4 before ASCII",
         "\xF0\x9F\x98"
         "A",
         u"<\uFFFDA"},
        {"cut 4 before lead", "\xF0\x9F\xC3\xA9", u"<\uFFFD\u00E9"},
        {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"<a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Decode(r.bytes), r.want) << r.what;
}

TEST(Utf8, DecodeMovesPastTheMaximalSubpart) {
    // DecodeUtf8 moves the pointer it is given past what it consumed. After the cut E2 82 it stops
    // two bytes on, so the next call starts at "A" instead of swallowing it.
    std::string const bytes = "\xE2\x82"
                              "A";
    const char* p = bytes.data();
    EXPECT_EQ(DecodeUtf8(p, bytes.data() + bytes.size()), kReplacementChar);
    EXPECT_EQ(p, bytes.data() + 2);
    // The end bounds the sequence even when more bytes follow in memory.
    std::string const emoji = "\xF0\x9F\x98\x80";
    p = emoji.data();
    // Only three of the emoji's four bytes lie before the end given, so the cut prefix is one
    // replacement and the pointer stops at that end.
    EXPECT_EQ(DecodeUtf8(p, emoji.data() + 3), kReplacementChar);
    EXPECT_EQ(p, emoji.data() + 3);
}

TEST(Utf8, EncodesUnitsAndPairsAndReplacesLoneSurrogates) {
    struct Row {
        const char* what;
        std::u16string units;
        std::string want;
    };
    // A high unit is paired only with a low unit that follows at once. In "high high low" the
    // first high is replaced and the second joins the low as one four-byte sequence. A low before
    // a high, as in "reversed pair", gives two replacements.
    Row const rows[] = {
        {"empty", u"", "<"},
        {"ascii", u"Az", "<Az"},
        {"two bytes", u"\u00E9\u07FF", "<\xC3\xA9\xDF\xBF"},
        {"three bytes", u"\u0800\u20AC\uFFFF", "<\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {"pair", u"\U0001F600\U0010FFFF", "<\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"lone high at end", u"a\xD800", "<a\xEF\xBF\xBD"},
        {"lone low",
         u"\xDC00"
         "b",
         "<\xEF\xBF\xBD"
         "b"},
        {"high before ASCII",
         u"\xD83D"
         "A",
         "<\xEF\xBF\xBD"
         "A"},
        {"high high low", u"\xD83D\xD83D\xDE00", "<\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"reversed pair", u"\xDE00\xD83D", "<\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Encode(r.units), r.want) << r.what;
}

TEST(Utf8, SingleCharacterEncodersHandleTheEdges) {
    char bytes[4];
    // EncodeUtf8 writes the three replacement bytes EF BF BD both for a value past 10FFFF and for
    // a surrogate value.
    ASSERT_EQ(EncodeUtf8(0x110000, bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), "\xEF\xBF\xBD");
    ASSERT_EQ(EncodeUtf8(0xDFFF, bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), "\xEF\xBF\xBD");

    char16_t units[2];
    ASSERT_EQ(EncodeUtf16(0x10FFFF, units), 2u);
    EXPECT_EQ(std::u16string(units, 2), u"\U0010FFFF");
    // EncodeUtf16 also replaces a value past 10FFFF with one U+FFFD unit, but writes a surrogate
    // value through unchanged as a single unit.
    ASSERT_EQ(EncodeUtf16(0x110000, units), 1u);
    EXPECT_EQ(units[0], u'\uFFFD');
    ASSERT_EQ(EncodeUtf16(0xD800, units), 1u);
    EXPECT_EQ(units[0], 0xD800);
}

// Builds the UTF-16 for all 0x110000 − 0x800 = 1,112,064 scalar values, then checks that
// converting to UTF-8 and back yields the same units, so no valid value is replaced or dropped.
TEST(Utf8, EveryScalarValueRoundTrips) {
    std::u16string units;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Jumps over D800–DFFF, which are not scalar values. E000 itself is encoded in the same
        // pass, since ++c runs only after the body.
        if (c == 0xD800) c = 0xE000;
        char16_t pair[2];
        // EncodeUtf16 returns how many units it wrote, one or two, so append takes exactly those.
        units.append(pair, EncodeUtf16(c, pair));
    }
    std::string bytes;
    AppendUtf16ToUtf8(units.data(), units.size(), bytes);
    std::u16string back;
    AppendUtf8ToUtf16(bytes.data(), bytes.size(), back);
    EXPECT_EQ(back, units);
}


} // namespace
} // namespace Dunmere::Platform
