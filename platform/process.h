// Processes, for the process service: this process, processes held through a pidfd, programs
// started with posix_spawn, what /proc tells about a process, the modules of this process and
// trimming its heap.
//
// Processes started here are reaped here, by pid, as soon as they end: a thread of this
// service watches them, whether a handle is still held or not, so that an ended game never
// lingers as a zombie. Nothing here waits for any child it did not start.
//
// A call that fails returns false (or a failure value) and leaves its error number as the last
// error (platform/syserror.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wait.h"

namespace Dunmere::Platform {

// The descriptor value of the pseudo handle of this process: it is never closed.
inline constexpr int kCurrentProcess = -1;

// A process as the service holds it.
struct PROCESS {
    int fd = kCurrentProcess; // the pidfd, or kCurrentProcess
    uint32_t pid = 0;
    bool spawned = false; // started by SpawnProcess
};

// The pseudo handle of this process.
PROCESS GetCurrentProcess() noexcept;
// The pseudo handle, or a handle of this process's own id.
bool IsCurrentProcess(const PROCESS& process) noexcept;

// A pidfd of the running process pid. ESRCH when there is none.
bool OpenProcess(uint32_t pid, PROCESS& process);
// Closes the pidfd; nothing for the pseudo handle.
bool CloseProcess(const PROCESS& process);

// What SpawnProcess starts.
struct SPAWN_REQUEST {
    std::string path;              // the file to run; with searchPath a name looked up in PATH
    std::vector<std::string> args; // the arguments, the program's own name first
    std::string folder;            // the working folder; empty keeps ours
    // Exactly these "NAME=value" entries; null passes our environment on.
    const std::vector<std::string>* environment = nullptr;
    bool searchPath = false;
    // Stopped (SIGSTOP) right after the exec, so it may have run its first instructions.
    bool suspended = false;
};

// Starts the program without a shell. It succeeds only when the exec did: a missing file, a
// file that cannot be run or a missing folder fail with the exec's error. Signals start with
// their default actions for SIGPIPE (which we ignore) and an empty signal mask.
bool SpawnProcess(const SPAWN_REQUEST& request, PROCESS& process);

// Ends the process with SIGKILL; the pseudo handle ends this process. ESRCH when it is gone.
bool TerminateProcess(const PROCESS& process);

// Waits up to milliseconds for the process to end (Signaled): until every thread of it has
// ended, whether its parent has reaped it yet or not; a signal does not cut the wait short.
// This process never ends while it waits: the pseudo handle fails at once with EDEADLK. It
// honours the test hook IMPL::FailCallsAfter of platform/syserror.h.
EWaitResult WaitProcess(const PROCESS& process, uint32_t milliseconds);

// The ids of all processes /proc lists, in its order.
bool ListProcessIds(std::vector<uint32_t>& ids);

// What /proc tells about the process (the pseudo handle reads /proc/self). Each call fails
// with ESRCH when the process has gone by the time it has read, so that a process id used
// again meanwhile is never reported for the process held.
// The path of its executable.
bool ReadProcessExe(const PROCESS& process, std::string& path);
// Its first argument, as it was started.
bool ReadProcessFirstArg(const PROCESS& process, std::string& arg);
// Its arguments as its command line holds them now, the first one first. Right after its exec
// the system shows none for a moment, until it has laid them out; a program may rewrite them
// (Wine moves its own out and pads the end with NULs, which read as empty arguments).
bool ReadProcessArgs(const PROCESS& process, std::vector<std::string>& args);
// Its current folder.
bool ReadProcessFolder(const PROCESS& process, std::string& path);
// The variable name of its environment; found tells whether it is set there.
bool ReadProcessEnvVar(const PROCESS& process, const char* name, std::string& value, bool& found);

// Where the module (the program or a shared library) of this process that holds address is
// loaded. EFAULT when no module holds it.
bool FindModuleBase(const void* address, const void*& base);
// The path of the module loaded at base; null is the program. EFAULT when none is loaded
// there.
bool GetModulePath(const void* base, std::string& path);

// Gives the free memory of this process's heap back to the system.
void TrimMemory() noexcept;

} // namespace Dunmere::Platform
