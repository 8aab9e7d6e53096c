// CTimeStamp, the library's one representation of a point in time (file times, the times in
// settings records and volumes, log records), its conversions to and from Windows file times,
// and the local zone offset.
#pragma once

#include "platform/systime.h"

#include <compare>
#include <cstdint>

namespace Dunmere {

// 100-nanosecond ticks since 1601-01-01 00:00 UTC, in two 32-bit halves.
using Platform::FILETIME;

// Microseconds from 1601-01-01 00:00 UTC, the file-time epoch, to 1970-01-01 00:00 UTC.
inline constexpr int64_t kFileTimeEpochOffset = 11644473600000000;
// A zone offset that stands for the machine's local zone.
inline constexpr int16_t kLocalZone = -32768;

class CTimeStamp {
public:
    constexpr CTimeStamp() noexcept = default;
    constexpr explicit CTimeStamp(int64_t microseconds) noexcept
        : _us(microseconds) {}

    // Microseconds since 1970-01-01 00:00 UTC, negative before it.
    constexpr int64_t Microseconds() const noexcept { return _us; }
    friend constexpr auto operator<=>(const CTimeStamp&, const CTimeStamp&) noexcept = default;

    static CTimeStamp Now() noexcept;

    // Zone offsets are minutes east of UTC: 0 for a file time in UTC, kLocalZone for the
    // local zone (GetLocalTimeBias).
    // The file time read as wall-clock time in that zone; ticks below a microsecond are cut
    // off (towards zero).
    static CTimeStamp FromFileTime(const FILETIME* ft, int16_t zone) noexcept;
    // This time as wall-clock time in that zone. A time that no file time can hold gives the
    // nearest one that can (the largest or the smallest signed tick count).
    void ToFileTime(FILETIME& ft, int16_t zone) const noexcept;

private:
    int64_t _us = 0;
};

// The local zone's standard offset in minutes east of UTC, read from the system on first use
// and kept for the life of the process: later changes of the zone are not seen, and daylight
// saving is never applied.
int32_t GetLocalTimeBias() noexcept;

} // namespace Dunmere
