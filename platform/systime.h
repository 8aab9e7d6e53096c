// The system clock and the local time zone.
//
// Times come in the Windows file-time form: 100-nanosecond ticks since 1601-01-01 00:00 UTC,
// split into two 32-bit halves.
#pragma once

#include <cstdint>

namespace Dunmere::Platform {

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// The current time of the real-time clock.
void GetSystemTimeAsFileTime(FILETIME& now) noexcept;

// Minutes to add to the local standard time to get UTC (-330 in India, 300 in New York), read
// from the TZ variable or the system's zone each time it is asked. Daylight saving is never
// applied.
int32_t GetTimeZoneBias() noexcept;

} // namespace Dunmere::Platform
