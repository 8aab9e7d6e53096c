// Command-line texts as they arrive from shortcuts and the process command line.
#include "runtime/cmdline.h"

#include <cstddef>
#include <cstdint>

using namespace Dunmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool expand = data[0] & 1;
    wstringEx text(reinterpret_cast<const char16_t*>(data + 1), uint32_t((size - 1) / 2));
    CCmdLine line(text, expand, u"-/"_wx, u":="_wx, data[0] >> 6);
    for (const CCmdOption& option : line.Options()) line.FindOption(option.name, 1);
    line.GetFirstArg();
    return 0;
}
