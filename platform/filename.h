// File names between the library's UTF-16 text and the bytes the system stores.
//
// Names are UTF-8 on disk by convention, but a Linux name may hold any bytes. Each byte of a
// name that does not decode as UTF-8 becomes the lone surrogate U+DC00 + byte, and that
// surrogate becomes the byte again, so every name read from the system is written back with
// the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace Dunmere::Platform {

// The bytes of a name. A lone surrogate U+DC80..U+DCFF is its byte 0x80..0xFF; any other lone
// surrogate has no byte form and is written as U+FFFD.
std::string EncodeFileName(std::u16string_view name);

// The UTF-16 form of the bytes of a name; an ill-formed byte becomes U+DC00 + byte.
std::u16string DecodeFileName(std::string_view bytes);

} // namespace Dunmere::Platform
