#include "platform/systime.h"

#include <ctime>

namespace Dunmere::Platform {

namespace {
// 1601-01-01 to 1970-01-01 in ticks.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
} // namespace

void GetSystemTimeAsFileTime(FILETIME& now) noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec is never negative, so a time before 1970 comes out right as well; unsigned
    // arithmetic keeps the bits of a clock set before 1601.
    uint64_t ticks =
        uint64_t(int64_t(ts.tv_sec)) * 10000000u + uint64_t(ts.tv_nsec / 100) + kUnixEpochTicks;
    now.dwLowDateTime = uint32_t(ticks);
    now.dwHighDateTime = uint32_t(ticks >> 32);
}

int32_t GetTimeZoneBias() noexcept {
    // timezone is the standard (not daylight) offset in seconds west of UTC, exactly what the
    // bias counts in minutes.
    tzset();
    return int32_t(timezone / 60);
}

} // namespace Dunmere::Platform
