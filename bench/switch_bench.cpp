// The whole switch of a 64 MB release, as the main window runs it: the running games looked
// for (none runs), the release written over a game folder that holds another release, the
// rename rule applied and the game started. Against what a user would do by hand with the
// same files: unzip -o of a zip (-6) and rsync -a of an extracted tree, each into the same
// folder, then the game started the same way. Beside them the switch from a volume stored
// without compression, which shows what the decompression costs.
//
// The release is mostly incompressible, as a game's archives and programs are, with some text;
// the volume is appended to a program file and mounted once, as the application does at start.
// The game is a Windows program, started through Wine: WINE names /bin/true as the launcher, so
// that the start costs a process and no more, for all three.
//
// Page cache: warm for the sources (volume, zip and tree are written in the set-up and read by
// every run); before each run the game folder is made anew with the other release and synced,
// outside the timing; the run's writes stay in the page cache, unflushed, for all three (the
// switch does not flush). Every run writes the same bytes, checked after the timed runs.
//
// Peak resident memory: each of the three once in a process of its own, measured by
// /usr/bin/time (the kernel's peak of the process and the children it waited for); the switch
// in this program run again, which reports its own peak as well.
#include "app/detect.h"
#include "app/switcher.h"

#include "tools/pack/packvolume.h"

#include "volume/crypto/algmid.h"
#include "volume/vvoltail.h"

#include "system/dir.h"

#include "runtime/strings.h"

#include "platform/tests/fixture_helpers.h"

#include "bench/peak_memory.h"

#include "bench/content.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>

using namespace Dunmere;

namespace {

using Bench::Random;
using Bench::TextLike;
using Bench::WriteBytes;

namespace fs = std::filesystem;

constexpr char kRelease[] = "1.16.1";
constexpr char kOtherRelease[] = "1.16.0";

std::string g_self; // this program, run again for the peak of a switch

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

int Run(const std::string& command) {
    return std::system(command.c_str());
}

bool HasTool(const char* name) {
    return Run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One file of a release: its name, its size in KiB and how much of it is text (per cent).
struct RELEASE_FILE {
    const char* name;
    size_t kib;
    int textPercent;
};

// The archives and maps incompressible, the programs partly text-like (tables and strings), the
// notes text. The game's program starts "MZ", as a Windows program does.
const RELEASE_FILE kReleaseFiles[] = {
    {"BroodWar.mpq", 30 * 1024, 0},
    {"patch_rt.mpq", 16 * 1024, 0},
    {"StarDat.mpq", 8 * 1024, 0},
    {"starcraft.exe", 1216, 40},
    {"storm.dll", 480, 40},
    {"battle.snp", 1056, 40},
    {"standard.snp", 224, 40},
    {"local.dll", 96, 40},
    {"smackw32.dll", 96, 30},
    {"diabdlg.dll", 32, 60},
    {"Maps/(2)Lost Temple.scm", 64, 0},
    {"Maps/(4)Big Game Hunters.scm", 256, 0},
    {"Maps/(8)Python.scm", 192, 0},
    {"patch.txt", 160, 100},
    {"readme.txt", 64, 100},
    {"License.html", 32, 100},
};

size_t FillerKiB() {
    size_t kib = 0;
    for (const RELEASE_FILE& file : kReleaseFiles)
        kib += file.kib;
    return 64 * 1024 - kib;
}

// A release's files under folder; the seed makes releases differ in content and, by a few
// bytes, in size. The manual brings the release to 64 MiB: about 12% of it is text.
void WriteRelease(const fs::path& folder, uint32_t seed) {
    uint32_t n = seed;
    for (const RELEASE_FILE& file : kReleaseFiles) {
        const size_t size = file.kib * 1024 - seed % 7;
        const size_t text = size * size_t(file.textPercent) / 100;
        n += 2;
        std::string bytes = TextLike(text, n) + Random(size - text, n + 1);
        if (std::string(file.name) == "starcraft.exe") bytes.replace(0, 2, "MZ");
        WriteBytes(folder / file.name, bytes);
    }
    WriteBytes(folder / "Manual" / "manual.html", TextLike(FillerKiB() * 1024, ++n));
}

// The set-up, made once and removed at exit: the release packed into a volume appended to a
// program file (and into one stored without compression, for the share of decompression), the same
// release as an extracted tree and as a zip, the other release the game folder starts from, and the
// fake Wine launcher.
struct FIXTURE {
    fs::path root, host, plainHost, extracted, zip, other, game;
    Testing::CEnvVar wine{"WINE", "/bin/true"};

    FIXTURE() {
        root = Testing::MakeTempFolder("switch-bench");
        const fs::path tree = root / "tree";
        WriteRelease(tree / "patch" / kRelease, 1);
        host = root / "kovrane";
        plainHost = root / "kovrane-plain";
        WriteBytes(host, Random(2 << 20, 7)); // the program's own bytes
        WriteBytes(plainHost, Random(2 << 20, 7));
        Tools::AppendVolume(W(tree), W(host), Tools::PACK_OPTIONS{});
        Tools::AppendVolume(W(tree), W(plainHost),
                            Tools::PACK_OPTIONS{Tools::kDefaultBlockSize, Crypto::kNoAlgorithm});
        fs::remove_all(tree);

        // The files as the volume gives them, times and modes included, for both tools.
        extracted = root / "extracted";
        CVVolTail(W(host), true)
            .LoadVolume()
            ->OpenDir(u"patch"_wx)
            ->ExtractDir(W(extracted), true, true, false, wstringEx(), false);
        extracted /= kRelease;
        zip = root / "release.zip";
        if (HasTool("zip"))
            Run("cd " + Quoted(extracted) + " && zip -q -6 -r " + Quoted(zip) + " .");

        other = root / "other";
        WriteRelease(other, 2);
        WriteBytes(other / "SEUpdate.exe", Random(40 << 10, 9)); // a file the release lacks
        game = root / "game";
    }
    ~FIXTURE() { fs::remove_all(root); }
};

FIXTURE& Fixture() {
    static FIXTURE fixture;
    return fixture;
}

// The game folder holding the other release again, its writes on disk.
void ResetGameFolder() {
    const FIXTURE& f = Fixture();
    fs::remove_all(f.game);
    fs::copy(f.other, f.game, fs::copy_options::recursive);
    Run("sync");
}

// Every file of the release in the game folder with the same bytes; the other release's
// extra file left in place.
bool GameHoldsRelease() {
    const FIXTURE& f = Fixture();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(f.extracted)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = f.game / fs::relative(entry.path(), f.extracted);
        if (ReadBytes(target) != ReadBytes(entry.path())) return false;
    }
    return fs::exists(f.game / "SEUpdate.exe");
}

// The window's part, with nobody to answer: a box is a failed switch or start.
class CNoUI : public ISwitchUI {
public:
    void ShowError(const stringEx&) override {}
    void ShowWriteError(const stringEx&, const WRITE_FAILURE&) override {}
    bool AskEndRunningGame() override { return false; }
    void ShowBusy() override {}
    void HideBusy() noexcept override {}
};

// As the main window's "Switch and Run": the switch with the window's fields, then the game.
bool SwitchAndRun(TVVolume& volume, const fs::path& game) {
    const SWITCH_REQUEST request{W(kRelease), W(game), W(kOtherRelease), false};
    CVVolHandle patch = volume.OpenDir(wstringEx::FromLiteral(kPatchFolder));
    CNoUI ui;
    return SwitchRelease(request, *patch, ui) && StartGame(W(game), ui);
}

// The size of a file, or of a folder's files.
double SizeMB(const fs::path& path) {
    uintmax_t size = 0;
    if (fs::is_regular_file(path))
        size = fs::file_size(path);
    else
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
            if (entry.is_regular_file()) size += entry.file_size();
    return double(size) / (1 << 20);
}

// The release's size per second, and the size of what it was read from.
void SetBytes(benchmark::State& state, const fs::path& source) {
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(64) << 20));
    state.counters["source_MB"] = SizeMB(source);
}

// Runs once with the folder reset before it, outside the timing, and checks the result after
// the last run.
template <typename RUN>
void TimedRuns(benchmark::State& state, const fs::path& source, RUN run) {
    for (auto _ : state) {
        state.PauseTiming();
        ResetGameFolder();
        state.ResumeTiming();
        if (!run()) {
            state.SkipWithError("the run failed");
            return;
        }
    }
    if (!GameHoldsRelease()) state.SkipWithError("the game folder does not hold the release");
    SetBytes(state, source);
}

void SwitchFrom(benchmark::State& state, const fs::path& host) {
    CVVolHandle volume = CVVolTail(W(host), true).LoadVolume();
    TimedRuns(state, host, [&] { return SwitchAndRun(*volume, Fixture().game); });
}

void Switch(benchmark::State& state) {
    SwitchFrom(state, Fixture().host);
}

// The same switch from a volume stored without compression: what the decompression costs.
void SwitchUncompressed(benchmark::State& state) {
    SwitchFrom(state, Fixture().plainHost);
}

// The game started as a user of the tools would start it, through the same launcher.
std::string ThenStartGame() {
    return " && cd " + Quoted(Fixture().game) + " && \"$WINE\" starcraft.exe";
}

std::string UnzipCommand() {
    return "unzip -q -o " + Quoted(Fixture().zip) + " -d " + Quoted(Fixture().game);
}

std::string RsyncCommand() {
    return "rsync -a " + Quoted(Fixture().extracted / "") + " " + Quoted(Fixture().game / "");
}

bool ToolsMissing(benchmark::State& state, std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (!HasTool(tool)) {
            state.SkipWithError((std::string(tool) + " missing: no comparison").c_str());
            return true;
        }
    return false;
}

void Unzip(benchmark::State& state) {
    if (ToolsMissing(state, {"zip", "unzip"})) return;
    const std::string command = UnzipCommand() + ThenStartGame();
    TimedRuns(state, Fixture().zip, [&] { return Run(command) == 0; });
}

void Rsync(benchmark::State& state) {
    if (ToolsMissing(state, {"rsync"})) return;
    const std::string command = RsyncCommand() + ThenStartGame();
    TimedRuns(state, Fixture().extracted, [&] { return Run(command) == 0; });
}

// --- peak memory --------------------------------------------------------------------------------

// In the process run again: mounts the volume, switches the folder, starts the game and prints
// its own peak resident megabytes.
int SwitchChild(const char* host, const char* game) {
    CVVolHandle volume = CVVolTail(W(host), true).LoadVolume();
    if (!SwitchAndRun(*volume, game)) return 1;
    std::printf("%.2f\n", Bench::PeakResidentMB());
    return 0;
}

// The command once, from the reset folder, under /usr/bin/time: its peak. What it
// prints is kept in output.
void PeakOf(benchmark::State& state, const std::string& command, const fs::path& output) {
    if (!fs::exists("/usr/bin/time")) {
        state.SkipWithError("/usr/bin/time missing: no peak of a child process");
        return;
    }
    const fs::path report = Fixture().root / "peak.txt";
    double peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetGameFolder();
        state.ResumeTiming();
        if (Run("/usr/bin/time -f %M -o " + Quoted(report) + " " + command + " > " +
                Quoted(output)) != 0) {
            state.SkipWithError("the measured run failed");
            return;
        }
        std::ifstream(report) >> peakKiB;
    }
    state.counters["peak_rss_MB"] = peakKiB / 1024;
}

void PeakSwitch(benchmark::State& state) {
    const fs::path output = Fixture().root / "switch.txt";
    PeakOf(state,
           Quoted(g_self) + " --switch-child " + Quoted(Fixture().host) + " " +
               Quoted(Fixture().game),
           output);
    double ownMB = 0;
    std::ifstream(output) >> ownMB;
    state.counters["own_peak_rss_MB"] = ownMB;
}

void PeakUnzip(benchmark::State& state) {
    if (!ToolsMissing(state, {"zip", "unzip"})) PeakOf(state, UnzipCommand(), "/dev/null");
}

void PeakRsync(benchmark::State& state) {
    if (!ToolsMissing(state, {"rsync"})) PeakOf(state, RsyncCommand(), "/dev/null");
}

} // namespace

BENCHMARK(Switch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(SwitchUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Rsync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(PeakSwitch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakUnzip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return Bench::RunBenchmarksWithChild(argc, argv, "--switch-child", SwitchChild, g_self);
}
