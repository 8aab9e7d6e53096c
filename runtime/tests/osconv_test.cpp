/*
 * Tests two text converters: COSTextConv, which converts through the system code pages, and the C
 * library's converter from NewIsoSysDefConv, which follows the LC_CTYPE locale. Both turn bytes
 * into UTF-16 units and back. Decode and Encode append to an output that already holds "<", so
 * every expectation also checks that conversions append instead of replacing. CMissing makes the
 * listed code pages unavailable for its scope; this drives the fallbacks from 936 to 54936 and
 * from 20936 to 936. The UTF-8 path is compared with the Platform reference codec on random input,
 * and the IsoSysDefConv fixture switches the locale for each test and restores it in TearDown.
 */
#include "runtime/osconv.h"

#include "runtime/exceptions.h"

#include "platform/codepage.h"
#include "platform/utf8.h"

#include "runtime/tests/conv_helpers.h"
#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// The leading "<" shows in the result whether AppendMBtoWC kept what out held and wrote after it;
// Narrow and Text move between std::string and the runtime's string types.
std::u16string Decode(TTextConv& conv, const std::string& bytes) {
    wstringEx out(u"<");
    conv.AppendMBtoWC(out, Narrow(bytes));
    return Text(out);
}

// Mirror of Decode for the wide-to-multibyte direction, with the same "<" prefix check.
std::string Encode(TTextConv& conv, const std::u16string& units) {
    stringEx out("<");
    conv.AppendWCtoMB(out, Wide(units));
    return Text(out);
}

// The text of the ostxtconvExp a construction raises, or "<none>".
template <class Arg>
std::u16string ConstructionError(const Arg& arg, int32_t* code = nullptr) {
    // The converter is built and dropped at once, since only the exception matters; other
    // exception types, such as the charset table's tconvExp, propagate to the caller.
    try {
        COSTextConv conv(arg);
        return u"<none>";
    } catch (const ostxtconvExp& e) {
        // The error code is copied only when the caller passes somewhere to put it.
        if (code) *code = e.GetCode();
        return Text(e.GetMessage());
    }
}

} // namespace

// --- COSTextConv -------------------------------------------------------------------------

TEST(OSTextConv, Utf8DecodesMalformedInputToReplacements) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    };
    // Invalid forms give one U+FFFD per byte ("\xC0\xAF" gives two), while a truncated but valid
    // prefix such as "\xE4\xB8" gives a single U+FFFD; NUL is kept as a unit.
    const Case cases[] = {
        {"every length", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"A\u00E9\u4E2D\xD83D\xDE00"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short at the end", "ab\xE4\xB8", u"ab\uFFFD"},
        {"cut short by ascii",
         "\xE4\xB8"
         "a",
         u"\uFFFDa"},
        {"lone continuation in a long ascii run", "abcdefgh\x80ijklmnopq",
         u"abcdefgh\uFFFDijklmnopq"},
        {"bytes that never occur", "\xFE\xFF", u"\uFFFD\uFFFD"},
        {"NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    // 65001 is the UTF-8 code page number.
    COSTextConv conv(65001);
    for (const auto& c : cases)
        EXPECT_EQ(Decode(conv, c.bytes), u"<" + c.units) << c.what;
}

// The system converter takes whole runs of ASCII at a time and the common forms by a short
// path; the character-by-character codec is the reference it must agree with, wherever the
// runs end and whatever breaks them.
TEST(OSTextConv, Utf8AgreesWithTheReferenceCodecEverywhere) {
    // Whole characters of each length, truncated prefixes, invalid forms and ASCII runs of 1, 15
    // and 19 bytes, so runs end and break at varied offsets.
    const std::string pieces[] = {
        "a",
        "0123456789abcde",
        "0123456789abcdefXYZ",
        "\xC3\xA9",
        "\xE4\xB8\xAD",
        "\xEF\xBF\xBF",
        "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF",
        "\xC3",
        "\xE4\xB8",
        "\xF0\x9F\x98",
        "\xED\xA0\x80",
        "\xE0\x9F\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xC0\xAF",
        "\xC1\xBF",
        "\x80",
        "\xBF",
        "\xFF",
        "\xF5\x80\x80\x80",
        std::string(1, '\0'),
    };
    // Lone high and low surrogates let valid pairs form and break at random when pieces are
    // joined.
    const std::u16string unitPieces[] = {
        u"a",      u"0123456789abcdefghij", u"\u00E9", u"\u07FF", u"\u0800", u"\u4E2D",
        u"\uFFFF", u"\xD83D\xDE00",         u"\xD800", u"\xDFFF"};
    COSTextConv conv(65001);
    // The fixed seed keeps all 400 rounds repeatable.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        std::u16string units;
        for (int i = 0; i < 24; ++i) {
            bytes += pieces[random() % std::size(pieces)];
            units += unitPieces[random() % std::size(unitPieces)];
        }
        // Every piece is at least one byte, so bytes is never empty and size() - 1 cannot wrap;
        // that cut may split a multibyte character at the end.
        for (size_t cut : {bytes.size(), bytes.size() - 1, bytes.size() / 2}) {
            const std::string in = bytes.substr(0, cut);
            std::u16string expected;
            Platform::AppendUtf8ToUtf16(in.data(), in.size(), expected);
            ASSERT_EQ(Text(conv.DecodeToWide(Narrow(in))), expected) << round;
        }
        std::string expected;
        Platform::AppendUtf16ToUtf8(units.data(), units.size(), expected);
        ASSERT_EQ(Text(conv.EncodeFromWide(Wide(units))), expected) << round;
    }
}

// One element less than the result needs is refused, and nothing is written past the end
// (the sanitizer build watches the exactly sized buffers).
TEST(OSTextConv, Utf8NeverWritesPastTheRoomItIsGiven) {
    const std::string bytes = std::string(40, 'x') + "\xE4\xB8\xAD" + std::string(20, 'y');
    // A null output with size 0 asks only for the length needed: 40 + 1 + 20 = 61 units from 63
    // bytes.
    const int need =
        Platform::MultiByteToWideChar(65001, bytes.data(), int(bytes.size()), nullptr, 0);
    ASSERT_EQ(need, 61);
    // Every room below 61 must give 0 with ENOBUFS; need - 1 is the tightest case.
    for (int room : {need - 1, 30, 17, 16, 1}) {
        std::vector<char16_t> out(static_cast<size_t>(room));
        // errno is cleared so ENOBUFS can only come from this call.
        errno = 0;
        EXPECT_EQ(
            Platform::MultiByteToWideChar(65001, bytes.data(), int(bytes.size()), out.data(), room),
            0);
        EXPECT_EQ(errno, ENOBUFS) << room;
    }
    // These units encode to 40 + 3 + 20 = 63 bytes, so 62 is one short, and 41 stops inside the
    // three-byte character that needs bytes 41 to 43.
    const std::u16string units = std::u16string(40, u'x') + u"\u4E2D" + std::u16string(20, u'y');
    for (int room : {62, 41, 17, 16, 1}) {
        std::vector<char> out(static_cast<size_t>(room));
        errno = 0;
        EXPECT_EQ(
            Platform::WideCharToMultiByte(65001, units.data(), int(units.size()), out.data(), room),
            0);
        EXPECT_EQ(errno, ENOBUFS) << room;
    }
}

TEST(OSTextConv, Utf8EncodesPairsAndReplacesLoneSurrogates) {
    COSTextConv conv(65001);
    EXPECT_EQ(Encode(conv, u"A\u00E9\u4E2D\xD83D\xDE00"), "<A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // A lone surrogate becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(Encode(conv, u"x\xD800y"), "<x\xEF\xBF\xBDy");
    EXPECT_EQ(Encode(conv, u"\xDE00\xD83D"), "<\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(OSTextConv, Windows1252KeepsItsFiveUndefinedBytes) {
    COSTextConv conv(1252);
    // The code page leaves these bytes undefined; they stand for the C1 controls of the same
    // value and must come back as the same bytes.
    EXPECT_EQ(Decode(conv, "\x81\x8D\x8F\x90\x9D"), u"<\u0081\u008D\u008F\u0090\u009D");
    EXPECT_EQ(Encode(conv, u"\u0081\u008D\u008F\u0090\u009D"), "<\x81\x8D\x8F\x90\x9D");
    EXPECT_EQ(Decode(conv, "\x80\x9F\xE9"), u"<\u20AC\u0178\u00E9");
    // U+4E2D and the surrogate pair each become a single '?', so a pair counts as one character.
    EXPECT_EQ(Encode(conv, u"\u20AC\u0178\u00E9\u4E2D\xD83D\xDE00"), "<\x80\x9F\xE9??");
}

TEST(OSTextConv, EmptyInputLeavesOutAlone) {
    COSTextConv conv(1252);
    // With 1252 made unavailable, a non-empty conversion raises (see
    // FailedConversionsRaiseAndLeaveOutAsItWas); empty input must still leave out unchanged and
    // raise nothing.
    CMissing missing({1252});
    wstringEx wide(u"kept");
    conv.AppendMBtoWC(wide, stringEx());
    EXPECT_EQ(Text(wide), u"kept");
    stringEx narrow("kept");
    conv.AppendWCtoMB(narrow, wstringEx());
    EXPECT_EQ(Text(narrow), "kept");
}

TEST(OSTextConv, MissingCodePagesMoveToTheirStandIns) {
    struct Case {
        std::initializer_list<uint32_t> missing;
        int32_t requested;
        int32_t result; // 0: refused
        const char16_t* refusedPage;
    };
    // requested is the page asked for, result the page it ends on, and refusedPage the last page
    // tried. For example, {20936, 936} missing moves 20936 to 936 and then to 54936. A page of -1
    // is reported as the unsigned 4294967295.
    const Case cases[] = {
        {{936}, 936, 54936, nullptr},
        {{20936}, 20936, 936, nullptr},
        {{20936, 936}, 20936, 54936, nullptr},
        {{20936, 936, 54936}, 20936, 0, u"54936"},
        {{936, 54936}, 936, 0, u"54936"},
        {{54936}, 54936, 0, u"54936"}, // no stand-in of its own
        {{}, 99999, 0, u"99999"},
        {{}, -1, 0, u"4294967295"},
    };
    for (const auto& c : cases) {
        CMissing missing(c.missing);
        if (c.result != 0) {
            COSTextConv conv(c.requested);
            EXPECT_EQ(conv.GetCodePage(), c.result) << c.requested;
            ConvPtr clone(conv.Clone());
            EXPECT_EQ(CodePageOf(clone.get()), c.result) << c.requested;
            continue;
        }
        int32_t code = 0;
        EXPECT_EQ(
            ConstructionError(c.requested, &code),
            std::u16string(u"COSTextConv::__ValidCodepage - invalid codepage or not installed\n"
                           u"  code page     = ") +
                c.refusedPage)
            << c.requested;
        // 3 is the code of a refused construction.
        EXPECT_EQ(code, 3);
    }
}

TEST(OSTextConv, ConstructionByName) {
    // Names go through the charset table to a code page: "gbk" to 936, "cp1251" to 1251.
    EXPECT_EQ(COSTextConv("gbk"_sx).GetCodePage(), 936);
    EXPECT_EQ(COSTextConv("cp1251"_sx).GetCodePage(), 1251);
    {
        CMissing missing({20838});
        // A refusal after a name lookup adds a "from encoding" line to the message.
        EXPECT_EQ(ConstructionError("EBCDIC-Thai"_sx),
                  u"COSTextConv::__ValidCodepage - invalid codepage or not installed\n"
                  u"  code page     = 20838\n"
                  u"  from encoding = EBCDIC-Thai");
    }
    // A name the charset table lacks is the table's error, not this converter's.
    try {
        COSTextConv conv("no such charset"_sx);
        // Only a tconvExp with code 1 passes; no exception, or an ostxtconvExp, fails the test.
        ADD_FAILURE();
    } catch (const ostxtconvExp&) {
        ADD_FAILURE();
    } catch (const tconvExp& e) {
        EXPECT_EQ(e.GetCode(), 1);
    }
}

TEST(OSTextConv, NewConvertersOfTheSameBackEnd) {
    COSTextConv conv(1252);
    // Each result is a new converter owned by ConvPtr; KOI8-R maps to 20866.
    ConvPtr byName(conv.NewByName("KOI8-R"_sx)), byPage(conv.NewByCP(936)), clone(conv.Clone());
    EXPECT_EQ(CodePageOf(byName.get()), 20866);
    EXPECT_EQ(CodePageOf(byPage.get()), 936);
    EXPECT_EQ(CodePageOf(clone.get()), 1252);
    EXPECT_THROW(conv.NewByCP(99999), ostxtconvExp);
}

TEST(OSTextConv, ConversionsMoveToTheStandInWhenTheSystemRefuses) {
    COSTextConv gbk(936);
    COSTextConv gb2312(20936);
    // Both converters exist before their pages become unavailable, so the refusal comes during
    // conversion, and the page each one reports changes with the fallback.
    CMissing missing({936, 20936});
    EXPECT_EQ(Decode(gbk, "a\xD6\xD0"), u"<a\u4E2D");
    EXPECT_EQ(gbk.GetCodePage(), 54936);
    // 20936 goes to 936, which is refused as well, and on to 54936
    EXPECT_EQ(Encode(gb2312, u"a\u4E2D"), "<a\xD6\xD0");
    EXPECT_EQ(gb2312.GetCodePage(), 54936);
}

TEST(OSTextConv, FailedConversionsRaiseAndLeaveOutAsItWas) {
    COSTextConv conv(1252);
    CMissing missing({1252});
    wstringEx wide(u"kept");
    // A copy taken before the call must stay "kept" as well.
    const wstringEx sharedWide = wide;
    try {
        conv.AppendMBtoWC(wide, "abc"_sx);
        ADD_FAILURE();
    } catch (const ostxtconvExp& e) {
        // 4 is the code of a failed conversion; errno 22 is EINVAL.
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_EQ(Text(e.GetMessage()),
                  u"COSTextConv::AppendMBtoWC - failed converting multibyte string to unicode one\n"
                  u"  code page    = 1252\n"
                  u"  sys err num  = 22\n"
                  u"  sys err desc = Invalid argument");
    }
    EXPECT_EQ(Text(wide), u"kept");
    EXPECT_EQ(Text(sharedWide), u"kept");
    // c_str must still end right after "kept".
    EXPECT_EQ(std::u16string(wide.c_str()), u"kept");

    stringEx narrow("kept");
    try {
        conv.AppendWCtoMB(narrow, u"abc"_wx);
        ADD_FAILURE();
    } catch (const ostxtconvExp& e) {
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_EQ(Text(e.GetMessage()),
                  u"COSTextConv::AppendWCtoMB - failed converting unicode string to multibyte one\n"
                  u"  code page    = 1252\n"
                  u"  sys err num  = 22\n"
                  u"  sys err desc = Invalid argument");
    }
    EXPECT_EQ(Text(narrow), "kept");
    // A failed conversion leaves the page at 1252.
    EXPECT_EQ(conv.GetCodePage(), 1252);
}

TEST(OSTextConv, LongTextsAppendAfterWhatOutHolds) {
    std::string bytes;
    std::u16string units;
    // 5000 repeats of 1 + 2 + 4 bytes give 35000 bytes and 20000 units.
    for (int i = 0; i < 5000; ++i) {
        bytes += "x\xC3\xA9\xF0\x9F\x98\x80";
        units += u"x\u00E9\xD83D\xDE00";
    }
    COSTextConv conv(65001);
    wstringEx out(u"head:");
    const wstringEx before = out;
    conv.AppendMBtoWC(out, Narrow(bytes));
    EXPECT_EQ(Text(out), u"head:" + units);
    EXPECT_EQ(Text(before), u"head:");
    // The text holds no NUL, so the lengths match only if the result is terminated exactly at its
    // end.
    EXPECT_EQ(std::u16string(out.c_str()).size(), out.size());
    stringEx back("head:");
    conv.AppendWCtoMB(back, Wide(units));
    EXPECT_EQ(Text(back), "head:" + bytes);
}

// --- the C library's converter -----------------------------------------------------------

// Runs each test in a given C locale and puts the previous one back.
class IsoSysDefConv : public ::testing::Test {
protected:
    // An ASSERT in a void helper returns from Use only, not from the test.
    void Use(const char* locale) { ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale; }
    void TearDown() override { std::setlocale(LC_CTYPE, _saved.c_str()); }

    // conv is built before any Use call, so these tests expect it to follow the locale in force at
    // each conversion.
    ConvPtr conv{NewIsoSysDefConv()};

private:
    // Captured at fixture construction, before Use changes the locale.
    std::string _saved = std::setlocale(LC_CTYPE, nullptr);
};

TEST_F(IsoSysDefConv, Utf8LocaleDecodesCharacterByCharacter) {
    Use("C.UTF-8");
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    };
    // Here each bad byte becomes '?' and a NUL ends the text; in "\xE4\x41" the broken lead gives
    // one '?' and 'A' survives.
    const Case cases[] = {
        {"every length", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"A\u00E9\u4E2D\xD83D\xDE00"},
        {"a NUL ends the text", std::string("A\0B", 3), std::u16string(u"A\0", 2)},
        {"an invalid byte is stepped over",
         "a\xFF"
         "b",
         u"a?b"},
        {"overlong", "\xC0\xAF", u"??"},
        {"encoded surrogate", "\xED\xA0\x80", u"???"},
        {"past U+10FFFF",
         "\xF4\x90\x80\x80"
         "a",
         u"????a"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", u"?????"},
        {"broken sequence, then a good one", "\xE4\x41\xC3\xA9", u"?A\u00E9"},
        // The held-back bytes of an unfinished character must not join anything later.
        {"cut short at the end", "ab\xE4\xB8", u"ab?"},
        {"a lone lead at the end", "ab\xF0", u"ab?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(*conv, c.bytes), u"<" + c.units) << c.what;
}

TEST_F(IsoSysDefConv, Utf8LocaleEncodesPairsAsOneCharacter) {
    Use("C.UTF-8");
    EXPECT_EQ(Encode(*conv, u"A\u00E9\u4E2D\xD83D\xDE00"),
              "<A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // Lone surrogates, high or low, each give one '?'.
    EXPECT_EQ(Encode(*conv, u"x\xD800y\xDC00"), "<x?y?");
    EXPECT_EQ(Encode(*conv, u"\xDE00\xD83D"), "<??");
    // Encoding keeps an embedded NUL, unlike decoding.
    EXPECT_EQ(Encode(*conv, std::u16string(u"a\0b", 3)), std::string("<a\0b", 4));
}

TEST_F(IsoSysDefConv, CLocaleGivesQuestionMarksForWhatItLacks) {
    Use("C");
    EXPECT_EQ(Decode(*conv, "caf\xE9!"), u"<caf?!");
    // é gives one '?', and the surrogate pair gives one more.
    EXPECT_EQ(Encode(*conv, u"caf\u00E9\xD83D\xDE00!"), "<caf??"
                                                        "!");
}

TEST_F(IsoSysDefConv, NewConvertersAreOfTheSameBackEnd) {
    // Clone, NewByCP and NewByName must all return the same dynamic type as conv.
    const ConvPtr others[] = {ConvPtr(conv->Clone()), ConvPtr(conv->NewByCP(936)),
                              ConvPtr(conv->NewByName("GBK"_sx))};
    for (const ConvPtr& other : others) {
        ASSERT_NE(other, nullptr);
        // typeid of plain references: an operand that calls a function would be evaluated
        const auto& theirs = *other;
        const auto& ours = *conv;
        EXPECT_EQ(typeid(theirs), typeid(ours));
    }
}
