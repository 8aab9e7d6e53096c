// LZ4 blobs with their size trailer, as language packs and volumes store them.
#include "runtime/lz4blob.h"

#include <cstddef>
#include <cstdint>

using namespace Dunmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    byteEx out;
    Lz4DecompByteEx(out, data, uint32_t(size));
    return 0;
}
