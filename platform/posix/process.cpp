#include "platform/process.h"
#include "platform/syserror.h"
#include "platform/posix/keep_errno.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

// glibc 2.36 declares the pidfd calls in a header that C++ cannot include; the system calls
// themselves are all we need.
int PidfdOpen(pid_t pid) noexcept {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSignal(int fd, int signal) noexcept {
    return int(syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// --- our children ------------------------------------------------------------------------------

// The children started here and not reaped yet. They are reaped by pid only: another part of
// the program may have children of its own, so waitpid(-1) is never called. A pid cannot be
// given to another process before its child is reaped, so these pids are safe to wait for.
// Each child also has a pidfd of the reaper's own, which a thread watches, so that a child
// that ends is reaped then, whether a handle of it is still held or not.
struct CHILD {
    pid_t pid;
    int fd; // the reaper's pidfd; -1 when none could be had (reaped by later calls only)
};

struct CHILDREN {
    std::mutex lock;
    std::vector<CHILD> list;
    int wake = -1; // the reaper's eventfd: a child was added; -1 until the reaper runs
};

void ForgetInForkedChild() noexcept;

CHILDREN& Children() {
    // Never destroyed: a handle may be closed by another object's destructor at exit.
    static CHILDREN* children = [] {
        // A child of fork has no reaper thread, and its parent's children are none of its own.
        pthread_atfork([] { Children().lock.lock(); }, [] { Children().lock.unlock(); },
                       [] { ForgetInForkedChild(); });
        return new CHILDREN;
    }();
    return *children;
}

// Runs in the child of a fork, with the lock taken before the fork.
void ForgetInForkedChild() noexcept {
    CHILDREN& c = Children();
    for (const CHILD& child : c.list)
        if (child.fd >= 0) close(child.fd);
    c.list.clear();
    if (c.wake >= 0) close(c.wake);
    c.wake = -1;
    c.lock.unlock();
}

// Reaps every child that has ended, without waiting for the others.
void ReapEnded() noexcept {
    CKeepErrno keep;
    CHILDREN& c = Children();
    std::lock_guard<std::mutex> guard(c.lock);
    std::erase_if(c.list, [](const CHILD& child) {
        int status;
        pid_t r = waitpid(child.pid, &status, WNOHANG);
        // ECHILD: reaped already, by a SIGCHLD set to be ignored.
        const bool reaped = r == child.pid || (r < 0 && errno == ECHILD);
        if (reaped && child.fd >= 0) close(child.fd);
        return reaped;
    });
}

// The reaper thread: waits for any child to end (or to be added) and reaps what has ended.
void ReapAsChildrenEnd(int wake) noexcept {
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign(1, pollfd{wake, POLLIN, 0});
        {
            CHILDREN& c = Children();
            std::lock_guard<std::mutex> guard(c.lock);
            for (const CHILD& child : c.list)
                watched.push_back(pollfd{child.fd, POLLIN, 0}); // poll skips an fd of -1
        }
        if (poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            if (errno == EINTR) continue;
            return; // nothing to wait with: later calls reap, as they always do
        }
        uint64_t added;
        if (watched[0].revents & POLLIN) (void)!read(wake, &added, sizeof added);
        ReapEnded();
    }
}

// Starts the reaper once per process; under the lock. False when it cannot run.
bool StartReaper(CHILDREN& c) noexcept {
    if (c.wake >= 0) return true;
    CKeepErrno keep;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return false;
    try {
        std::thread(ReapAsChildrenEnd, wake).detach();
    } catch (const std::system_error&) {
        close(wake);
        return false;
    }
    c.wake = wake;
    return true;
}

// Lists the child for reaping; fd is its pidfd, of which the reaper takes a copy of its own.
void AddChild(pid_t pid, int fd) {
    CKeepErrno keep;
    CHILDREN& c = Children();
    std::lock_guard<std::mutex> guard(c.lock);
    int own = StartReaper(c) ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    c.list.push_back(CHILD{pid, own});
    const uint64_t one = 1;
    if (c.wake >= 0) (void)!write(c.wake, &one, sizeof one);
}

// --- reading /proc -----------------------------------------------------------------------------

std::string ProcPath(const PROCESS& process, const char* leaf) {
    std::string path = "/proc/";
    path += process.fd == kCurrentProcess ? std::string("self") : std::to_string(process.pid);
    return path + "/" + leaf;
}

// The process is the one held until now: it has not been reaped, so its pid is still its own.
bool StillThere(const PROCESS& process) noexcept {
    if (process.fd == kCurrentProcess) return true;
    if (PidfdSignal(process.fd, 0) == 0 || errno == EPERM) return true;
    errno = ESRCH;
    return false;
}

// The result of a read of the process's /proc entries: a process that has gone fails with
// ESRCH whether the read failed or not.
bool Checked(bool read, const PROCESS& process) noexcept {
    if (read) return StillThere(process);
    int error = errno;
    if (StillThere(process)) errno = error;
    return false;
}

bool ReadLink(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (size_t(n) < buffer.size()) {
            target.assign(buffer, 0, size_t(n));
            return true;
        }
        if (buffer.size() >= 1 << 20) { // no link of the system is that long
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The file's bytes up to limit (or up to the first NUL when untilNul). The /proc files read
// here are bounded by the system; the limit only keeps a broken one from eating the memory.
bool ReadProcFile(const std::string& path, bool untilNul, size_t limit, std::string& data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data.clear();
    char chunk[4096];
    bool ok = true;
    while (data.size() < limit) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        data.append(chunk, std::min(size_t(n), limit - data.size()));
        if (untilNul && data.find('\0') != std::string::npos) break;
    }
    CKeepErrno keep;
    close(fd);
    return ok;
}

constexpr size_t kProcFileLimit = 16 << 20;

// --- spawning ----------------------------------------------------------------------------------

class CSpawnActions {
public:
    CSpawnActions() noexcept { _error = posix_spawn_file_actions_init(&_actions); }
    ~CSpawnActions() {
        if (_error == 0) posix_spawn_file_actions_destroy(&_actions);
    }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;

    int Error() const noexcept { return _error; }
    posix_spawn_file_actions_t* Get() noexcept { return &_actions; }

private:
    posix_spawn_file_actions_t _actions;
    int _error;
};

class CSpawnAttr {
public:
    CSpawnAttr() noexcept { _error = posix_spawnattr_init(&_attr); }
    ~CSpawnAttr() {
        if (_error == 0) posix_spawnattr_destroy(&_attr);
    }
    CSpawnAttr(const CSpawnAttr&) = delete;
    CSpawnAttr& operator=(const CSpawnAttr&) = delete;

    int Error() const noexcept { return _error; }
    posix_spawnattr_t* Get() noexcept { return &_attr; }

private:
    posix_spawnattr_t _attr;
    int _error;
};

// Our own SIGPIPE setting (ignored, so that a broken pipe is an error) and whatever signals
// the spawning thread blocks are ours, not the new program's.
int SetSignals(posix_spawnattr_t* attr) noexcept {
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (int e = posix_spawnattr_setsigmask(attr, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(attr, &pipe)) return e;
    return posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::vector<char*> PointerList(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (const std::string& text : texts)
        list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

// Ends and reaps a child that could not be taken over.
void Abandon(pid_t pid) noexcept {
    CKeepErrno keep;
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// --- modules -----------------------------------------------------------------------------------

// Where the program itself is loaded: its program headers lie in its first mapped part.
const void* ProgramBase() noexcept {
    Dl_info info;
    const void* headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (headers && dladdr(headers, &info) && info.dli_fbase) return info.dli_fbase;
    return nullptr;
}

// The loader names the program by the text it was started with; the system knows its path.
bool ProgramPath(std::string& path) {
    return ReadLink("/proc/self/exe", path);
}

} // namespace

// --- handles -----------------------------------------------------------------------------------

PROCESS GetCurrentProcess() noexcept {
    return PROCESS{kCurrentProcess, uint32_t(getpid()), false};
}

bool IsCurrentProcess(const PROCESS& process) noexcept {
    return process.fd == kCurrentProcess || process.pid == uint32_t(getpid());
}

bool OpenProcess(uint32_t pid, PROCESS& process) {
    ReapEnded();
    if (pid == 0 || pid > uint32_t(INT_MAX)) {
        errno = EINVAL;
        return false;
    }
    int fd = PidfdOpen(pid_t(pid));
    if (fd < 0) return false;
    process = PROCESS{fd, pid, false};
    return true;
}

bool CloseProcess(const PROCESS& process) {
    if (process.fd == kCurrentProcess) return true;
    bool closed = close(process.fd) == 0;
    ReapEnded();
    return closed;
}

bool SpawnProcess(const SPAWN_REQUEST& request, PROCESS& process) {
    ReapEnded();
    if (request.args.empty() || request.path.empty()) {
        errno = EINVAL;
        return false;
    }
    CSpawnActions actions;
    CSpawnAttr attr;
    int error = actions.Error() ? actions.Error() : attr.Error();
    if (!error && !request.folder.empty())
        error = posix_spawn_file_actions_addchdir_np(actions.Get(), request.folder.c_str());
    if (!error) error = SetSignals(attr.Get());
    if (error) {
        errno = error;
        return false;
    }
    std::vector<char*> argv = PointerList(request.args);
    std::vector<char*> envp;
    char** env = environ;
    if (request.environment) {
        envp = PointerList(*request.environment);
        env = envp.data();
    }
    // glibc's posix_spawn returns only once the exec has succeeded or failed, and returns the
    // exec's error (having reaped the failed child itself).
    pid_t pid = 0;
    error =
        request.searchPath
            ? posix_spawnp(&pid, request.path.c_str(), actions.Get(), attr.Get(), argv.data(), env)
            : posix_spawn(&pid, request.path.c_str(), actions.Get(), attr.Get(), argv.data(), env);
    if (error) {
        errno = error;
        return false;
    }
    // Held before it is listed for reaping, so that it is still there to be held.
    int fd = PidfdOpen(pid);
    if (fd < 0) {
        // ESRCH: it has ended and was reaped at once, as a SIGCHLD set to be ignored makes it.
        if (errno != ESRCH) Abandon(pid);
        return false;
    }
    if (request.suspended && PidfdSignal(fd, SIGSTOP) != 0) {
        Abandon(pid);
        CKeepErrno keep;
        close(fd);
        return false;
    }
    AddChild(pid, fd);
    process = PROCESS{fd, uint32_t(pid), true};
    return true;
}

bool TerminateProcess(const PROCESS& process) {
    if (process.fd == kCurrentProcess) return kill(getpid(), SIGKILL) == 0;
    return PidfdSignal(process.fd, SIGKILL) == 0;
}

EWaitResult WaitProcess(const PROCESS& process, uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    if (process.fd == kCurrentProcess) {
        errno = EDEADLK;
        return EWaitResult::Failed;
    }
    if (IMPL::FailThisCall()) return EWaitResult::Failed;
    const bool infinite = milliseconds == kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (!infinite) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = int(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        }
        pollfd pfd{process.fd, POLLIN, 0};
        int n = poll(&pfd, 1, timeout);
        if (n > 0) {
            if (pfd.revents & POLLNVAL) {
                errno = EBADF;
                return EWaitResult::Failed;
            }
            ReapEnded();
            return EWaitResult::Signaled;
        }
        if (n == 0) {
            if (Clock::now() >= deadline) return EWaitResult::TimedOut;
            continue; // a time-out longer than poll takes
        }
        if (errno != EINTR) return EWaitResult::Failed;
    }
}

// --- listing and /proc -------------------------------------------------------------------------

bool ListProcessIds(std::vector<uint32_t>& ids) {
    ids.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
    if (!dir) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        size_t n = strlen(name);
        if (n == 0 || n > 10 || strspn(name, "0123456789") != n) continue;
        unsigned long long pid = strtoull(name, nullptr, 10);
        if (pid > 0 && pid <= UINT32_MAX) ids.push_back(uint32_t(pid));
        errno = 0;
    }
    return errno == 0;
}

bool ReadProcessExe(const PROCESS& process, std::string& path) {
    return Checked(ReadLink(ProcPath(process, "exe"), path), process);
}

bool ReadProcessFolder(const PROCESS& process, std::string& path) {
    return Checked(ReadLink(ProcPath(process, "cwd"), path), process);
}

bool ReadProcessFirstArg(const PROCESS& process, std::string& arg) {
    std::string data;
    if (!Checked(ReadProcFile(ProcPath(process, "cmdline"), true, kProcFileLimit, data), process))
        return false;
    arg.assign(data, 0, data.find('\0'));
    return true;
}

bool ReadProcessArgs(const PROCESS& process, std::vector<std::string>& args) {
    std::string data;
    if (!Checked(ReadProcFile(ProcPath(process, "cmdline"), false, kProcFileLimit, data), process))
        return false;
    args.clear();
    for (size_t start = 0; start < data.size();) {
        size_t end = std::min(data.find('\0', start), data.size());
        args.emplace_back(data, start, end - start);
        start = end + 1;
    }
    return true;
}

bool ReadProcessEnvVar(const PROCESS& process, const char* name, std::string& value, bool& found) {
    std::string data;
    if (!Checked(ReadProcFile(ProcPath(process, "environ"), false, kProcFileLimit, data), process))
        return false;
    const std::string key = std::string(name) + "=";
    found = false;
    for (size_t start = 0; start < data.size();) {
        size_t end = std::min(data.find('\0', start), data.size());
        if (data.compare(start, key.size(), key) == 0 && end - start >= key.size()) {
            value.assign(data, start + key.size(), end - start - key.size());
            found = true;
            return true;
        }
        start = end + 1;
    }
    return true;
}

// --- modules and memory ------------------------------------------------------------------------

bool FindModuleBase(const void* address, const void*& base) {
    Dl_info info;
    if (!address || !dladdr(address, &info) || !info.dli_fbase) {
        errno = EFAULT;
        return false;
    }
    base = info.dli_fbase;
    return true;
}

bool GetModulePath(const void* base, std::string& path) {
    if (!base || base == ProgramBase()) return ProgramPath(path);
    Dl_info info;
    // A name only for an address where a module starts, not one inside it.
    if (!dladdr(base, &info) || info.dli_fbase != base || !info.dli_fname || !*info.dli_fname) {
        errno = EFAULT;
        return false;
    }
    path = info.dli_fname;
    return true;
}

void TrimMemory() noexcept {
    malloc_trim(0);
}

} // namespace Dunmere::Platform
