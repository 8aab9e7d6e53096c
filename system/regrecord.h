// The "FR" key record: how one key of the settings tree (system/fakereg.h) - its typed values,
// its time stamp and, recursively, its subkeys - is stored as bytes, and the operations that
// read and write such records over a byte buffer or a file stream.
//
// A record is the two mark bytes "FR" followed by ISXF items (system/isxf.h): the value count,
// the time stamp, each value as name, type and payload, the subkey count, and each subkey as
// name and a blob holding the subkey's own complete record. Tables are written in the
// case-insensitive order of their names. Names and texts are UTF-8 in the record, UTF-16 in
// memory.
//
// Failures raise regExp: 3 invalid mark, value type or nesting, 4 input failure while parsing,
// 5 output failure while compiling. Parsing writes straight into the key, so after a failure
// the key holds what was read before it. Nothing here locks: the settings tree holds the key's
// locks around every call.
#pragma once

#include "system/stream.h"

#include "runtime/strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Dunmere {

// Value types. The in-memory data of each: T_STRING and T_EXP_STR the text's UTF-16LE units
// without terminator (T_EXP_STR may hold unexpanded %NAME% references); T_BLOB the bytes;
// T_DWORD, T_QWORD, T_FLOAT8 4, 8, 8 little-endian bytes; T_STR_SET a packed list of texts
// (PackStrSet); T_BOOL one byte, 1 or 0. T_NONE has no data.
enum : uint32_t {
    T_NONE = 0,
    T_STRING,
    T_EXP_STR,
    T_BLOB,
    T_DWORD,
    T_QWORD,
    T_STR_SET,
    T_FLOAT8,
    T_BOOL
};
// The highest type a record can carry.
inline constexpr uint32_t kLastRegType = T_BOOL;

// A record nests its subkeys' records; a chain of at most this many records (the outermost
// included) is read or written, so neither side recurses without limit.
inline constexpr uint32_t kMaxRecordNesting = 256;

struct FR_KEY_NODE; // one key of the settings tree (system/fakereg.h)

// While one lives, a record parsed on the calling thread that gives a key two subkeys of the
// same name (names compare without regard to case) is refused with regExp 3, naming the key
// and both names, where otherwise the first is kept and the other dropped: for trees in which
// each name must reach the one key it was written for. Scopes nest.
class CRefuseRepeatedSubkeys {
public:
    CRefuseRepeatedSubkeys() noexcept;
    ~CRefuseRepeatedSubkeys();
    CRefuseRepeatedSubkeys(const CRefuseRepeatedSubkeys&) = delete;
    CRefuseRepeatedSubkeys& operator=(const CRefuseRepeatedSubkeys&) = delete;

private:
    bool _outer;
};

// The first sizeof(T) bytes of a value's data as a little-endian number. Only a raw write can
// make data shorter than its type needs; the bytes it lacks count as 0, so nobody reads past
// its end.
template <class T>
T RegDataNumber(const byteEx& data) noexcept {
    uint8_t bytes[sizeof(T)] = {};
    if (!data.empty()) std::memcpy(bytes, data.data(), std::min<size_t>(data.size(), sizeof(T)));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// "none", "string", ... "bool"; "unknown" for any other type.
const char16_t* RegTypeName(uint32_t type);

// --- packed lists of texts (the data of T_STR_SET) -------------------------------------------

// No texts: the empty buffer. Otherwise a uint32 count, then per text a uint32 length in
// UTF-16 units and those units, all little-endian.
byteEx PackStrSet(const std::vector<wstringEx>& texts);
// The texts of a packed list. Data shorter than its counts claim yields the texts it holds (a
// text cut off keeps the units present); nothing is read past the end.
std::vector<wstringEx> UnpackStrSet(const byteEx& packed);
// The record's form of a packed list: each text in UTF-8 followed by one 0 byte.
byteEx StrSetToUtf8(const byteEx& packed);
// Back from the record's form: the pieces between 0 bytes are the texts; a final empty piece
// (after the last 0) is no text.
byteEx StrSetFromUtf8(const byteEx& blob);

// --- reading ---------------------------------------------------------------------------------

// Reads one record into key, which the caller has emptied. bound is the bytes the record may
// take, the mark included: the bytes left in the input (the byte-buffer form never reads past
// the buffer's end, whatever bound says). Bytes after the record are not looked at.
void RegParse(CByteExReader& in, int64_t bound, FR_KEY_NODE& key);
void RegParse(TDataSource& in, int64_t bound, FR_KEY_NODE& key);
// The value count, time stamp and values; returns the bound left.
int64_t RegParseValues(CByteExReader& in, int64_t bound, FR_KEY_NODE& key);
int64_t RegParseValues(TDataSource& in, int64_t bound, FR_KEY_NODE& key);
// The subkey count and subkeys; returns the bound left.
int64_t RegParseSubkeys(CByteExReader& in, int64_t bound, FR_KEY_NODE& key);
int64_t RegParseSubkeys(TDataSource& in, int64_t bound, FR_KEY_NODE& key);

// --- writing ---------------------------------------------------------------------------------

// Writes key's record; bound limits the bytes after the mark. Every subkey is saved into a
// buffer on the way, which clears its changed flag and its remembered file.
void RegCompile(CByteExWriter& out, FR_KEY_NODE& key, int64_t bound);
void RegCompile(TDataSink& out, FR_KEY_NODE& key, int64_t bound);
// The value count, time stamp and values; returns the bound left.
int64_t RegCompileValues(CByteExWriter& out, FR_KEY_NODE& key, int64_t bound);
int64_t RegCompileValues(TDataSink& out, FR_KEY_NODE& key, int64_t bound);
// The subkey count and subkeys; returns the bound left.
int64_t RegCompileSubkeys(CByteExWriter& out, FR_KEY_NODE& key, int64_t bound);
int64_t RegCompileSubkeys(TDataSink& out, FR_KEY_NODE& key, int64_t bound);

} // namespace Dunmere
