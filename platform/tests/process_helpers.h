// Waiting for a program just started to be readable through /proc, for tests that read what
// the system tells about their children.
#pragma once

#include "platform/process.h"

#include <chrono>
#include <string>
#include <thread>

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

} // namespace Dunmere::Testing
