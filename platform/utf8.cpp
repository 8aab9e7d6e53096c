#include "platform/utf8.h"

namespace Dunmere::Platform {

namespace {

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

char32_t DecodeUtf8(const char*& p, const char* end) {
    unsigned const lead = static_cast<unsigned char>(*p++);
    if (lead < 0x80) return lead;

    // The ranges of the second byte are narrowed for the leads that would otherwise allow
    // overlong forms (E0, F0), surrogates (ED) or values past U+10FFFF (F4).
    unsigned following;
    char32_t c;
    unsigned low = 0x80, high = 0xBF;
    if (lead < 0xC2) {
        return kReplacementChar;
    } else if (lead < 0xE0) {
        following = 1;
        c = lead & 0x1F;
    } else if (lead < 0xF0) {
        following = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead < 0xF5) {
        following = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kReplacementChar;
    }

    for (; following > 0; --following) {
        if (p == end) return kReplacementChar;
        unsigned const b = static_cast<unsigned char>(*p);
        if (b < low || b > high) return kReplacementChar;
        ++p;
        c = (c << 6) | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

char32_t DecodeUtf16(const char16_t*& p, const char16_t* end) {
    char32_t const c = *p++;
    if (IsHighSurrogate(c) && p != end && IsLowSurrogate(*p)) {
        return 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
    }
    return c;
}

uint32_t EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) c = kReplacementChar;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

uint32_t EncodeUtf16(char32_t c, char16_t* out) {
    if (c > 0x10FFFF) c = kReplacementChar;
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

void AppendUtf8ToUtf16(const char* bytes, size_t n, std::u16string& out) {
    // Never more units than bytes.
    out.reserve(out.size() + n);
    const char* const end = bytes + n;
    while (bytes < end) {
        char16_t units[2];
        out.append(units, EncodeUtf16(DecodeUtf8(bytes, end), units));
    }
}

void AppendUtf16ToUtf8(const char16_t* units, size_t n, std::string& out) {
    out.reserve(out.size() + n);
    const char16_t* const end = units + n;
    while (units < end) {
        char bytes[4];
        out.append(bytes, EncodeUtf8(DecodeUtf16(units, end), bytes));
    }
}

} // namespace Dunmere::Platform
