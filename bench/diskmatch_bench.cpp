// What a switch costs to find that the game folder already holds a file: one file of 32 MiB
// (one part text, three parts random, as a game's archives and programs are), packed in one
// 32 MiB block and in the packer's 512 KiB blocks, compared with the same bytes on the disk as
// a switch compares the files it may leave (CDiskMatches, on the threads the machine gives).
// Against what a user would run instead: "unzip -p" of a zip (-6) of the file piped into
// "cmp -" of the disk file, which also decodes and compares once.
//
// Each run is a process of its own (this program run again, or the tools under a shell), since
// the peak resident memory only grows: the counters give its peak (MB) and its processor time
// (user + system, s), from /usr/bin/time for the tools and from the process itself for the
// comparison; the wall time is the benchmark's. The page cache is warm for every side.
#include "tools/pack/packvolume.h"

#include "volume/crypvvol.h"
#include "volume/diskmatch.h"

#include "system/dir.h"

#include "runtime/strings.h"

#include "platform/osinfo.h"
#include "platform/tests/fixture_helpers.h"

#include "bench/content.h"
#include "bench/peak_memory.h"
#include "bench/shell.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Dunmere;

namespace {

namespace fs = std::filesystem;
using Bench::HasTool;
using Bench::Quoted;
using Bench::Run;

constexpr size_t kFileSize = size_t(32) << 20;
constexpr char kFileName[] = "StarDat.mpq";

std::string g_self;

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}

// The file in a folder, the folder packed with one block and with the packer's blocks, and the
// zip; removed at exit.
struct FIXTURE {
    fs::path root, folder, oneBlock, smallBlocks, zip;

    FIXTURE() {
        root = Testing::MakeTempFolder("diskmatch-bench");
        folder = root / "game";
        Bench::WriteBytes(folder / kFileName, Bench::TextLike(kFileSize / 4, 1) +
                                                  Bench::Random(kFileSize - kFileSize / 4, 2));
        oneBlock = root / "one-block.cv";
        smallBlocks = root / "small-blocks.cv";
        Tools::PackVolumeFile(W(folder), W(oneBlock), Tools::PACK_OPTIONS{uint32_t(kFileSize)});
        Tools::PackVolumeFile(W(folder), W(smallBlocks), Tools::PACK_OPTIONS{});
        zip = root / "game.zip";
        if (HasTool("zip")) Run("cd " + Quoted(folder) + " && zip -q -6 " + Quoted(zip) + " " + kFileName);
    }
    ~FIXTURE() { fs::remove_all(root); }
};

FIXTURE& Fixture() {
    static FIXTURE fixture;
    return fixture;
}

// The processor time of the whole process, all its threads.
double CpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// In the process run again: the volume loaded, its file compared with the folder's; prints the
// answer, the peak resident MB and the processor seconds.
int MatchChild(const char* volumePath, const char* folder) {
    Crypto::CCrypVVol volume(W(volumePath), stringEx(), int64_t(0));
    const wstringEx name = W(kFileName);
    const CDiskMatches matches({{&volume, name, W(fs::path(folder) / kFileName)}});
    std::printf("%d %.2f %.3f %u\n", matches.Matches(0) ? 1 : 0, Bench::PeakResidentMB(),
                CpuSeconds(), matches.GetThreadsUsed());
    return 0;
}

void Match(benchmark::State& state, const fs::path& volume) {
    const fs::path report = Fixture().root / "match.txt";
    int same = 0;
    double peak = 0, cpu = 0;
    unsigned threads = 0;
    for (auto _ : state) {
        if (Run(Quoted(g_self) + " --match-child " + Quoted(volume) + " " +
                Quoted(Fixture().folder) + " > " + Quoted(report)) != 0) {
            state.SkipWithError("the measured run failed");
            return;
        }
        std::ifstream(report) >> same >> peak >> cpu >> threads;
    }
    if (same != 1) state.SkipWithError("the volume's file did not match the folder's");
    state.counters["peak_rss_MB"] = peak;
    state.counters["cpu_s"] = cpu;
    state.counters["threads"] = threads;
}

void MatchOneBlock(benchmark::State& state) {
    Match(state, Fixture().oneBlock);
}

void MatchSmallBlocks(benchmark::State& state) {
    Match(state, Fixture().smallBlocks);
}

void UnzipCmp(benchmark::State& state) {
    if (!HasTool("unzip") || !fs::exists(Fixture().zip) || !fs::exists("/usr/bin/time")) {
        state.SkipWithError("zip, unzip or /usr/bin/time missing: no comparison");
        return;
    }
    const fs::path report = Fixture().root / "time.txt";
    double peakKiB = 0, user = 0, system = 0;
    for (auto _ : state) {
        if (Run("/usr/bin/time -f '%M %U %S' -o " + Quoted(report) + " sh -c \"unzip -p " +
                Quoted(Fixture().zip) + " " + kFileName + " | cmp -s - " +
                Quoted(Fixture().folder / kFileName) + "\"") != 0) {
            state.SkipWithError("the files differ or the run failed");
            return;
        }
        std::ifstream(report) >> peakKiB >> user >> system;
    }
    state.counters["peak_rss_MB"] = peakKiB / 1024;
    state.counters["cpu_s"] = user + system;
}

} // namespace

BENCHMARK(MatchOneBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MatchSmallBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(UnzipCmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    return Bench::RunBenchmarksWithChild(argc, argv, "--match-child", MatchChild, g_self);
}
