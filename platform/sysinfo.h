// Facts about the machine the process runs on.
#pragma once

#include <cstdint>

namespace Dunmere::Platform {

// Logical processors online; at least 1.
uint32_t GetProcessorCount() noexcept;

} // namespace Dunmere::Platform
