#include "runtime/lz4blob.h"

#include <climits>
#include <lz4.h>

namespace Dunmere {

namespace {

// One LZ4 sequence turns at most 255 output bytes out of each input byte
// (a run of 255-valued length bytes), so a block of n bytes cannot decode to
// more than 255 * n. A trailer claiming more is damage, refused before any
// memory is reserved for it.
constexpr uint64_t kMaxExpansion = 255;

uint32_t _ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool Lz4DecompByteEx(byteEx& out, const void* data, uint32_t n) {
    out.clear();
    if (!data || n < 4) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t blockSize = n - 4;
    uint32_t plainSize = _ReadLe32(bytes + blockSize);
    if (plainSize == 0) return true;
    if (plainSize > kMaxExpansion * blockSize) return false;
    // The decoder counts in int; a block or result beyond that is no LZ4 block.
    if (blockSize > uint32_t(INT_MAX) || plainSize > uint32_t(INT_MAX)) return false;

    out.reserve(plainSize);
    int got = LZ4_decompress_safe(reinterpret_cast<const char*>(bytes),
                                  reinterpret_cast<char*>(out.writable()), int(blockSize),
                                  int(plainSize));
    if (got < 0 || uint32_t(got) != plainSize) return false;
    out.set_size(plainSize);
    return true;
}

byteEx UnpackLz4Blob(const void* data, uint32_t n) {
    byteEx out;
    Lz4DecompByteEx(out, data, n);
    return out;
}

} // namespace Dunmere
