// "FR" key records, as the settings file and the volume table store them: parsed into a fresh
// tree. A record that parses must compile, and its compiled form must read back to itself.
#include "system/fakereg.h"

#include "runtime/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Dunmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    byteEx record(data, uint32_t(size));
    CFakeRegistry tree;
    try {
        tree.Load(record);
    } catch (const regExp&) {
        return 0; // damaged input is refused; anything else escapes and ends the run
    }
    byteEx once, twice;
    tree.Save(once);
    CFakeRegistry(once).Save(twice);
    if (once.size() != twice.size() || std::memcmp(once.data(), twice.data(), once.size()) != 0)
        std::abort();
    return 0;
}
