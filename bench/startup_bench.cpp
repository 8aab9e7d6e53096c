// Start-up to the first window: from starting the real program (with its demo volume, a game
// folder holding release 1.16.1 given by /p:) to its main window "Kovrane" being mapped on the
// X server, against zenity --list of the same 13 release names: the dialog a user would script
// for such a choice, GTK underneath as under our toolkit. Each window is then closed as a
// window manager's close button does, and the program waited for.
//
// Both run as a user of their own (home, configuration, data and Wine prefix in a temporary
// folder), without a window manager, with their output dropped. One start of each before the
// timed ones fills the page cache and, for the program, writes its settings file: the timed
// starts are a user's later starts. The peak resident memory is the started process's own up
// to its first window (VmHWM, read while the window is up).
//
// Needs an X server (DISPLAY): scripts/bench.sh runs this program under xvfb-run.
#include "system/dir.h"
#include "system/process.h"
#include "system/sysfile.h"

#include "runtime/strings.h"

#include "platform/tests/fixture_helpers.h"

#include "bench/map_watcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Dunmere;

namespace {

namespace fs = std::filesystem;
using Bench::CMapWatcher;
using Clock = std::chrono::steady_clock;

wstringEx W(const std::string& text) {
    return IMPL::FromNativePath(text);
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

bool HasTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The process's peak resident kibibytes so far, from the system's status file of it.
double PeakResidentKiB(uint32_t pid) {
    try {
        CSysFile status(W("/proc/" + std::to_string(pid) + "/status"), GENERIC_READ, OPEN_EXISTING,
                        FILE_SHARE_READ, 0, 0);
        std::string text;
        char buffer[4096];
        while (uint32_t n = status.Read(buffer, sizeof buffer))
            text.append(buffer, n);
        const size_t at = text.find("VmHWM:");
        return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 6, nullptr);
    } catch (const sysfileExp&) {
        return 0;
    }
}

// A user of its own for the life of the object, in a temporary folder removed afterwards.
struct USER {
    fs::path root = Testing::MakeTempFolder("startup-bench");
    Testing::CUserFolders folders{root};

    USER() {
        fs::create_directories(root / "home" / ".config");
        fs::create_directories(root / "home" / ".local" / "share");
        fs::create_directories(root / "prefix");
    }
    ~USER() { fs::remove_all(root); }
};

// One start: the seconds to the window and the peak at it.
struct START {
    double seconds = 0;
    double peakKiB = 0;
};

// Starts the command and closes its window: empty, or what went wrong.
std::string StartOnce(const std::string& command, const std::string& title, START& start) {
    CMapWatcher watcher;
    const Clock::time_point begin = Clock::now();
    CProcess program;
    const uint32_t pid =
        program.Create(W(command), wstringEx(), {}, kNoPriorityClass, false, false);
    const Window window = watcher.WaitMapped(title);
    start.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::string failure;
    if (window) {
        start.peakKiB = PeakResidentKiB(pid);
        watcher.Close(window);
        if (!program.Wait(10000)) failure = "\"" + title + "\" did not end after its close";
    } else {
        failure = "no window \"" + title + "\" appeared";
    }
    if (!failure.empty()) {
        program.Terminate(uint32_t(-1));
        program.Wait();
    }
    return failure;
}

// The program's output dropped; the shell becomes the program (exec), so the started process
// is the one whose window is awaited.
std::string Silenced(const std::string& command) {
    return "sh -c \"exec " + command + " >/dev/null 2>&1\"";
}

void TimedStarts(benchmark::State& state, const std::string& command, const std::string& title) {
    if (!CMapWatcher().IsOpen()) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    START start;
    std::string failure = StartOnce(Silenced(command), title, start); // fills the page cache
    std::vector<double> peaks;
    for (auto _ : state) {
        if (failure.empty()) failure = StartOnce(Silenced(command), title, start);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(start.seconds);
        peaks.push_back(start.peakKiB);
    }
    std::sort(peaks.begin(), peaks.end());
    state.counters["peak_rss_MB"] = peaks[peaks.size() / 2] / 1024;
}

// A copy of a release of the demo volume, for the program to find at start.
fs::path GameFolder(const USER& user) {
    const fs::path game = user.root / "game";
    fs::copy(fs::path(KOVRANE_DEMO_TREE) / "patch" / "1.16.1", game, fs::copy_options::recursive);
    return game;
}

void Kovrane(benchmark::State& state) {
    USER user;
    const std::string command =
        Quoted(KOVRANE_PROGRAM) + " " + Quoted("/p:" + GameFolder(user).string());
    TimedStarts(state, command, "Kovrane");
}

// The release names as the program lists them: the demo volume's release folders.
std::string ReleaseNames() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(KOVRANE_DEMO_TREE) / "patch"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names)
        list += " " + name;
    return list;
}

// The same size as the program's window.
void Zenity(benchmark::State& state) {
    if (!HasTool("zenity")) {
        state.SkipWithError("zenity missing: no comparison");
        return;
    }
    USER user;
    const std::string command =
        "zenity --list --title=Releases --width=710 --height=520 --column=Release" + ReleaseNames();
    TimedStarts(state, command, "Releases");
}

} // namespace

BENCHMARK(Kovrane)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(Zenity)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
