/*
 * Tests the mapping between file-name bytes and UTF-16 names. Bytes that are valid UTF-8 decode as
 * text, and each byte that is not becomes the unit 0xDC00 plus the byte (0xE9 gives U+DCE9), so
 * every byte run survives the round trip.
 */
#include "platform/filename.h"

#include <gtest/gtest.h>

namespace Dunmere::Platform {
namespace {

struct NameCase {
    const char* what;
    std::string bytes;
    std::u16string name;
};

// Names whose two forms map onto each other both ways.
const NameCase kRoundTrips[] = {
    {"ascii", "StarCraft.exe", u"StarCraft.exe"},
    {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
    {"astral", "\xF0\x9F\x8E\xAE.txt", u"\U0001F3AE.txt"},
    {"spelled-out U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
    {"latin-1 byte", "caf\xE9", u"caf\xDCE9"},
    {"lone continuation", "\x80x", u"\xDC80x"},
    {"cut sequence", "a\xE2\x82", u"a\xDCE2\xDC82"},
    {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"0xFF", "\xFF", u"\xDCFF"},
};

TEST(FileNameTest, BothFormsMapOntoEachOther) {
    for (const NameCase& c : kRoundTrips) {
        EXPECT_EQ(DecodeFileName(c.bytes), c.name) << c.what;
        EXPECT_EQ(EncodeFileName(c.name), c.bytes) << c.what;
    }
}

TEST(FileNameTest, EveryByteRunSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all += char(b);
        // The valid sequence puts stray bytes both alone and next to real multibyte characters.
        if (b % 7 == 0) all += "\xE2\x82\xAC"; // a valid sequence between the strays
    }
    EXPECT_EQ(EncodeFileName(DecodeFileName(all)), all);
}

TEST(FileNameTest, SurrogatesWithoutAByteFormBecomeTheReplacementCharacter) {
    EXPECT_EQ(EncodeFileName(u"a\xD800"
                             u"b"),
              "a\xEF\xBF\xBD"
              "b");
    // U+DC7F and U+DD00 stand for no stray byte, so they are encoded as U+FFFD like any other lone
    // surrogate.
    EXPECT_EQ(EncodeFileName(u"\xDC7F"), "\xEF\xBF\xBD");
    EXPECT_EQ(EncodeFileName(u"\xDD00"), "\xEF\xBF\xBD");
}

} // namespace
} // namespace Dunmere::Platform
