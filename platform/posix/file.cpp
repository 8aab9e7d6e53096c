/*
 * Maps a file interface built on access, disposition and FILETIME values onto POSIX descriptors.
 * Every open is close-on-exec, and reads, writes, opens and size changes are retried when a signal
 * interrupts them. Two test hooks share atomic state with the calls here: FailWritesAfter arms a
 * countdown that makes a chosen WriteFile fail with a chosen errno, and HookFlushes installs a
 * callback that TellFlush asks before FlushFile reaches fsync.
 */
#include "platform/file.h"

#include "platform/syserror.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dunmere::Platform {

// This lets kCurrentFolder be passed unchanged as the folder argument of the *at calls.
static_assert(kCurrentFolder == AT_FDCWD);

namespace {

// A value of 0 means disarmed; a value of n means the nth write from now fails.
std::atomic<uint32_t> g_writeFailCountdown{0};
std::atomic<uint32_t> g_writeFailError{0};

// True, with errno set, when this write is the one a test asked to fail.
bool FailThisWrite() noexcept {
    // The decrement is a compare-exchange, so only the call that moves the count from 1 to 0
    // fails. For example, after FailWritesAfter(3, EIO) the counts go 3→2 and 2→1 on two writes
    // that succeed, then 1→0 fails the third write with EIO, and later writes see 0.
    uint32_t n = g_writeFailCountdown.load(std::memory_order_acquire);
    while (n != 0) {
        if (g_writeFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
            if (n != 1) return false;
            errno = int(g_writeFailError.load(std::memory_order_relaxed));
            return true;
        }
    }
    return false;
}

std::atomic<IMPL::TFlushHook> g_flushHook{nullptr};

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

// Write without read opens write-only; no access bits at all open read-only.
int AccessFlags(uint32_t access) {
    bool read = (access & kGenericRead) != 0;
    bool write = (access & kGenericWrite) != 0;
    if (write) return read ? O_RDWR : O_WRONLY;
    return O_RDONLY;
}

// Truncating needs write access, so kTruncateExisting without kGenericWrite is refused, as is any
// unknown disposition. That case opens without O_CREAT and so fails when the file is missing.
bool DispositionFlags(uint32_t disposition, uint32_t access, int& flags) {
    switch (disposition) {
    case kCreateNew:
        flags = O_CREAT | O_EXCL;
        return true;
    case kCreateAlways:
        flags = O_CREAT | O_TRUNC;
        return true;
    case kOpenExisting:
        flags = 0;
        return true;
    case kOpenAlways:
        flags = O_CREAT;
        return true;
    case kTruncateExisting:
        flags = O_TRUNC;
        return (access & kGenericWrite) != 0;
    default:
        return false;
    }
}

// Closes fd when it names a folder, which is never opened as a file.
int RefuseFolder(int fd) {
    // A negative fd passes through unchanged. A folder is closed and kInvalidFile returned with
    // EISDIR.
    struct stat st;
    if (fd < 0) return fd;
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) return fd;
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    errno = error;
    return kInvalidFile;
}

int OpenRetrying(const char* path, int flags, int folder = AT_FDCWD) {
    for (;;) {
        // The 0666 mode applies only when O_CREAT creates the file, and the umask narrows it.
        int fd = openat(folder, path, flags | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Opening this link opens the same file again, as a new open with its own access mode and offset.
std::string FdLink(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return link;
}

// Sub-100-nanosecond parts are dropped: 1 second and 250 ns give 10,000,000 + kEpochTicks + 2
// ticks, split into low and high 32-bit halves.
FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds) {
    uint64_t ticks = uint64_t((seconds * kTicksPerSecond) + kEpochTicks + nanoseconds / 100);
    return FILETIME{uint32_t(ticks), uint32_t(ticks >> 32)};
}

timespec FromFileTime(const FILETIME& ft) {
    int64_t ticks = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kEpochTicks;
    int64_t seconds = ticks / kTicksPerSecond;
    int64_t rest = ticks % kTicksPerSecond;
    // This keeps tv_nsec in [0, 1e9) for times before 1970. For example, -5 ticks gives seconds 0
    // and rest -5, which becomes rest 9,999,995 and seconds -1, so tv_nsec is 999,999,500.
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    return timespec{time_t(seconds), long(rest * 100)};
}

} // namespace

int OpenFile(const char* path, uint32_t access, uint32_t disposition) {
    return OpenFileIn(AT_FDCWD, path, access, disposition);
}

// Returns a descriptor, or a negative value with errno set.
int OpenFileIn(int folder, const char* name, uint32_t access, uint32_t disposition) {
    int flags = 0;
    if (!DispositionFlags(disposition, access, flags)) {
        errno = EINVAL;
        return kInvalidFile;
    }
    flags |= AccessFlags(access);
    int fd = OpenRetrying(name, flags, folder);
    // The system itself refuses to write to a folder or create one as a file (EISDIR); only a
    // plain read may open one.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0) return fd;
    return RefuseFolder(fd);
}

int ReOpenFile(int fd, uint32_t access) {
    if (fd < 0) {
        errno = EBADF;
        return kInvalidFile;
    }
    // A pipe's end reopens as a named pipe would, which waits for the other end unless asked
    // not to; the descriptor then blocks as any other.
    int again = RefuseFolder(OpenRetrying(FdLink(fd).c_str(), AccessFlags(access) | O_NONBLOCK));
    // The descriptor is opened with O_NONBLOCK so that the open does not wait, and the flag is
    // cleared afterwards. If clearing fails, the new descriptor is closed and errno is kept from
    // the fcntl.
    if (again < 0) return again;
    int flags = fcntl(again, F_GETFL);
    if (flags < 0 || fcntl(again, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        close(again);
        errno = error;
        return kInvalidFile;
    }
    return again;
}

int OpenFileNode(const char* path) {
    return OpenFileNodeIn(AT_FDCWD, path);
}

// An O_PATH descriptor names the entry without opening its contents: it serves fstat and the *at
// calls but cannot read or write.
int OpenFileNodeIn(int folder, const char* name) {
    return OpenRetrying(name, O_PATH, folder);
}

bool GetFileKind(int fd, EFileKind& kind) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    kind = S_ISREG(st.st_mode)   ? EFileKind::Regular
           : S_ISDIR(st.st_mode) ? EFileKind::Folder
                                 : EFileKind::Other;
    return true;
}

bool CloseFile(int fd) {
    // The descriptor is gone even when close reports EINTR, so it is never closed twice.
    return close(fd) == 0 || errno == EINTR;
}

// One read is made, which may return fewer bytes than asked; done == 0 with true means end of
// file. Requests are capped at INT_MAX.
bool ReadFile(int fd, void* buffer, uint32_t n, uint32_t& done) {
    done = 0;
    for (;;) {
        ssize_t k = read(fd, buffer, n > INT_MAX ? INT_MAX : n);
        if (k >= 0) {
            done = uint32_t(k);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

// pread leaves the descriptor's offset where it was.
bool ReadFileAt(int fd, int64_t offset, void* buffer, uint32_t n, uint32_t& done) {
    done = 0;
    for (;;) {
        ssize_t k = pread(fd, buffer, n > INT_MAX ? INT_MAX : n, off_t(offset));
        if (k >= 0) {
            done = uint32_t(k);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

// The test failure is checked once per call, before any byte is written. Partial writes continue
// until all n bytes are out, and n == 0 succeeds without a write.
bool WriteFile(int fd, const void* buffer, uint32_t n) {
    if (FailThisWrite()) return false;
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t k = write(fd, p, n > INT_MAX ? INT_MAX : n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= uint32_t(k);
    }
    return true;
}

// method indexes kWhence; any value above kFileEnd gets EINVAL before lseek is called.
bool SeekFile(int fd, int64_t offset, uint32_t method, int64_t& position) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (method > kFileEnd) {
        errno = EINVAL;
        return false;
    }
    off_t r = lseek(fd, off_t(offset), kWhence[method]);
    if (r < 0) return false;
    position = int64_t(r);
    return true;
}

bool GetFileSize(int fd, int64_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size = int64_t(st.st_size);
    return true;
}

bool SetFileSize(int fd, int64_t size) {
    for (;;) {
        if (ftruncate(fd, off_t(size)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Steps run in this order: the test failure, then the flush hook (whose nonzero result becomes
// errno), then fsync.
bool FlushFile(int fd) {
    if (IMPL::FailThisCall()) return false;
    if (!IMPL::TellFlush(fd)) return false;
    return fsync(fd) == 0;
}

// Offset 0 with length 0 covers the whole file. This only starts writeback and does not wait, so
// the data is not yet durable.
bool StartFileWriteback(int fd) {
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

bool GetFileTimes(int fd, FILETIME* creation, FILETIME* access, FILETIME* write) {
    struct statx st;
    // An empty path with AT_EMPTY_PATH makes statx describe fd itself. When the file system gives
    // no birth time, the creation time falls back to the modification time.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0)
        return false;
    auto convert = [](const statx_timestamp& t) { return ToFileTime(t.tv_sec, t.tv_nsec); };
    if (creation) *creation = convert((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
    if (access) *access = convert(st.stx_atime);
    if (write) *write = convert(st.stx_mtime);
    return true;
}

bool SetFileTimes(int fd, const FILETIME* access, const FILETIME* write) {
    // UTIME_OMIT leaves a time unchanged when its pointer is null.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (access) times[0] = FromFileTime(*access);
    if (write) times[1] = FromFileTime(*write);
    return futimens(fd, times) == 0;
}

bool SetFileMode(int fd, uint32_t mode) {
    return fchmod(fd, mode_t(mode)) == 0;
}

bool SetFileOwner(int fd, uint32_t owner, uint32_t group) {
    return fchown(fd, uid_t(owner), gid_t(group)) == 0;
}

// A mapping needs read access, and a writable mapping needs O_RDWR. The duplicate is
// close-on-exec.
int DuplicateForMapping(int fd, bool write) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return kInvalidFile;
    int mode = flags & O_ACCMODE;
    if (mode == O_WRONLY || (write && mode != O_RDWR)) {
        errno = EACCES;
        return kInvalidFile;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool GetFilePath(int fd, std::string& path) {
    std::string link = FdLink(fd);
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t k = readlink(link.c_str(), buffer.data(), buffer.size());
        if (k < 0) return false;
        // readlink neither ends the text with a NUL nor reports truncation, so a result that fills
        // the buffer may be cut. The buffer then doubles, 256 to 512 and so on, and the read is
        // tried again.
        if (size_t(k) < buffer.size()) {
            buffer.resize(size_t(k));
            path = buffer;
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

bool CreatePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

bool MapFile(int fd, int64_t offset, uint32_t size, bool write, bool copy, bool execute, void* base,
             void*& address) {
    int protection = PROT_READ | (write ? PROT_WRITE : 0) | (execute ? PROT_EXEC : 0);
    // copy gives a private copy-on-write mapping. A non-null base asks for exactly that address
    // without replacing an existing mapping.
    int flags = (copy ? MAP_PRIVATE : MAP_SHARED) | (base ? MAP_FIXED_NOREPLACE : 0);
    void* p = mmap(base, size, protection, flags, fd, off_t(offset));
    if (p == MAP_FAILED) return false;
    if (base && p != base) { // a kernel without MAP_FIXED_NOREPLACE takes it as a hint
        munmap(p, size);
        errno = EEXIST;
        return false;
    }
    address = p;
    return true;
}

bool UnmapFile(void* address, uint32_t size) {
    return munmap(address, size) == 0;
}

void IMPL::HookFlushes(TFlushHook hook) noexcept {
    g_flushHook.store(hook, std::memory_order_release);
}

// The hook gets the device and the inode, or 0 for the whole file system, and returns an errno
// value, 0 meaning success. If fstat fails the hook is skipped and the flush goes ahead. On
// success errno is left as it was.
bool IMPL::TellFlush(int fd, bool wholeFileSystem) noexcept {
    const TFlushHook hook = g_flushHook.load(std::memory_order_acquire);
    if (!hook) return true;
    const int error = errno;
    struct stat st;
    uint32_t failure = 0;
    if (fstat(fd, &st) == 0)
        failure = hook(uint64_t(st.st_dev), wholeFileSystem ? 0 : uint64_t(st.st_ino));
    errno = failure ? int(failure) : error;
    return failure == 0;
}

// The error is stored before the countdown is released, so a writer that sees the countdown also
// sees the error.
void IMPL::FailWritesAfter(uint32_t n, uint32_t error) noexcept {
    g_writeFailError.store(error, std::memory_order_relaxed);
    g_writeFailCountdown.store(n, std::memory_order_release);
}

} // namespace Dunmere::Platform
