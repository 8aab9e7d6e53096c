// The bounded formatter against the C library's snprintf on the same directives, and the wide
// formatter on their UTF-16 equivalents.
#include "runtime/format.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr uint32_t kLimit = 256;

int32_t Narrow(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t const n = Dunmere::FormatText(out, kLimit, format, args);
    va_end(args);
    return n;
}

int32_t Wide(char16_t* out, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t const n = Dunmere::FormatText(out, kLimit, format, args);
    va_end(args);
    return n;
}

void BM_FormatTextNarrow(benchmark::State& state) {
    char out[kLimit + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Narrow(out, "%s=%d (%08X)", "volume.block", -123456, 0xBEEFu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatTextNarrow);

void BM_SnprintfNarrow(benchmark::State& state) {
    char out[kLimit + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::snprintf(out, sizeof out, "%s=%d (%08X)", "volume.block", -123456, 0xBEEFu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfNarrow);

void BM_FormatTextWide(benchmark::State& state) {
    char16_t out[kLimit + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wide(out, u"%s=%d (%08X)", u"volume.block", -123456, 0xBEEFu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatTextWide);

// A wide message with a narrow argument, as error texts built from C library strings are.
void BM_FormatTextWideNarrowArgument(benchmark::State& state) {
    char16_t out[kLimit + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wide(out, u"Cannot open \"%hs\": %s (%d)",
                                      "/home/player/StarCraft/install.ex_",
                                      u"No such file or directory", 2));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatTextWideNarrowArgument);

void BM_FormatTextNarrowIntegers(benchmark::State& state) {
    char out[kLimit + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Narrow(out, "%u.%u.%u.%04u %lld %#llx %p", 1u, 16u, 3u, 802u,
                                        -9876543210LL, 0xFEEDFACEULL, static_cast<void*>(out)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatTextNarrowIntegers);

void BM_SnprintfNarrowIntegers(benchmark::State& state) {
    char out[kLimit + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%u.%u.%u.%04u %lld %#llx %p", 1u,
                                               16u, 3u, 802u, -9876543210LL, 0xFEEDFACEULL,
                                               static_cast<void*>(out)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfNarrowIntegers);

} // namespace
