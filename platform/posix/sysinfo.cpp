/*
 * Counts the online processors, reporting 1 when sysconf fails or reports fewer.
 */
#include "platform/sysinfo.h"

#include <unistd.h>

namespace Dunmere::Platform {

uint32_t GetProcessorCount() noexcept {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 1 ? uint32_t(n) : 1;
}

} // namespace Dunmere::Platform
