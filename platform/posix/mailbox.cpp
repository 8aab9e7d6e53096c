#include "platform/mailbox.h"
#include "platform/syserror.h"

#include "platform/posix/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

// Published messages are "m-<nanoseconds since 1970, 20 digits>-<pid>", so that the names sort
// in the order of posting; a message being written has a name starting with ".".
constexpr char kMessagePrefix[] = "m-";

bool Failed(int error) noexcept {
    SetLastError(uint32_t(error));
    return false;
}

// A folder of ours that nobody else may enter, as the descriptor opened (never through a link);
// -1 with errno set otherwise, EACCES when it is somebody else's or open to others.
int OpenOwnFolder(const char* folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int error = fstat(fd, &st) < 0 ? errno : 0;
    if (!error && (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) error = EACCES;
    if (!error) return fd;
    close(fd);
    errno = error;
    return -1;
}

std::string MessageName(bool temporary) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    std::snprintf(name, sizeof name, "%s%020llu-%d", temporary ? ".t-" : kMessagePrefix,
                  (unsigned long long)now.tv_sec * 1000000000ull + (unsigned long long)now.tv_nsec,
                  int(getpid()));
    return name;
}

int WriteMessage(int dir, const std::string& message) {
    const std::string temporary = MessageName(true);
    int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd < 0) return errno;
    int r = WriteAll(fd, message.data(), message.size()) ? 0 : errno;
    if (close(fd) < 0 && !r) r = errno;
    if (!r && renameat(dir, temporary.c_str(), dir, MessageName(false).c_str()) < 0) r = errno;
    if (r) unlinkat(dir, temporary.c_str(), 0);
    return r;
}

// The message's bytes when it is a regular file of ours that only we may read and at most
// maxSize long; false otherwise (it is removed either way).
bool ReadMessage(int dir, const char* name, size_t maxSize, std::string& message) {
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 077) == 0 && size_t(st.st_size) <= maxSize;
    if (ok) {
        message.resize(size_t(st.st_size));
        size_t got = 0;
        while (ok && got < message.size()) {
            const ssize_t k = read(fd, message.data() + got, message.size() - got);
            if (k < 0 && errno == EINTR) continue;
            ok = k > 0;
            if (ok) got += size_t(k);
        }
    }
    close(fd);
    return ok;
}

} // namespace

bool PostMailboxMessage(const char* folder, const std::string& message) noexcept {
    try {
        if (mkdir(folder, 0700) < 0 && errno != EEXIST) return Failed(errno);
        int dir = OpenOwnFolder(folder);
        if (dir < 0) return Failed(errno);
        const int r = WriteMessage(dir, message);
        close(dir);
        return r ? Failed(r) : true;
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

bool TakeMailboxMessages(const char* folder, size_t maxSize,
                         std::vector<std::string>& messages) noexcept {
    messages.clear();
    try {
        int dir = OpenOwnFolder(folder);
        if (dir < 0) return errno == ENOENT ? true : Failed(errno);
        std::unique_ptr<DIR, int (*)(DIR*)> list(fdopendir(dir), closedir);
        if (!list) {
            const int error = errno;
            close(dir);
            return Failed(error);
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(list.get()))
            if (std::string_view(entry->d_name).starts_with(kMessagePrefix))
                names.emplace_back(entry->d_name);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string message;
            if (ReadMessage(dir, name.c_str(), maxSize, message))
                messages.push_back(std::move(message));
            unlinkat(dir, name.c_str(), 0);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

} // namespace Dunmere::Platform
