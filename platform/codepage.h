// The system's code-page services, stood in for: the conversions between a
// code page's bytes and UTF-16 that the system converter is built on, which
// code pages are usable, the system code page and the locale's language and
// country.
//
// The system code page is 65001 (UTF-8). UTF-8 and 1252 are converted here
// directly; other code pages go through the C library's iconv under the name
// a table gives them. Conversions behave as the system's do without flags:
// bytes that do not decode become U+FFFD, characters that cannot be encoded
// become "?", and nothing is reported for either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Dunmere::Platform {

inline constexpr uint32_t kCodePageUtf8 = 65001;

// The system ("ANSI") code page.
uint32_t GetACP() noexcept;
// True for a code page we can convert with.
bool IsValidCodePage(uint32_t codePage) noexcept;

// Decode n bytes at in (UTF-16 units) or encode n units at in (bytes) into out
// of outSize elements. With outSize 0 nothing is written and the size the
// result needs is returned. 0 means failure, errno telling why: EINVAL for an
// unusable code page or bad arguments, ENOBUFS for an out too small.
int MultiByteToWideChar(uint32_t codePage, const char* in, int n, char16_t* out, int outSize) noexcept;
int WideCharToMultiByte(uint32_t codePage, const char16_t* in, int n, char* out, int outSize) noexcept;

// The two-letter language ("zh") and country ("CN") of the user's locale,
// from LC_ALL, LC_MESSAGES or LANG ("zh_CN.UTF-8"); C, POSIX or nothing set
// mean en_US; a bare "zh" is zh_CN. Writes a terminated text into out and
// returns its size with the terminator, or 0 when there is none or it does
// not fit.
enum class LocaleField { Language, Country };
int GetLocaleInfo(LocaleField field, char* out, int outSize) noexcept;

// The languages the user put first, in order, from LANGUAGE ("zh_TW:en"), each as language
// and country ("zh_TW") or a bare language ("en"; "zh" is zh_CN), codeset and modifier left
// out. None when the locale is C or POSIX, where gettext does not look at LANGUAGE either.
std::vector<std::string> GetPreferredLanguages();

// The process's locale for the toolkit: the environment's, with numbers as C writes them and
// the messages (the toolkit's own texts) in the first of the locales named ("zh_TW.UTF-8";
// "C" is always there) that the system has. Text is UTF-8, the system code page: the
// character type is the messages locale's when that is UTF-8, else the environment's when
// that is, else C.UTF-8. False, the environment's messages locale kept, when none is there.
bool UseMessagesLocale(const std::vector<std::string>& names);

// For tests: make a code page unusable (or usable again), and set the
// system code page (0 restores 65001).
void SetCodePageMissingForTests(uint32_t codePage, bool missing) noexcept;
void SetACPForTests(uint32_t codePage) noexcept;

} // namespace Dunmere::Platform
