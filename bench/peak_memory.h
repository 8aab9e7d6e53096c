// The peak resident memory of a benchmark's process, as counters beside its timings. The peak
// only grows, so a number taken after a set-up carries the set-up's own peak with it.
#pragma once

#include "platform/osinfo.h"

#include <benchmark/benchmark.h>

namespace Dunmere::Bench {

inline double PeakResidentMB() {
    return double(Platform::GetPeakResidentBytes()) / (1 << 20);
}

// The whole process's peak, with the set-up's own peak beside it so that what the measured
// work adds can be read off.
inline void SetPeakCounters(benchmark::State& state, double setupPeak) {
    state.counters["setup_peak_rss_MB"] = setupPeak;
    state.counters["peak_rss_MB"] = PeakResidentMB();
}

} // namespace Dunmere::Bench
