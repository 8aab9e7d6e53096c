// Time stamps: microseconds since 1970 UTC, file times and the cached local zone offset.
#include "runtime/timestamp.h"

#include <atomic>
#include <limits>

namespace Dunmere {

namespace {

constexpr int64_t kTicksPerMicrosecond = 10;
constexpr int64_t kMicrosecondsPerMinute = 60000000;
constexpr int32_t kBiasUnread = std::numeric_limits<int32_t>::max();

// Constant-initialized, so it holds "unread" before any static initializer can ask.
std::atomic<int32_t> g_localBias{kBiasUnread};

int64_t ZoneMicroseconds(int16_t zone) noexcept {
    if (zone == kLocalZone) zone = int16_t(GetLocalTimeBias());
    return zone * kMicrosecondsPerMinute;
}

} // namespace

int32_t GetLocalTimeBias() noexcept {
    // Two threads may both read the system here; they store the same value.
    if (g_localBias.load(std::memory_order_acquire) == kBiasUnread)
        g_localBias.exchange(-Platform::GetTimeZoneBias(), std::memory_order_acq_rel);
    return g_localBias.load(std::memory_order_acquire);
}

CTimeStamp CTimeStamp::Now() noexcept {
    FILETIME now;
    Platform::GetSystemTimeAsFileTime(now);
    return FromFileTime(&now, 0);
}

CTimeStamp CTimeStamp::FromFileTime(const FILETIME* ft, int16_t zone) noexcept {
    // Ticks are signed; none of this can overflow, as a tick count divided by ten leaves room
    // for the epoch and any zone.
    int64_t ticks = int64_t(uint64_t(ft->dwHighDateTime) << 32 | ft->dwLowDateTime);
    return CTimeStamp(ticks / kTicksPerMicrosecond - kFileTimeEpochOffset - ZoneMicroseconds(zone));
}

void CTimeStamp::ToFileTime(FILETIME& ft, int16_t zone) const noexcept {
    // A time stamp reaches about ten times further than a file time: past that, the nearest
    // file time rather than one wrapped around into another era.
    int64_t sinceEpoch = 0;
    int64_t ticks = 0;
    if (__builtin_add_overflow(_us, ZoneMicroseconds(zone) + kFileTimeEpochOffset, &sinceEpoch) ||
        __builtin_mul_overflow(sinceEpoch, kTicksPerMicrosecond, &ticks))
        ticks = _us < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    ft.dwLowDateTime = uint32_t(uint64_t(ticks));
    ft.dwHighDateTime = uint32_t(uint64_t(ticks) >> 32);
}

} // namespace Dunmere
