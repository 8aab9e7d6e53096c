// Wine registry files as they are found in a prefix, which any program may have written.
#include "platform/winregfile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Dunmere::Platform;

namespace {

// Walks the tree without recursion, touching every value, as a reader of the hive would; the
// keys and bytes of the values seen.
size_t Visit(const REG_FILE& file) {
    std::vector<const REG_FILE_KEY*> pending{&file.root};
    size_t bytes = 0;
    while (!pending.empty()) {
        const REG_FILE_KEY* key = pending.back();
        pending.pop_back();
        for (const auto& [folded, value] : key->values) {
            bytes += value.data.size();
            if (key->FindValue(value.name) != &value) __builtin_trap();
        }
        for (const auto& [folded, subkey] : key->subkeys) pending.push_back(subkey.get());
        ++bytes;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Most inputs would stop at the header; give every input one.
    static constexpr std::string_view kHeader = "WINE REGISTRY Version 2\n";
    std::string text(kHeader);
    text.append(reinterpret_cast<const char*>(data), size);
    REG_FILE file;
    ParseRegFile(text, file);
    const size_t seen = Visit(file);
    // Read piece by piece, in pieces of a size the input chooses, the file is the same.
    const size_t piece = size > 0 ? size_t(data[0] % 13) + 1 : 1;
    size_t at = 0;
    const RegFileReader read = [&](char* buffer, size_t n) {
        const size_t k = std::min({n, piece, text.size() - at});
        text.copy(buffer, k, at);
        at += k;
        return k;
    };
    REG_FILE pieces;
    ParseRegFile(read, pieces);
    if (Visit(pieces) != seen || pieces.win64 != file.win64) __builtin_trap();
    REG_FILE raw;
    ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), raw);
    return 0;
}
