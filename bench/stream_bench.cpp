// Reading a 64 MB file through the buffered source over a system file, against the C
// library's buffered reads, with small and large requests.
#include "system/stream.h"
#include "system/sysfile.h"

#include "runtime/strings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;

namespace {

namespace fs = std::filesystem;

// 64 MiB (67,108,864 bytes). The writer below puts it down as 64 copies of a 1 MiB block, so the
// size divides exactly.
constexpr uint32_t kFileSize = 64 << 20;
constexpr uint32_t kStreamBuffer = 64 << 10;

// The file every case reads, written once and removed at exit.
struct TEST_FILE {
    fs::path path;
    TEST_FILE() {
        path =
            fs::temp_directory_path() / ("stream-bench-" + std::to_string(std::random_device()()));
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 31);
        FILE* f = std::fopen(path.c_str(), "wb");
        for (uint32_t i = 0; i < kFileSize / block.size(); ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    ~TEST_FILE() { fs::remove(path); }
};

// The file is written on the first call, which each case makes before its timed loop, so the
// writing is never timed. The static's destructor removes the file at exit.
const TEST_FILE& File() {
    static TEST_FILE file;
    return file;
}

// Only the last pass's total is checked. The rate counts one whole file per iteration; for
// example, 3 iterations give 201,326,592 bytes.
void Finish(benchmark::State& state, uint64_t total) {
    if (total != kFileSize) state.SkipWithError("short read");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

void BufferedSource(benchmark::State& state) {
    uint32_t request = uint32_t(state.range(0));
    std::vector<uint8_t> out(request);
    CSysFile file(wstringEx(File().path.u16string().c_str()), GENERIC_READ, OPEN_EXISTING,
                  FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    uint64_t total = 0;
    for (auto _ : state) {
        // The source is made anew on each pass, so its buffer starts empty. SeekBegin(0) then
        // rewinds the one file that every pass shares.
        CBufferedSeekableSource<CSysFile> source(file, kStreamBuffer);
        source.SeekBegin(0);
        total = 0;
        // A read of 0 bytes ends the pass at the end of the file.
        for (uint32_t got; (got = source.Read(out.data(), request)) > 0;)
            total += got;
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, total);
}

void CRead(benchmark::State& state) {
    size_t request = size_t(state.range(0));
    std::vector<uint8_t> out(request);
    FILE* f = std::fopen(File().path.c_str(), "rb");
    uint64_t total = 0;
    for (auto _ : state) {
        // rewind also clears the end-of-file flag left by the previous pass; without that, every
        // later fread would return 0.
        std::rewind(f);
        total = 0;
        for (size_t got; (got = std::fread(out.data(), 1, request, f)) > 0;)
            total += got;
        benchmark::DoNotOptimize(out.data());
    }
    std::fclose(f);
    Finish(state, total);
}

} // namespace

// Requests of 4 KiB, smaller than the 64 KiB buffer, and of 1 MiB, larger than it.
BENCHMARK(BufferedSource)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(CRead)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
