/*
 * Tests the code-page conversions and the locale queries against fixed byte and UTF-16 texts.
 * Decode and Encode wrap each conversion in its usual two calls, a size query with no buffer and
 * then the real conversion, and check that both agree. Missing and CLocaleEnvironment change
 * process-wide state, marked code pages and environment variables, for one scope and undo it in
 * their destructors, so the tests do not leak state into one another.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Dunmere::Platform {
namespace {

// The first call only measures; a result of 0 means failure, so even a successful empty conversion
// would show as "<failed>", since empty input fails with EINVAL (see BufferAndArgumentErrors).
std::u16string Decode(uint32_t cp, const std::string& bytes) {
    int n = MultiByteToWideChar(cp, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n == 0) return u"<failed>";
    std::u16string out(size_t(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, bytes.data(), int(bytes.size()), out.data(), n), n);
    return out;
}

// Same two-pass pattern as Decode, from UTF-16 units to the code page's bytes.
std::string Encode(uint32_t cp, const std::u16string& units) {
    int n = WideCharToMultiByte(cp, units.data(), int(units.size()), nullptr, 0);
    if (n == 0) return "<failed>";
    std::string out(size_t(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, units.data(), int(units.size()), out.data(), n), n);
    return out;
}

// Marks a code page missing for one test.
struct Missing {
    uint32_t cp;
    // The destructor clears the mark even when an ASSERT leaves the test early, so later tests see
    // the code page again.
    explicit Missing(uint32_t c) : cp(c) { SetCodePageMissingForTests(cp, true); }
    ~Missing() { SetCodePageMissingForTests(cp, false); }
};

TEST(CodePage, SystemCodePageIsUtf8UnlessATestSetsIt) {
    EXPECT_EQ(GetACP(), 65001u);
    // Passing 0 to SetACPForTests goes back to the default, as the last check shows.
    SetACPForTests(1252);
    EXPECT_EQ(GetACP(), 1252u);
    SetACPForTests(0);
    EXPECT_EQ(GetACP(), 65001u);
}

TEST(CodePage, Utf8DecodesBadInputToReplacements) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;
    };
    // Invalid input is replaced byte by byte ("\xC0\xAF" gives two U+FFFD, the encoded surrogate
    // three, the value past U+10FFFF four), but a sequence cut off at the end gives a single
    // U+FFFD.
    const Case cases[] = {
        {"ascii past the fast path", "0123456789abcdefXYZ", u"0123456789abcdefXYZ"},
        {"every length", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"A\u00E9\u4E2D\xD83D\xDE00"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated tail", "ab\xE4\xB8", u"ab\uFFFD"},
        {"lone continuation inside ascii", "abcdefg\x80hijklmnop", u"abcdefg\uFFFDhijklmnop"},
        {"NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(65001, c.bytes), c.units) << c.what;
}

TEST(CodePage, Utf8EncodesLoneSurrogatesAsReplacement) {
    EXPECT_EQ(Encode(65001, u"A\u00E9\u4E2D\xD83D\xDE00"), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // A lone surrogate has no UTF-8 form and is written as U+FFFD's three bytes.
    EXPECT_EQ(Encode(65001, u"x\xD800y"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(Encode(65001, u"\xDC00"), "\xEF\xBF\xBD");
    // Eleven ASCII bytes and then a two-byte character, so the ASCII run is followed by non-ASCII
    // input.
    EXPECT_EQ(Encode(65001, u"abcdefghijk\u00E9"), "abcdefghijk\xC3\xA9");
}

TEST(CodePage, Windows1252MapsEveryByte) {
    std::string all;
    // The bytes run from 1 to 255, so index b - 1 holds byte b and the size check expects one unit
    // per byte.
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    std::u16string units = Decode(1252, all);
    ASSERT_EQ(units.size(), 255u);
    EXPECT_EQ(units[0x80 - 1], u'\u20AC');
    EXPECT_EQ(units[0x9F - 1], u'\u0178');
    EXPECT_EQ(units[0xE9 - 1], u'\u00E9');
    // the five bytes the code page leaves undefined stand for the C1 controls
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(units[size_t(b - 1)], char16_t(b));
    EXPECT_EQ(Encode(1252, units), all);
    // Each character the code page lacks becomes one "?", and the surrogate pair counts as one
    // character, so three characters give three bytes.
    EXPECT_EQ(Encode(1252, u"\u4E2D\u20AC\xD83D\xDE00"), "?\x80?");
}

TEST(CodePage, IconvCodePagesConvertInChunks) {
    // more than one 1024-byte step of GBK
    std::string gbk;
    std::u16string wide;
    // 700 two-byte characters plus 100 letters (i = 0, 7, ..., 693) make 1500 bytes, more than one
    // 1024-byte step.
    for (int i = 0; i < 700; ++i) {
        gbk += "\xD6\xD0"; // U+4E2D
        wide += u'\u4E2D';
        if (i % 7 == 0) {
            gbk += 'a';
            wide += u'a';
        }
    }
    EXPECT_EQ(Decode(936, gbk), wide);
    EXPECT_EQ(Encode(936, wide), gbk);
    // an incomplete last character gives one replacement and ends the text
    EXPECT_EQ(Decode(936, "ab\xD6"), u"ab\uFFFD");
    // an invalid byte is stepped over
    EXPECT_EQ(Decode(20127, "a\xFF" "b"), u"a\uFFFDb");
    // what the code page cannot hold becomes "?"
    EXPECT_EQ(Encode(28591, u"caf\u00E9 \u4E2D"), "caf\xE9 ?");
}

TEST(CodePage, StatefulEncodingsCloseTheirShiftState) {
    // Encoding must end back in the initial shift state, and decoding that text must give the
    // input again.
    std::string jis = Encode(50220, u"a\u3042");
    EXPECT_EQ(jis, "a\x1B$B$\"\x1B(B");
    EXPECT_EQ(Decode(50220, jis), u"a\u3042");
    // a replacement is written in the initial state
    EXPECT_EQ(Encode(50220, u"\u3042\u00E9"), "\x1B$B$\"\x1B(B?");
}

TEST(CodePage, Utf16CodePagesStepOverWholeUnits) {
    // Six little-endian bytes: "a", a lone high surrogate and "b". The bad unit is dropped as a
    // whole two-byte unit and gives one U+FFFD.
    EXPECT_EQ(Decode(1200, std::string("a\0\x00\xD8" "b\0", 6)), u"a\uFFFDb");
    // Code page 1201 writes the high byte first.
    EXPECT_EQ(Encode(1201, u"ab"), std::string("\0a\0b", 4));
}

TEST(CodePage, ValidityAndMissingCodePages) {
    for (uint32_t cp : {65001u, 1252u, 936u, 54936u, 932u, 28591u, 1200u}) EXPECT_TRUE(IsValidCodePage(cp)) << cp;
    for (uint32_t cp : {0u, 1u, 42u, 99999u}) EXPECT_FALSE(IsValidCodePage(cp)) << cp;
    {
        // The mark makes code page 936 both invalid and unusable (EINVAL), while 54936 stays
        // valid: only the marked page is affected.
        Missing m(936);
        EXPECT_FALSE(IsValidCodePage(936));
        errno = 0;
        EXPECT_EQ(MultiByteToWideChar(936, "a", 1, nullptr, 0), 0);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(IsValidCodePage(54936));
    }
    EXPECT_TRUE(IsValidCodePage(936));
}

TEST(CodePage, BufferAndArgumentErrors) {
    char16_t small[2];
    errno = 0;
    // Three characters do not fit in two units, and the call fails with ENOBUFS instead of writing
    // part of the text.
    EXPECT_EQ(MultiByteToWideChar(65001, "abc", 3, small, 2), 0);
    EXPECT_EQ(errno, ENOBUFS);
    char out[8];
    // The character needs three bytes, so a buffer of 2 fails and a buffer of 3 fits exactly. No
    // terminating NUL is counted.
    EXPECT_EQ(WideCharToMultiByte(65001, u"\u4E2D", 1, out, 2), 0);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_EQ(WideCharToMultiByte(65001, u"\u4E2D", 1, out, 3), 3);
    errno = 0;
    // A zero length is an error (EINVAL), not an empty result.
    EXPECT_EQ(MultiByteToWideChar(65001, "", 0, nullptr, 0), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(MultiByteToWideChar(65001, nullptr, 3, nullptr, 0), 0);
}

TEST(CodePage, LocaleFromTheEnvironment) {
    struct Case {
        const char *lcAll, *lang;
        const char *language, *country;
    };
    // An empty LC_ALL counts as unset and LANG decides. C, POSIX, C.UTF-8 and an empty value give
    // en/US. Codeset and modifier are dropped. A bare "zh" gets the country CN, and a bare "pt"
    // gets no country.
    const Case cases[] = {
        {"", "zh_CN.UTF-8", "zh", "CN"},
        {"de_AT@euro", "zh_CN", "de", "AT"},
        {"", "C", "en", "US"},
        {"POSIX", "fr_FR", "en", "US"},
        {"", "C.UTF-8", "en", "US"},
        {"", "", "en", "US"},
        {"", "pt", "pt", nullptr},
        {"", "zh", "zh", "CN"},
        {"", "zh.UTF-8", "zh", "CN"},
        {"zh@mod", "en_US", "zh", "CN"},
    };
    // setenv may invalidate the strings getenv returned, so the values are copied into keep before
    // any change.
    const char* saved[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
    // LC_MESSAGES is removed so that only LC_ALL and LANG decide the cases.
    unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "|" + c.lang);
        setenv("LC_ALL", c.lcAll, 1);
        setenv("LANG", c.lang, 1);
        char buf[32];
        // The result counts the terminating NUL: "zh" returns 3.
        ASSERT_EQ(GetLocaleInfo(LocaleField::Language, buf, 32), int(strlen(c.language)) + 1);
        EXPECT_STREQ(buf, c.language);
        int n = GetLocaleInfo(LocaleField::Country, buf, 32);
        if (c.country) {
            EXPECT_STREQ(buf, c.country);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
    char tiny[2];
    // The environment still holds the last case, so the language is "zh", which needs 3 bytes and
    // fails in 2.
    EXPECT_EQ(GetLocaleInfo(LocaleField::Language, tiny, 2), 0);
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) setenv(names[i], keep[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

// The environment variables of one case, set for its scope; the process's own come back after.
class CLocaleEnvironment {
public:
    // Unset and empty are kept apart by the optional values, so the destructor restores exactly
    // what was there before.
    CLocaleEnvironment(const char* language, const char* lcAll, const char* lang) {
        for (int i = 0; i < 4; ++i) {
            const char* v = std::getenv(kNames[i]);
            _saved[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        Set("LANGUAGE", language);
        Set("LC_ALL", lcAll);
        unsetenv("LC_MESSAGES");
        Set("LANG", lang);
    }
    ~CLocaleEnvironment() {
        for (int i = 0; i < 4; ++i) Set(kNames[i], _saved[i] ? _saved[i]->c_str() : nullptr);
    }

private:
    // A null value unsets the variable.
    static void Set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> _saved[4];
};

// LANGUAGE counts only where the locale is not C, as gettext has it.
TEST(CodePage, PreferredLanguagesFromLanguage) {
    struct Case {
        const char *language, *lcAll, *lang;
        std::vector<std::string> expected;
    };
    // The list is split at colons, empty items and "C" are dropped, codesets and modifiers are
    // removed, and a bare "zh" becomes "zh_CN". A C locale, from LC_ALL or from LANG (or no LANG
    // at all), empties the list, while an LC_ALL that is not C overrides a LANG of C.
    const Case cases[] = {
        {"zh_TW:en", nullptr, "en_US.UTF-8", {"zh_TW", "en"}},
        {"en_US", nullptr, "zh_CN.UTF-8", {"en_US"}},
        {"zh:zh_HK.UTF-8::sr@latin", nullptr, "de_DE", {"zh_CN", "zh_HK", "sr"}},
        {"zh_TW:en", nullptr, "C", {}},
        {"zh_TW:en", nullptr, "POSIX", {}},
        {"zh_TW:en", nullptr, "C.UTF-8", {}},
        {"zh_TW:en", nullptr, nullptr, {}},
        {"zh_TW:en", "C", "en_US.UTF-8", {}},
        {"zh_TW", "fr_FR.UTF-8", "C", {"zh_TW"}},
        {"C:en", nullptr, "en_US.UTF-8", {"en"}},
        {"", nullptr, "en_US.UTF-8", {}},
        {nullptr, nullptr, "zh_TW.UTF-8", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "(unset)") + "|" +
                     (c.lcAll ? c.lcAll : "(unset)") + "|" + (c.lang ? c.lang : "(unset)"));
        // Built inside the loop, so each case starts from the saved environment.
        CLocaleEnvironment environment(c.language, c.lcAll, c.lang);
        EXPECT_EQ(GetPreferredLanguages(), c.expected);
    }
}

} // namespace
} // namespace Dunmere::Platform
