// Waiting for a program just started to be readable through /proc, for tests that read what
// the system tells about their children; running a function in a forked child; the id of a
// process that is no more.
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
