// LZ4 blobs: one raw LZ4 block followed by the plain size as a little-endian
// u32. Language-pack parts, the about-box logo and compression id 3 are
// stored this way.
#pragma once

#include "runtime/strings.h"

namespace Dunmere {

// Decodes the blob of n bytes at data into out. False for anything that is
// not a valid blob (too short, damaged block, wrong or impossible plain
// size); out is then empty. A block out shared with others is let go first,
// never written.
bool Lz4DecompByteEx(byteEx& out, const void* data, uint32_t n);

// The plain bytes of a blob, or an empty buffer when it is not valid.
byteEx UnpackLz4Blob(const void* data, uint32_t n);

} // namespace Dunmere
