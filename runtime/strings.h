// The three buffer instances every interface of the library speaks:
//   wstringEx - UTF-16 text (names, paths, keys, messages), terminated;
//   stringEx  - narrow multibyte text, terminated;
//   byteEx    - raw bytes (file contents, digests, records), no terminator.
// Their common behaviour (sharing, views, growth, editing) is basic_buffer in
// runtime/buffer.h.
#pragma once

#include "runtime/buffer.h"

namespace Dunmere {

namespace IMPL {
using TWideTraits = TBufferTraits<char16_t, true, 0x7FFFFFFE, 15>;
using TNarrowTraits = TBufferTraits<char, true, 0xFFFFFFFE, 31>;
using TByteTraits = TBufferTraits<uint8_t, false, 0xFFFFFFFE, 31>;
} // namespace IMPL

class stringEx;
class wstringEx;

class byteEx : public basic_buffer<byteEx, IMPL::TByteTraits> {
public:
    using basic_buffer::basic_buffer;

    // The same block read as text, shared without copying. No terminator is
    // added here; c_str() of the result supplies one when it is asked for.
    stringEx AsNarrow() const noexcept;
    wstringEx AsWide() const noexcept; // size and capacity halved, rounded down
};

class stringEx : public basic_buffer<stringEx, IMPL::TNarrowTraits> {
public:
    using basic_buffer::basic_buffer;
    using basic_buffer::subview;

    // The text's bytes, shared without copying.
    byteEx AsBytes() const noexcept;

    // Views of the text from a pointer into it to its end, and between two
    // pointers into it.
    stringEx subview(const char* from) const noexcept {
        return MakeView(from, uint32_t(data() + size() - from));
    }
    stringEx subview(const char* from, const char* to) const noexcept {
        return MakeView(from, uint32_t(to - from));
    }
};

class wstringEx : public basic_buffer<wstringEx, IMPL::TWideTraits> {
public:
    using basic_buffer::basic_buffer;

    // The text's units as bytes (two per unit), shared without copying.
    byteEx AsBytes() const noexcept;
};

inline stringEx byteEx::AsNarrow() const noexcept {
    return _reinterpretAs<stringEx>(size(), capacity());
}

inline wstringEx byteEx::AsWide() const noexcept {
    return _reinterpretAs<wstringEx>(size() / 2, capacity() / 2);
}

inline byteEx stringEx::AsBytes() const noexcept {
    return _reinterpretAs<byteEx>(size(), capacity());
}

inline byteEx wstringEx::AsBytes() const noexcept {
    return _reinterpretAs<byteEx>(size() * 2, capacity() * 2);
}

} // namespace Dunmere
