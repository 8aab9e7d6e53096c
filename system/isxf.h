// ISXF, the library's small self-describing encoding of typed items, with its writer and reader.
//
// Each item is one tag byte naming its type, then a payload of a fixed or announced length;
// numbers are little-endian, with no alignment and no padding. The zero or empty value of the
// five value types (integers, double, bool, byte string, blob) is the one-byte void item; a size
// and a small enumeration are always written out.
//
// Writer and reader work under a bound: the bytes still allowed. Each item (and each part of it,
// when reading) is charged before it is written or taken; an item that does not fit raises
// isxfExp 2, leaves the bound at 0 and has written nothing. A reader never uses bytes its input
// did not deliver: an input that ends early raises the same overflow, so a truncated record is
// a parse error and never garbage. Failures of the sink or source underneath pass unchanged.
//
// Writers and readers are stack objects of one thread, built for one record part; the caller
// takes the remaining bound from them and passes it on.
#pragma once

#include "system/stream.h"

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>

namespace Dunmere {

// The tag bytes.
enum EISXFTag : uint8_t {
    ISXF_VOID = 0x00, // the zero or empty value; no payload
    ISXF_INT32 = 0x03,
    ISXF_INT64 = 0x05,
    ISXF_DOUBLE = 0x07, // IEEE 754, bit for bit
    ISXF_TRUE = 0x09,   // no payload; false is void
    ISXF_STRING = 0x0A, // uint32 length, then the bytes, no terminator
    ISXF_BLOB = 0x0C,   // uint32 length, then the bytes
    ISXF_SIZE = 0x84,
    ISXF_SMALL_ENUM = 0x8A, // one unsigned byte
};

// The bound that switches the accounting off.
inline constexpr int64_t kISXFUnlimited = INT64_MIN;

// What writer and reader share: the bound and its accounting.
class CISXFBasic {
public:
    explicit CISXFBasic(int64_t bound)
        : _bound(bound) {}

    // The bytes still allowed, or kISXFUnlimited.
    int64_t GetBound() const noexcept { return _bound; }

protected:
    // Charges n bytes. isxfExp 2 when they pass the bound, which is 0 afterwards.
    void _CheckBound(uint32_t n);
    // The input delivered got of the wanted bytes and then ended: the overflow of _CheckBound,
    // counted against what arrived.
    [[noreturn]] void _RaiseShortInput(uint32_t wanted, uint32_t got);
    [[noreturn]] static void _RaiseWrongType(uint8_t expected, uint8_t real);
    // isxfExp 1 with message, for an item that can't be void.
    [[noreturn]] static void _RaiseVoid(const char16_t* message);

    int64_t _bound;

private:
    [[noreturn]] void _RaiseOverflow(uint32_t n, int64_t remainder);
};

inline void CISXFBasic::_CheckBound(uint32_t n) {
    if (_bound == kISXFUnlimited) return;
    int64_t remainder;
    if (__builtin_sub_overflow(_bound, int64_t(n), &remainder)) remainder = INT64_MIN;
    if (remainder < 0) _RaiseOverflow(n, remainder);
    _bound = remainder;
}

// Encodes items into Out: a CByteExWriter, which stores them in place, or a data sink (any class
// with Write(const void*, uint32_t)), which is handed each piece with one Write call.
template <class Out>
class CISXFWriter : public CISXFBasic {
public:
    // out is not owned and must outlive the writer.
    CISXFWriter(int64_t bound, Out& out)
        : CISXFBasic(bound)
        , _out(&out) {}

    void PutVoid() {
        _CheckBound(1);
        _PutByte(ISXF_VOID);
    }
    // Zero is written as void.
    void PutInt32(int32_t value) {
        if (value == 0) return PutVoid();
        _CheckBound(5);
        _PutByte(ISXF_INT32);
        _Put32(uint32_t(value));
    }
    // Zero is written as void.
    void PutInt64(const int64_t& value) {
        if (value == 0) return PutVoid();
        _CheckBound(9);
        _PutByte(ISXF_INT64);
        _Put64(uint64_t(value));
    }
    // 0.0 and -0.0 are written as void; a NaN is written out.
    void PutDouble(const double& value) {
        if (value == 0.0) return PutVoid();
        _CheckBound(9);
        _PutByte(ISXF_DOUBLE);
        _Put64(std::bit_cast<uint64_t>(value));
    }
    // False is void.
    void PutBool(bool value) {
        _CheckBound(1);
        _PutByte(value ? ISXF_TRUE : ISXF_VOID);
    }
    // An empty string is written as void.
    void PutString(const stringEx& value) { _PutBytes(ISXF_STRING, value.data(), value.size()); }
    // An empty blob is written as void.
    void PutBlob(const byteEx& value) { _PutBytes(ISXF_BLOB, value.data(), value.size()); }
    // Always written out, 0 included.
    void PutSize(uint32_t value) {
        _CheckBound(5);
        _PutByte(ISXF_SIZE);
        _Put32(value);
    }
    // Always written out, 0 included.
    void PutSmallEnum(uint8_t value) {
        _CheckBound(2);
        _PutByte(ISXF_SMALL_ENUM);
        _PutByte(value);
    }

private:
    static constexpr bool kInPlace = requires(Out & out) {
        out.PutByte(uint8_t{});
        out.Put32(uint32_t{});
        out.Write64(uint64_t{});
    };

    void _PutByte(uint8_t b) {
        if constexpr (kInPlace)
            _out->PutByte(b);
        else
            _out->Write(&b, 1);
    }
    void _Put32(uint32_t v) {
        if constexpr (kInPlace) {
            _out->Put32(v);
        } else {
            uint8_t le[4];
            for (int i = 0; i < 4; ++i)
                le[i] = uint8_t(v >> (8 * i));
            _out->Write(le, 4);
        }
    }
    void _Put64(uint64_t v) {
        if constexpr (kInPlace) {
            _out->Write64(v);
        } else {
            uint8_t le[8];
            for (int i = 0; i < 8; ++i)
                le[i] = uint8_t(v >> (8 * i));
            _out->Write(le, 8);
        }
    }
    void _PutBytes(uint8_t tag, const void* bytes, uint32_t n) {
        if (n == 0) return PutVoid();
        // The item's size passes 32 bits only for a length near 4 GiB: charge it in two steps,
        // still before anything is written.
        if (n <= UINT32_MAX - 5) {
            _CheckBound(n + 5);
        } else {
            _CheckBound(5);
            _CheckBound(n);
        }
        _PutByte(tag);
        _Put32(n);
        _out->Write(bytes, n);
    }

    Out* _out;
};

// Decodes items from In: a CByteExReader, or a data source (any class with
// Read(void*, uint32_t) -> uint32_t, called again until it delivers what is asked or 0).
// Each Get takes one item of its type; void gives the type's zero or empty value, except for
// a size and a small enumeration. Another tag raises isxfExp 1.
template <class In>
class CISXFReader : public CISXFBasic {
public:
    // in is not owned and must outlive the reader.
    CISXFReader(int64_t bound, In& in)
        : CISXFBasic(bound)
        , _in(&in) {}

    int32_t GetInt32() { return _GetAndVerifyType(ISXF_INT32) ? int32_t(_Get32()) : 0; }
    int64_t GetInt64() { return _GetAndVerifyType(ISXF_INT64) ? int64_t(_Get64()) : 0; }
    double GetDouble() {
        return _GetAndVerifyType(ISXF_DOUBLE) ? std::bit_cast<double>(_Get64()) : 0.0;
    }
    bool GetBool() { return _GetAndVerifyType(ISXF_TRUE); }
    // out keeps a terminator after the last byte.
    void GetString(stringEx& out) { _GetBytes(ISXF_STRING, out, 1); }
    void GetBlob(byteEx& out) { _GetBytes(ISXF_BLOB, out, 0); }
    byteEx GetBlob() {
        byteEx out;
        GetBlob(out);
        return out;
    }
    // The length of a blob whose bytes the caller then takes from the input itself (0 for
    // void), charged to the bound as GetBlob charges it. Only over a buffer cursor, which tells
    // whether the bytes are all there: a blob read where it lies is never copied out.
    uint32_t GetBlobLength() {
        static_assert(kKnowsLeft, "only over an input that knows what it holds");
        if (!_GetAndVerifyType(ISXF_BLOB)) return 0;
        uint32_t n = _Get32();
        _CheckBound(n);
        if (_in->Left() < n) _RaiseShortInput(n, _in->Left());
        return n;
    }
    // Void raises isxfExp 1.
    uint32_t GetSize() {
        if (!_GetAndVerifyType(ISXF_SIZE)) _RaiseVoid(u"CISXFReader::GetSize - size can't be void");
        return _Get32();
    }
    // Void raises isxfExp 1.
    uint8_t GetSmallEnum() {
        if (!_GetAndVerifyType(ISXF_SMALL_ENUM))
            _RaiseVoid(u"CISXFReader::GetSmallEnum - small enumeration can't be void");
        _CheckBound(1);
        uint8_t b;
        _Take(&b, 1);
        return b;
    }

protected:
    // Takes the tag: true for the expected one, false for void. isxfExp 1 for any other.
    bool _GetAndVerifyType(uint8_t expected) {
        _CheckBound(1);
        uint8_t tag;
        _Take(&tag, 1);
        if (tag == expected) return true;
        if (tag != ISXF_VOID) _RaiseWrongType(expected, tag);
        return false;
    }

private:
    // A cursor over a buffer knows how much is left, so a length that cannot be there fails
    // before anything is reserved for it.
    static constexpr bool kKnowsLeft = requires(const In& in) {
        { in.Left() } -> std::convertible_to<uint32_t>;
    };
    // What a length from a stream may reserve before its bytes have come: a lying length
    // costs at most this, or twice what arrived.
    static constexpr uint32_t kFirstChunk = 64 * 1024;

    // Up to n bytes into dst; fewer only when the input has ended.
    uint32_t _ReadSome(uint8_t* dst, uint32_t n) {
        uint32_t got = 0;
        while (got < n) {
            uint32_t k = _in->Read(dst + got, n - got);
            if (k == 0) break;
            got += std::min(k, n - got); // never count more than was asked for
        }
        return got;
    }
    void _Take(void* dst, uint32_t n) {
        uint32_t got = _ReadSome(static_cast<uint8_t*>(dst), n);
        if (got < n) _RaiseShortInput(n, got);
    }
    uint32_t _Get32() {
        _CheckBound(4);
        uint8_t le[4];
        _Take(le, 4);
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | le[i];
        return v;
    }
    uint64_t _Get64() {
        _CheckBound(8);
        uint8_t le[8];
        _Take(le, 8);
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | le[i];
        return v;
    }

    // A byte string or blob into out (stringEx or byteEx; terminator 1 for a string's
    // terminator): the length is charged to the bound before anything is reserved. A failure
    // after the tag leaves out empty.
    template <class Buf>
    void _GetBytes(uint8_t tag, Buf& out, uint32_t terminator) {
        bool present = _GetAndVerifyType(tag);
        out.clear();
        if (!present) return;
        uint32_t n = _Get32();
        _CheckBound(n);
        if (n == 0) return;
        uint32_t room = n;
        if constexpr (kKnowsLeft) {
            if (_in->Left() < n) _RaiseShortInput(n, _in->Left());
        } else {
            room = std::min(n, kFirstChunk);
        }
        // Room grows with what has arrived, to exactly n once all of it is there.
        uint32_t got = 0;
        for (;;) {
            out.reserve(uint32_t(std::min<uint64_t>(uint64_t(room) + terminator, UINT32_MAX)));
            auto* data = reinterpret_cast<uint8_t*>(out.writable());
            got += _ReadSome(data + got, room - got);
            out.set_size(got);
            if (got < room) {
                out.clear();
                _RaiseShortInput(n, got);
            }
            if (got == n) return;
            room = uint32_t(std::min<uint64_t>(n, uint64_t(room) * 2));
        }
    }

    In* _in;
};

} // namespace Dunmere
