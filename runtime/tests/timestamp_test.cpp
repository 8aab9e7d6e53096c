#include "runtime/timestamp.h"

#include "runtime/sysinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

using namespace Dunmere;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

FILETIME Ticks(int64_t ticks) {
    return {uint32_t(uint64_t(ticks)), uint32_t(uint64_t(ticks) >> 32)};
}

int64_t TicksOf(const FILETIME& ft) {
    return int64_t(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

int64_t FromTicks(int64_t ticks, int16_t zone = 0) {
    FILETIME ft = Ticks(ticks);
    return CTimeStamp::FromFileTime(&ft, zone).Microseconds();
}

int64_t ToTicks(int64_t us, int16_t zone = 0) {
    FILETIME ft{0xDEADBEEF, 0xDEADBEEF};
    CTimeStamp(us).ToFileTime(ft, zone);
    return TicksOf(ft);
}

// File times and time stamps that convert into each other exactly, in UTC.
struct EXACT_CASE {
    int64_t ticks;
    int64_t us;
};
constexpr EXACT_CASE kExact[] = {
    {116444736000000000, 0},                   // 1970-01-01
    {116444736000000010, 1},                   // one microsecond later
    {116444735999999990, -1},                  // one microsecond earlier
    {0, -kFileTimeEpochOffset},                // 1601-01-01
    {125911584000000000, 946684800000000},     // 2000-01-01
    {2650467743990000000, 253402300799000000}, // 9999-12-31 23:59:59
    {-10, -kFileTimeEpochOffset - 1},          // before 1601: a negative tick count
    {-1000000000000000000, -111644473600000000},
    {9223372036854775800, 910692730085477580},   // the last microsecond a file time holds
    {-9223372036854775800, -933981677285477580}, // and the first
};

} // namespace

TEST(TimeStamp, ExactConversionsBothWays) {
    for (const auto& c : kExact) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(FromTicks(c.ticks), c.us);
        EXPECT_EQ(ToTicks(c.us), c.ticks);
    }
}

TEST(TimeStamp, TicksBelowAMicrosecondAreCutTowardsZero) {
    struct {
        int64_t ticks;
        int64_t us;
    } cases[] = {
        {116444736000000002, 0},
        {116444736000000019, 1},
        {-15, -kFileTimeEpochOffset - 1},
        {-1, -kFileTimeEpochOffset}, // the file time 0xFFFFFFFFFFFFFFFF
        {kMax, 922337203685477580 - kFileTimeEpochOffset},
        {kMin, -922337203685477580 - kFileTimeEpochOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(FromTicks(c.ticks), c.us);
    }
}

TEST(TimeStamp, TimesNoFileTimeHoldsGiveTheNearestOne) {
    struct {
        int64_t us;
        int16_t zone;
        int64_t ticks;
    } cases[] = {
        {910692730085477581, 0, kMax}, // one past the last that fits
        {kMax, 0, kMax},
        {kMax, -32767, kMax},
        {-933981677285477581, 0, kMin},
        {kMin, 0, kMin},
        {kMin, 32767, kMin},
        {910692730085477580 - 60000000, 1, 9223372036854775800}, // fits only through the zone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(ToTicks(c.us, c.zone), c.ticks);
    }
}

TEST(TimeStamp, ZoneOffsetsShiftByWholeMinutes) {
    // A file time in zone z (minutes east) is z minutes ahead of UTC.
    const int16_t zones[] = {60, -60, 330, -300, 840, 32767, -32767};
    const int64_t bases[] = {116444736000000000, 125911584000000000, 0, -10};
    for (int16_t zone : zones) {
        for (int64_t ticks : bases) {
            SCOPED_TRACE(testing::Message() << "zone " << zone << " ticks " << ticks);
            int64_t us = FromTicks(ticks, zone);
            EXPECT_EQ(us, FromTicks(ticks) - zone * int64_t(60000000));
            EXPECT_EQ(ToTicks(us, zone), ticks);
            EXPECT_EQ(ToTicks(FromTicks(ticks), zone), ticks + zone * int64_t(600000000));
        }
    }
    EXPECT_EQ(FromTicks(116444736000000000, 60), -3600000000);
    EXPECT_EQ(ToTicks(0, 60), 116444736000000000 + 36000000000);
}

TEST(TimeStamp, NowReadsTheRealTimeClock) {
    using namespace std::chrono;
    auto clock = [] {
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    int64_t before = clock();
    int64_t now = CTimeStamp::Now().Microseconds();
    int64_t after = clock();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(TimeStamp, ComparesByTime) {
    EXPECT_LT(CTimeStamp(-1), CTimeStamp());
    EXPECT_EQ(CTimeStamp(5), CTimeStamp(5));
    EXPECT_GT(CTimeStamp(kMax), CTimeStamp(kMax - 1));
}

// The local zone: these run in every environment, and again once per zone of the CTest
// variants (runtime/CMakeLists.txt), each in a fresh process, as the offset is read once.
TEST(TimeZone, LocalZoneConvertsWithTheLocalBias) {
    int16_t bias = int16_t(GetLocalTimeBias());
    for (int64_t ticks : {int64_t(116444736000000000), int64_t(133000000000000000)}) {
        FILETIME ft = Ticks(ticks);
        EXPECT_EQ(CTimeStamp::FromFileTime(&ft, kLocalZone), CTimeStamp::FromFileTime(&ft, bias));
        EXPECT_EQ(ToTicks(FromTicks(ticks, kLocalZone), kLocalZone), ticks);
        EXPECT_EQ(ToTicks(0, kLocalZone), ToTicks(0, bias));
    }
}

TEST(TimeZone, StandardBiasOfTheVariantIsReadOnce) {
    // The variants set TZ and the standard offset it means, in minutes east of UTC.
    stringEx expected = GetEnvVar("DUNMERE_TEST_TZ_BIAS"_sx);
    if (expected.empty()) GTEST_SKIP() << "not a time-zone variant";
    int32_t bias = std::atoi(expected.c_str());
    EXPECT_EQ(GetLocalTimeBias(), bias);

    // Another zone later in the run is not seen.
    stringEx zone = GetEnvVar("TZ"_sx);
    ASSERT_EQ(setenv("TZ", "XYZ-9:45", 1), 0);
    EXPECT_EQ(GetLocalTimeBias(), bias);
    setenv("TZ", zone.c_str(), 1);
}
