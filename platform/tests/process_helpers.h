// Waiting for a program just started to be readable through /proc, for tests that read what
// the system tells about their children; games that Wine is still starting; running a
// function in a forked child; the id of a process that is no more.
#pragma once

#include "platform/process.h"
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Dunmere::Testing {

// The system lets the spawner go on once the new program has replaced the old one, a moment
// before it has laid out its arguments and then its environment: until then /proc shows them
// empty. Waits (up to a few seconds) until the first argument is there and the environment
// holds variable.
inline void WaitUntilLaidOut(const Platform::PROCESS& process, const char* variable) {
    std::string text;
    bool found = false;
    for (int i = 0; i < 5000; ++i) {
        if (!Platform::ReadProcessFirstArg(process, text)) return; // gone: nothing to wait for
        if (!text.empty() && Platform::ReadProcessEnvVar(process, variable, text, found) && found)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A game that Wine is still starting, held in each of the two states it passes through before
// it names its program first: Wine's loader naming itself first and the program after it (a
// copy of /bin/sleep named wine64 in folder, stopped right after its exec, since it would
// not take these arguments), and Wine's launcher script in its shell (a script named wine in
// folder that waits in the shell itself, for a writer of its FIFO). Both run program, as Wine
// is given it, with exactly environment, and are returned once /proc shows their arguments
// and variable in their environment. The caller ends them.
inline std::vector<Platform::PROCESS> StartGamesWineIsStarting(
    const std::filesystem::path& folder, const std::string& program,
    const std::vector<std::string>& environment, const char* variable) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const fs::path loader = folder / "wine64", launcher = folder / "wine";
    fs::copy_file("/bin/sleep", loader, fs::copy_options::overwrite_existing);
    std::ofstream(launcher) << "#!/bin/sh -e\n: <\"$0.fifo\"\n";
    fs::permissions(launcher, fs::perms::owner_all);
    EXPECT_EQ(mkfifo((launcher.string() + ".fifo").c_str(), 0600), 0);
    std::vector<Platform::PROCESS> games;
    for (const fs::path& start : {loader, launcher}) {
        Platform::SPAWN_REQUEST request;
        request.path = start.string();
        request.args = {start.string(), program};
        request.environment = &environment;
        request.suspended = start == loader;
        Platform::PROCESS process;
        if (!Platform::SpawnProcess(request, process)) {
            ADD_FAILURE() << "cannot start " << start;
            continue;
        }
        WaitUntilLaidOut(process, variable);
        games.push_back(process);
    }
    return games;
}

// Waits (a few seconds at most) until every other thread of this process sleeps in the system,
// as the reaper of children does between their ends. A fork copies the locks other threads
// hold, the sanitizer's allocator's among them, and a child that then allocates would wait on
// them for ever.
inline void WaitUntilOtherThreadsSleep() {
    const std::string self = std::to_string(gettid());
    auto othersSleep = [&] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const size_t name = line.rfind(')'); // the state follows the name in parentheses
            if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'S')
                return false;
        }
        return true;
    };
    for (int i = 0; i < 5000; ++i) {
        if (othersSleep()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (othersSleep()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs child in a forked copy of this process, which ends at once with the code child returns
// (no exit-time destructor runs there); the code, or -1 when the fork failed or the child
// ended otherwise.
inline int RunInForkedChild(const std::function<int()>& child) {
    WaitUntilOtherThreadsSleep();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(child());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Stops the process with SIGSTOP, or lets a stopped one go on with SIGCONT: false when it
// cannot be signalled.
inline bool HoldProcess(int pid, bool hold) {
    return kill(pid_t(pid), hold ? SIGSTOP : SIGCONT) == 0;
}

// The id of a process that has ended and been reaped, as a killed writer leaves it.
inline uint32_t EndedProcessId() {
    Platform::SPAWN_REQUEST request;
    request.path = "/bin/true";
    request.args = {"true"};
    Platform::PROCESS process;
    EXPECT_TRUE(Platform::SpawnProcess(request, process));
    const uint32_t pid = process.pid;
    Platform::WaitProcess(process, Platform::kInfinite);
    Platform::CloseProcess(process);
    return pid;
}

} // namespace Dunmere::Testing
