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
// outside the timing. The switch flushes what it writes to the disk before the game's program
// goes in (once for all its files); unzip and rsync leave their writes in the page cache,
// unflushed. Every run writes the same bytes, checked after the timed runs.
//
// Peak resident memory: each of the three once in a process of its own, measured by
// /usr/bin/time (the kernel's peak of the process and the children it waited for); the switch
// in this program run again, which reports its own peak as well.
//
// Whole processes (the Process* cases, which scripts/bench.sh runs first): the switch as a
// player or a shortcut runs it, the real program "kovrane /p:<game> /v:<release> /s /q /x" on
// the X server, from its start to its end, against "rsync -a --delete" of the same release's
// files into the game folder, the same followed by "sync -f" of the game folder (rsync and a
// flush, which the switch does too), and "unzip -o" of them, each started the same way (a shell
// that becomes the tool). The program carries five releases of their own dates: the game
// folder holds the first (64 MB); the full switch goes to the second, which differs in every
// file; the one-file switch to the third, which is the first with another starcraft.exe, its
// other files the first's with the first's dates; the small-files switch goes from the fourth
// to the fifth, each 1,000 files of 1 to 8 KB in 20 folders, all different. The tools take
// turns, five rounds after one that fills the page cache; the medians are reported, the
// program's as the time, with the ratios beside it (x_rsync, x_rsync_sync, x_unzip). The case
// of a run that writes nothing (the folder already holds the release) compares with the
// program started to its first window (x_first_window). The full switch also runs beside another
// program writing 4 GiB to the same file system (dd, started before each run and timed from
// once 1.5 GiB of it is written, most of that not yet on the disk; stopped and removed after),
// against "rsync -a --delete --fsync" under the same writer (x_rsync_fsync), which flushes each
// file it writes and no other program's. Needs an X server: scripts/bench.sh runs this under
// xvfb-run.
#include "app/detect.h"
#include "app/switcher.h"

#include "tools/pack/packvolume.h"

#include "volume/crypto/algmid.h"
#include "volume/vvoltail.h"

#include "system/dir.h"

#include "runtime/strings.h"

#include "platform/tests/fixture_helpers.h"

#include "bench/peak_memory.h"
#include "bench/shell.h"

#include "bench/content.h"
#include "bench/map_watcher.h"

#include "system/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;

namespace {

using Bench::CMapWatcher;
using Bench::HasTool;
using Bench::Quoted;
using Bench::Random;
using Bench::Run;
using Bench::TextLike;
using Bench::WriteBytes;

namespace fs = std::filesystem;

constexpr char kRelease[] = "1.16.1";

std::string g_self; // this program, run again for the peak of a switch

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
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
    void ShowStartError(const START_FAILURE&) override {}
    bool AskEndRunningGame() override { return false; }
    void ShowBusy() override {}
    void HideBusy() noexcept override {}
};

// As the main window's "Switch and Run": the switch with the window's fields, then the game.
bool SwitchAndRun(TVVolume& volume, const fs::path& game) {
    const SWITCH_REQUEST request{W(kRelease), W(game), false};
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

// --- whole processes ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr char kHeld[] = "1.16.0";    // what the game folder holds before each run
constexpr char kFull[] = "1.16.1";    // differs from it in every file
constexpr char kOneFile[] = "1.15.3"; // differs from it in starcraft.exe only
constexpr char kSmallHeld[] = "1.13"; // 1,000 small files, what the folder holds before
constexpr char kSmall[] = "1.14";     // 1,000 small files of the same names, all different
constexpr int kRounds = 5;
constexpr int kSmallFiles = 1000;
constexpr int kSmallFolders = 20;

// A release of many small files: the game's program and kSmallFiles files of 1 to 8 KiB, a
// quarter of them text, in kSmallFolders folders.
void WriteSmallRelease(const fs::path& folder, uint32_t seed) {
    std::mt19937 sizes(seed);
    std::string program = Random(64 * 1024, seed);
    program.replace(0, 2, "MZ");
    WriteBytes(folder / "starcraft.exe", program);
    for (int i = 0; i < kSmallFiles; ++i) {
        const size_t size = 1024 + sizes() % (7 * 1024);
        const uint32_t n = seed * 7919 + uint32_t(i);
        const fs::path name = folder / ("data" + std::to_string(i % kSmallFolders)) /
                              ("file" + std::to_string(i) + ".dat");
        WriteBytes(name, i % 4 == 0 ? TextLike(size, n) : Random(size, n));
    }
}

// Every file under folder dated the same.
void Date(const fs::path& folder, fs::file_time_type when) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), when);
}

// The program with the three releases appended (the demo volume's packs and pages beside
// them), each release extracted as the volume gives it, and zipped.
struct PROCESS_FIXTURE {
    fs::path root, program, extracted, game;

    PROCESS_FIXTURE() {
        root = Testing::MakeTempFolder("switch-process-bench");
        const fs::path tree = root / "tree";
        fs::create_directories(tree);
        for (const char* folder : {"lpk", "info"})
            fs::copy(fs::path(KOVRANE_DEMO_TREE) / folder, tree / folder,
                     fs::copy_options::recursive);
        const fs::path patch = tree / "patch";
        const auto now = fs::file_time_type::clock::now();
        WriteRelease(patch / kHeld, 11);
        Date(patch / kHeld, now - std::chrono::hours(24 * 900));
        WriteRelease(patch / kFull, 12);
        Date(patch / kFull, now - std::chrono::hours(24 * 600));
        Run("cp -a " + Quoted(patch / kHeld) + " " + Quoted(patch / kOneFile));
        std::string program = Random(1216 * 1024, 13);
        program.replace(0, 2, "MZ");
        WriteBytes(patch / kOneFile / "starcraft.exe", program);
        fs::last_write_time(patch / kOneFile / "starcraft.exe", now - std::chrono::hours(24 * 300));
        WriteSmallRelease(patch / kSmallHeld, 21);
        Date(patch / kSmallHeld, now - std::chrono::hours(24 * 900));
        WriteSmallRelease(patch / kSmall, 22);
        Date(patch / kSmall, now - std::chrono::hours(24 * 600));

        this->program = root / "kovrane";
        fs::copy_file(KOVRANE_PROGRAM, this->program);
        Tools::AppendVolume(W(tree), W(this->program), Tools::PACK_OPTIONS{});
        fs::remove_all(tree);
        extracted = root / "extracted";
        CVVolTail(W(this->program), true)
            .LoadVolume()
            ->OpenDir(u"patch"_wx)
            ->ExtractDir(W(extracted), true, true, false, wstringEx(), false);
        if (HasTool("zip"))
            for (const char* release : {kFull, kOneFile, kHeld, kSmall})
                Run("cd " + Quoted(extracted / release) + " && zip -q -6 -r " +
                    Quoted(root / (std::string(release) + ".zip")) + " .");
        game = root / "game";
    }
    ~PROCESS_FIXTURE() { fs::remove_all(root); }

    // The game folder holding the release again, as the volume gives it, its writes on disk.
    void Reset(const char* release) const {
        Run("rm -rf " + Quoted(game) + " && cp -a " + Quoted(extracted / release) + " " +
            Quoted(game) + " && sync");
    }

    // Every file of the release in the game folder with the release's bytes.
    bool Holds(const char* release) const {
        const fs::path source = extracted / release;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file()) continue;
            if (ReadBytes(game / fs::relative(entry.path(), source)) != ReadBytes(entry.path()))
                return false;
        }
        return true;
    }
};

PROCESS_FIXTURE& ProcessFixture() {
    static PROCESS_FIXTURE fixture;
    return fixture;
}

// One way to put a release into the game folder: a shell's command line, whose last command
// the shell becomes.
struct TOOL {
    const char* name;
    std::string command;
};

std::vector<TOOL> SwitchTools(const char* release) {
    const PROCESS_FIXTURE& f = ProcessFixture();
    std::vector<TOOL> tools{{"kovrane", "exec " + Quoted(f.program) + " " +
                                            Quoted("/p:" + f.game.string()) + " /v:" + release +
                                            " /s /q /x"}};
    if (HasTool("rsync")) {
        const std::string rsync =
            "rsync -a --delete " + Quoted(f.extracted / release / "") + " " + Quoted(f.game / "");
        tools.push_back({"rsync", "exec " + rsync});
        tools.push_back({"rsync_sync", rsync + " && exec sync -f " + Quoted(f.game)});
    }
    if (HasTool("zip") && HasTool("unzip"))
        tools.push_back({"unzip", "exec unzip -q -o " +
                                      Quoted(f.root / (std::string(release) + ".zip")) + " -d " +
                                      Quoted(f.game)});
    return tools;
}

// The seconds of one run of a shell's command line, its output dropped.
double TimeRun(const std::string& command) {
    const Clock::time_point begin = Clock::now();
    Run("exec >/dev/null 2>&1; " + command);
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The seconds from the program's start to its main window, the window then closed.
double TimeToFirstWindow() {
    const PROCESS_FIXTURE& f = ProcessFixture();
    CMapWatcher watcher;
    const Clock::time_point begin = Clock::now();
    CProcess program;
    program.Create(W("sh -c \"exec " + Quoted(f.program.string()) + " " +
                     Quoted("/p:" + f.game.string()) + " >/dev/null 2>&1\""),
                   wstringEx(), {}, kNoPriorityClass, false, false);
    const Window window = watcher.WaitMapped("Kovrane");
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (window) watcher.Close(window);
    if (!window || !program.Wait(10000)) {
        program.Terminate(uint32_t(-1));
        program.Wait();
        return -1;
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The runtime folder of a desktop session (logind's /run/user/<uid>, a memory file system),
// where the program keeps its single-instance lock: made for the runs when the environment has
// none, as a shell outside a session has not.
class CRuntimeFolder {
public:
    CRuntimeFolder() {
        if (const char* given = std::getenv("XDG_RUNTIME_DIR"); given && given[0] == '/') return;
        _made = fs::path("/dev/shm") / ("kovrane-bench-" + std::to_string(std::random_device{}()));
        fs::create_directory(_made);
        fs::permissions(_made, fs::perms::owner_all);
        _variable.emplace("XDG_RUNTIME_DIR", _made.string());
    }
    ~CRuntimeFolder() {
        if (!_made.empty()) fs::remove_all(_made);
    }

private:
    fs::path _made;
    std::optional<Testing::CEnvVar> _variable;
};

// The rounds of the tools in turn, each from the folder reset to what it held; the medians in
// milliseconds by tool, the first tool's as the time, the others' ratios to it beside.
void TakeTurns(benchmark::State& state, const char* held, const char* release,
               const std::vector<TOOL>& tools, bool withFirstWindow,
               const std::function<void()>& before = nullptr,
               const std::function<void()>& after = nullptr) {
    if (!CMapWatcher().IsOpen()) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const fs::path user = ProcessFixture().root / "user";
    Testing::CUserFolders folders(user);
    const CRuntimeFolder runtime;
    fs::create_directories(user / "home" / ".config");
    std::vector<std::vector<double>> seconds(tools.size() + 1);
    for (auto _ : state) {
        for (int round = 0; round <= kRounds; ++round) {
            for (size_t i = 0; i < tools.size(); ++i) {
                ProcessFixture().Reset(held);
                if (before) before();
                const double run = TimeRun(tools[i].command);
                if (after) after();
                if (!ProcessFixture().Holds(release)) {
                    state.SkipWithError(
                        (std::string(tools[i].name) + " did not write the release").c_str());
                    return;
                }
                if (round > 0) seconds[i].push_back(run);
            }
            if (!withFirstWindow) continue;
            const double window = TimeToFirstWindow();
            if (window < 0) {
                state.SkipWithError("the program's window did not come up");
                return;
            }
            if (round > 0) seconds[tools.size()].push_back(window);
        }
        state.SetIterationTime(Median(seconds[0]));
    }
    const double own = Median(seconds[0]);
    state.counters["kovrane_ms"] = own * 1000;
    for (size_t i = 1; i <= tools.size(); ++i) {
        if (seconds[i].empty()) continue;
        const std::string name = i < tools.size() ? tools[i].name : "first_window";
        const double other = Median(seconds[i]);
        state.counters[name + "_ms"] = other * 1000;
        state.counters["x_" + name] = own / other;
    }
}

void ProcessFullSwitch(benchmark::State& state) {
    TakeTurns(state, kHeld, kFull, SwitchTools(kFull), false);
}

void ProcessOneFileSwitch(benchmark::State& state) {
    TakeTurns(state, kHeld, kOneFile, SwitchTools(kOneFile), false);
}

void ProcessSmallFilesSwitch(benchmark::State& state) {
    TakeTurns(state, kSmallHeld, kSmall, SwitchTools(kSmall), false);
}

// Another program writing a large file to the game folder's file system, as a download or a
// copy does: started and stopped around each run, by the id it was started with.
class CBusyDisk {
public:
    static constexpr uint64_t kStartedAt = uint64_t(3) << 29; // 1.5 GiB written

    void Start() const {
        Run("dd if=/dev/zero of=" + Quoted(_file) + " bs=1M count=4096 status=none & echo $! > " +
            Quoted(_pid) + "; while [ ! -e " + Quoted(_file) + " ] || [ $(stat -c %s " +
            Quoted(_file) + ") -lt " + std::to_string(kStartedAt) + " ]; do sleep 0.01; done");
    }
    void Stop() const {
        Run("kill $(cat " + Quoted(_pid) + ") 2>/dev/null; while kill -0 $(cat " + Quoted(_pid) +
            ") 2>/dev/null; do sleep 0.01; done; rm -f " + Quoted(_file) + " " + Quoted(_pid) +
            "; sync");
    }

private:
    fs::path _file = ProcessFixture().root / "writer.dat";
    fs::path _pid = ProcessFixture().root / "writer.pid";
};

void ProcessFullSwitchBesideAWriter(benchmark::State& state) {
    std::vector<TOOL> tools = {SwitchTools(kFull)[0]};
    if (HasTool("rsync") && HasTool("dd"))
        tools.push_back({"rsync_fsync", "exec rsync -a --delete --fsync " +
                                            Quoted(ProcessFixture().extracted / kFull / "") + " " +
                                            Quoted(ProcessFixture().game / "")});
    const CBusyDisk disk;
    TakeTurns(
        state, kHeld, kFull, tools, false, [&] { disk.Start(); }, [&] { disk.Stop(); });
}

// The folder already holds the release: against the program's start to its first window.
void ProcessNothingToWrite(benchmark::State& state) {
    TakeTurns(state, kFull, kFull, {SwitchTools(kFull)[0]}, true);
}

} // namespace

BENCHMARK(Switch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(SwitchUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Rsync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ProcessFullSwitch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ProcessOneFileSwitch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ProcessSmallFilesSwitch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ProcessFullSwitchBesideAWriter)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ProcessNothingToWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(PeakSwitch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakUnzip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return Bench::RunBenchmarksWithChild(argc, argv, "--switch-child", SwitchChild, g_self);
}
