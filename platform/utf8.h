// UTF-8 <-> UTF-16 conversion, the system code page here: one character at a
// time for writers into bounded buffers, and whole runs appended to standard
// strings.
//
// Ill-formed input never stops a conversion. Each ill-formed UTF-8 sequence decodes to U+FFFD
// once per maximal subpart (the longest prefix of a well-formed sequence, or else one byte), so
// overlong forms, encoded surrogates, values past U+10FFFF and cut sequences all become U+FFFD.
// A lone UTF-16 surrogate encodes as the UTF-8 form of U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Dunmere::Platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at p (p < end) and moves p past it; an ill-formed sequence gives
// U+FFFD and p moves past its maximal subpart.
char32_t DecodeUtf8(const char*& p, const char* end);

// Reads the character at p (p < end), joining a surrogate pair, and moves p past it. A lone
// surrogate is returned as it stands.
char32_t DecodeUtf16(const char16_t*& p, const char16_t* end);

// Writes the UTF-8 form of c to out (room for 4 bytes) and returns the byte count. Surrogates
// and values past U+10FFFF are written as U+FFFD.
uint32_t EncodeUtf8(char32_t c, char* out);

// Writes c to out (room for 2 units) as one unit or a surrogate pair and returns the count. A
// surrogate value is written as that one unit; values past U+10FFFF as U+FFFD.
uint32_t EncodeUtf16(char32_t c, char16_t* out);

// Appends the UTF-16 form of the n bytes at bytes to out.
void AppendUtf8ToUtf16(const char* bytes, size_t n, std::u16string& out);

// Appends the UTF-8 form of the n units at units to out.
void AppendUtf16ToUtf8(const char16_t* units, size_t n, std::string& out);

} // namespace Dunmere::Platform
