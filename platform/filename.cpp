/*
 * Converts file names between UTF-16 and the bytes the system stores, so that any name
 * round-trips. DecodeFileName turns each byte of an ill-formed UTF-8 run into U+DC00 + byte, and
 * EncodeFileName turns such a surrogate back into its byte.
 */
#include "platform/filename.h"

#include "platform/utf8.h"

#include <cstring>

namespace Dunmere::Platform {

namespace {

// Byte b is escaped as kEscapeBase + b, so byte 0xE9 becomes U+DCE9.
constexpr char16_t kEscapeBase = 0xDC00;

bool IsByteEscape(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

} // namespace

std::string EncodeFileName(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    const char16_t* p = name.data();
    const char16_t* end = p + name.size();
    while (p < end) {
        char32_t c = DecodeUtf16(p, end);
        if (IsByteEscape(c)) {
            // Subtracting the base restores the byte: U+DCE9 gives 0xE9.
            out += char(c - kEscapeBase);
            continue;
        }
        char bytes[4];
        out.append(bytes, EncodeUtf8(c, bytes)); // other lone surrogates give U+FFFD
    }
    return out;
}

std::u16string DecodeFileName(std::string_view bytes) {
    static constexpr char kReplacementBytes[] = "\xEF\xBF\xBD";
    std::u16string out;
    out.reserve(bytes.size());
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const char* start = p;
        char32_t c = DecodeUtf8(p, end);
        size_t n = size_t(p - start);
        // U+FFFD stands for an ill-formed run unless the name spelled it out itself.
        if (c == kReplacementChar && (n != 3 || std::memcmp(start, kReplacementBytes, 3) != 0)) {
            for (const char* b = start; b < p; ++b)
                out += char16_t(kEscapeBase + uint8_t(*b));
            continue;
        }
        char16_t units[2];
        out.append(units, EncodeUtf16(c, units));
    }
    return out;
}

} // namespace Dunmere::Platform
