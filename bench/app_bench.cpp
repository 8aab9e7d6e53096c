// Telling which release a game folder holds, as the application does at start: the volume of
// 13 releases (about 3 MB each) loaded from its file, its "patch" folder opened, the game's
// "starcraft.exe" hashed and matched against the releases' stored digests. Against what a user
// would do by hand: md5sum of the same file, run as a child process, its digest looked up
// among the 13 known ones. Like is compared with like: the detection in this process, and the
// same detection as a process of its own (this program run again), started as md5sum is.
#include "app/detect.h"

#include "tools/pack/packvolume.h"

#include "volume/crypvvol.h"

#include "system/dir.h"
#include "system/process.h"

#include "bench/peak_memory.h"

#include "runtime/strings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;
using Dunmere::Bench::PeakResidentMB;
using Dunmere::Bench::SetPeakCounters;

namespace {

namespace fs = std::filesystem;

// In the order the demo volume lists them; the game folder holds the last, the one found last.
const char* const kReleases[] = {"1.08b", "1.09", "1.10", "1.11b",  "1.12b",  "1.13d", "1.13e",
                                 "1.13f", "1.14", "1.15", "1.15.3", "1.16.0", "1.16.1"};
constexpr size_t kGameRelease = std::size(kReleases) - 1;

// The older releases call the Brood War data file "Install.exe", 1.15.3 and later
// "BroodWar.mpq".
bool HasDataFileMpq(size_t release) {
    return release >= 10;
}

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}

void WriteRandomFile(const fs::path& path, size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = random();
        for (int b = 0; b < 8; ++b)
            bytes[i + b] = char(word >> (8 * b));
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Hex(const byteEx& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < digest.size(); ++i) {
        text += kDigits[uint8_t(digest[i]) >> 4];
        text += kDigits[uint8_t(digest[i]) & 15];
    }
    return text;
}

// The packed volume, the game folder and the releases' digests as md5sum prints them; made
// once and removed at exit.
struct FIXTURE {
    fs::path root, volume, game, md5Out;
    std::vector<std::string> digests;

    FIXTURE() {
        root = fs::temp_directory_path() / ("app-bench-" + std::to_string(std::random_device()()));
        const fs::path tree = root / "tree";
        for (size_t r = 0; r < std::size(kReleases); ++r) {
            const fs::path folder = tree / "patch" / kReleases[r];
            fs::create_directories(folder);
            const uint64_t seed = uint64_t(r) << 8;
            WriteRandomFile(folder / "starcraft.exe", 1200 * 1024, seed + 1);
            WriteRandomFile(folder / "staredit.exe", 1000 * 1024, seed + 2);
            WriteRandomFile(folder / (HasDataFileMpq(r) ? "BroodWar.mpq" : "Install.exe"),
                            800 * 1024, seed + 3);
            digests.push_back(Hex(CalcFileMD5(W(folder / "starcraft.exe"))));
        }
        volume = root / "releases.cv";
        Tools::PackVolumeFile(W(tree), W(volume), Tools::PACK_OPTIONS{});
        game = root / "game";
        fs::create_directory(game);
        fs::copy_file(tree / "patch" / kReleases[kGameRelease] / "starcraft.exe",
                      game / "starcraft.exe");
        fs::remove_all(tree);
        md5Out = root / "md5sum.txt";
    }
    ~FIXTURE() { fs::remove_all(root); }
};

const FIXTURE& Fixture() {
    static FIXTURE fixture;
    return fixture;
}

std::string g_self; // this program, run again for the detection as a process

// The release the game program is, from the volume at volumePath.
wstringEx Detect(const wstringEx& volumePath, const wstringEx& program) {
    Crypto::CCrypVVol volume(volumePath, stringEx(), 0);
    CVVolHandle patch = volume.OpenDir(wstringEx::FromLiteral(kPatchFolder));
    return IdentifyVersion(*patch, CalcFileMD5(program));
}

void MountAndDetect(benchmark::State& state) {
    const wstringEx volumePath = W(Fixture().volume);
    const double setupPeak = PeakResidentMB();
    const wstringEx program = W(Fixture().game / "starcraft.exe");
    const wstringEx expected = W(kReleases[kGameRelease]);
    for (auto _ : state) {
        if (Detect(volumePath, program) != expected) {
            state.SkipWithError("wrong release");
            break;
        }
    }
    SetPeakCounters(state, setupPeak);
}

// In the process run again: prints the release of the game program.
int DetectChild(const char* volumePath, const char* program) {
    const wstringEx version = Detect(W(volumePath), W(program));
    std::string name; // release names are ASCII
    for (uint32_t i = 0; i < version.size(); ++i)
        name += char(version[i]);
    std::printf("%s\n", name.c_str());
    return 0;
}

// The command started as a child process through a shell that redirects its output to a file
// and becomes it (exec), since a started program shares our standard output; the first word
// of the file.
std::string RunForWord(const std::string& command) {
    const FIXTURE& f = Fixture();
    CProcess child;
    child.Create(W("sh -c \"exec " + command + " > '" + f.md5Out.string() + "'\""), wstringEx(),
                 {}, kNoPriorityClass, false, true);
    child.Wait();
    std::ifstream in(f.md5Out);
    std::string word;
    in >> word;
    return word;
}

// The detection as a program of its own, started as md5sum is.
void MountAndDetectProcess(benchmark::State& state) {
    const FIXTURE& f = Fixture();
    const std::string command = "'" + g_self + "' --detect-child '" + f.volume.string() + "' '" +
                                (f.game / "starcraft.exe").string() + "'";
    for (auto _ : state) {
        if (RunForWord(command) != kReleases[kGameRelease]) {
            state.SkipWithError("wrong release");
            break;
        }
    }
}

void Md5sumLookup(benchmark::State& state) {
    const FIXTURE& f = Fixture();
    const double setupPeak = PeakResidentMB();
    const std::string command = "md5sum '" + (f.game / "starcraft.exe").string() + "'";
    for (auto _ : state) {
        const std::string digest = RunForWord(command);
        size_t found = 0;
        while (found < f.digests.size() && f.digests[found] != digest)
            ++found;
        if (digest.empty()) {
            state.SkipWithError("md5sum is not installed");
            break;
        }
        if (found != kGameRelease) {
            state.SkipWithError("wrong release");
            break;
        }
    }
    SetPeakCounters(state, setupPeak);
}

} // namespace

BENCHMARK(MountAndDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MountAndDetectProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Md5sumLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return Bench::RunBenchmarksWithChild(argc, argv, "--detect-child", DetectChild, g_self);
}
