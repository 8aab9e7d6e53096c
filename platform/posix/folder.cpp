/*
 * Opens folders as descriptors and takes advisory flock locks on them. Folder and file-system
 * flushes first run the same test-failure and flush-hook checks that file flushes use, then call
 * fsync or syncfs.
 */
#include "platform/folder.h"

#include "platform/file.h"
#include "platform/posix/kept_elsewhere.h"
#include "platform/syserror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Dunmere::Platform {

int OpenFolder(const char* path) {
    return OpenFolderIn(AT_FDCWD, path);
}

// O_DIRECTORY makes a non-folder fail with ENOTDIR. Interrupted opens are retried.
int OpenFolderIn(int folder, const char* name) {
    int fd;
    do {
        fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidFile : fd;
}

// An exclusive flock waits until the lock is free; TryLockFolder returns false at once when
// another holder has it.
bool LockFolder(int folder) {
    int result;
    do {
        result = flock(folder, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool TryLockFolder(int folder) {
    int result;
    do {
        result = flock(folder, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FlushFolder(int folder) {
    if (IMPL::FailThisCall()) return false;
    if (!IMPL::TellFlush(folder)) return false;
    return fsync(folder) == 0;
}

// Folders on file systems kept elsewhere are refused with EOPNOTSUPP before the hook is asked. The
// hook is then told inode 0, meaning the whole file system.
bool FlushFileSystem(int folder) {
    if (IMPL::FailThisCall()) return false;
    if (IsKeptElsewhere(folder)) {
        errno = EOPNOTSUPP;
        return false;
    }
    if (!IMPL::TellFlush(folder, true)) return false;
    return syncfs(folder) == 0;
}

} // namespace Dunmere::Platform
