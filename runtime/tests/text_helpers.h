// The library's strings as standard ones and back, for assertions in tests.
#pragma once

#include "runtime/strings.h"

#include <string>

namespace Dunmere::Testing {

// Each overload copies exactly size() units from data() rather than reading up to a terminator, so
// embedded null characters survive into the standard string.
inline std::u16string Text(const wstringEx& s) { return std::u16string(s.data(), s.size()); }
inline std::string Text(const stringEx& s) { return std::string(s.data(), s.size()); }
// Bytes are reinterpreted as char, so each byte keeps its bit pattern.
inline std::string Text(const byteEx& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The reverse direction also passes pointer and length, so nulls inside the input are kept.
inline stringEx Narrow(const std::string& s) { return stringEx(s.data(), uint32_t(s.size())); }
inline wstringEx Wide(const std::u16string& s) { return wstringEx(s.data(), uint32_t(s.size())); }
inline byteEx Bytes(const std::string& s) {
    return byteEx(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

} // namespace Dunmere::Testing
