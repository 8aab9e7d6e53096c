// The peak resident memory of a benchmark's process, as counters beside its timings. The peak
// only grows, so a number taken after a set-up carries the set-up's own peak with it.
#pragma once

#include "platform/osinfo.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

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

// The main of a benchmark that measures a peak in a process of its own: the program runs itself
// again as "<self> <childFlag> <a> <b>", which calls child(a, b) alone, so that no benchmark's
// memory adds to that peak. self is set to the program's absolute path first.
inline int RunBenchmarksWithChild(int argc, char** argv, const char* childFlag,
                                  int (*child)(const char*, const char*), std::string& self) {
    if (argc == 4 && std::string(argv[1]) == childFlag) return child(argv[2], argv[3]);
    self = std::filesystem::absolute(argv[0]).string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace Dunmere::Bench
