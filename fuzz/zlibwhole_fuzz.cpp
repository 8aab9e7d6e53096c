// zlib's inflater (CCompAlgm::ExtractWhole) against the library's (Extract) on the same unit
// and bound: both give the same bytes, or both the same failure, code and message. Each side
// keeps one wrapper over all inputs, as a volume's file keeps its decompressor from block to
// block, so a unit that failed must leave nothing behind for the next.
//
// Input: 4 bytes of the plain bound (little-endian, at most kMostPlain), 1 byte of options (bit
// 0: the unit's header check bits are made good first, so that a mutated window field or
// method reaches the decoders instead of failing the check), then the unit. Seeds:
// zlibwhole_seeds <folder> writes units of every deflate level, flush mode and window size,
// and units of the packer's window whose header declares a smaller one.
#include "volume/crypto/algmid.h"
#include "volume/crypto/compress.h"

#include "runtime/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

// zlib's side reserves the whole bound before it decodes.
constexpr uint32_t kMostPlain = 4u << 20;

struct OUTCOME {
    bool failed = false;
    int32_t code = 0;
    std::u16string text; // the bytes, or the failure's message
    bool operator==(const OUTCOME&) const = default;
};

template <class F>
OUTCOME Run(F&& extract) {
    byteEx out;
    try {
        extract(out);
        return {false, 0, std::u16string(out.data(), out.data() + out.size())};
    } catch (const crcompExp& e) {
        const wstringEx& message = e.GetMessage();
        return {true, e.GetCode(), std::u16string(message.data(), message.size())};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static CCompAlgm whole(kCompZlib);
    static CCompAlgm library(kCompZlib);
    const uint32_t maxPlain =
        (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
         uint32_t(data[3]) << 24) %
        (kMostPlain + 1);
    std::vector<uint8_t> bytes(data + 5, data + size);
    if ((data[4] & 1) && bytes.size() >= 2) {
        bytes[1] = uint8_t(bytes[1] & 0xE0);
        bytes[1] = uint8_t(bytes[1] + (31 - (uint32_t(bytes[0]) << 8 | bytes[1]) % 31) % 31);
    }
    const uint8_t* unit = bytes.data();
    const uint32_t length = uint32_t(bytes.size());
    const OUTCOME a = Run([&](byteEx& out) { whole.ExtractWhole(out, unit, length, maxPlain); });
    const OUTCOME b = Run([&](byteEx& out) { library.Extract(out, unit, length, maxPlain); });
    if (!(a == b)) std::abort();
    return 0;
}
