// Values of every type a settings file can hold that is not text, as a hand or another program
// could have stored them where the program keeps a text: for the start-up's tests.
#pragma once

#include "system/regrecord.h"

#include "runtime/strings.h"

#include <cstdint>
#include <cstring>

namespace Dunmere::Testing {

inline constexpr uint32_t kNonTextTypes[] = {T_NONE,    T_BLOB,   T_DWORD, T_QWORD,
                                             T_STR_SET, T_FLOAT8, T_BOOL};

// A well-formed value of the type.
inline byteEx SampleValue(uint32_t type) {
    auto number = [](const void* bytes, uint32_t size) {
        byteEx data;
        data.append(static_cast<const uint8_t*>(bytes), size);
        return data;
    };
    const uint64_t n = 800;
    const double d = 710.5;
    const uint8_t yes = 1;
    switch (type) {
    case T_BLOB:
        return number("710,520", 7);
    case T_DWORD:
        return number(&n, 4);
    case T_QWORD:
        return number(&n, 8);
    case T_STR_SET:
        return PackStrSet({u"710"_wx, u"520"_wx});
    case T_FLOAT8:
        return number(&d, 8);
    case T_BOOL:
        return number(&yes, 1);
    default:
        return byteEx();
    }
}

} // namespace Dunmere::Testing
