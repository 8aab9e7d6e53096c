#include "platform/mailbox.h"
#include "platform/syserror.h"

#include "platform/posix/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

// Published requests are "m-<nanoseconds since 1970, 20 digits>-<pid>", so that the names sort
// in the order of posting; the answer to one is "a-" and the same rest; a file being written
// has a name starting with ".".
constexpr std::string_view kRequestPrefix = "m-";
constexpr std::string_view kAnswerPrefix = "a-";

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

// Closes the folder's descriptor however the caller leaves.
struct FOLDER {
    explicit FOLDER(const char* path)
        : fd(OpenOwnFolder(path)) {}
    ~FOLDER() {
        if (fd >= 0) close(fd);
    }
    FOLDER(const FOLDER&) = delete;
    FOLDER& operator=(const FOLDER&) = delete;
    int fd;
};

std::string UniqueName(std::string_view prefix) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    std::snprintf(name, sizeof name, "%.*s%020llu-%d", int(prefix.size()), prefix.data(),
                  (unsigned long long)now.tv_sec * 1000000000ull + (unsigned long long)now.tv_nsec,
                  int(getpid()));
    return name;
}

// A request's name, one entry of the folder: nothing else is ever opened or removed by name.
bool IsRequestName(std::string_view name) {
    return name.starts_with(kRequestPrefix) && name.find('/') == std::string_view::npos;
}

std::string AnswerName(std::string_view request) {
    return std::string(kAnswerPrefix) + std::string(request.substr(kRequestPrefix.size()));
}

// Writes the bytes under a temporary name and publishes them under name (a unique one when
// name is empty: it receives it); the descriptor stays open, locked, in hold when asked for.
int Publish(int dir, const std::string& bytes, std::string& name, int* hold) {
    const std::string temporary = UniqueName(".t-");
    int fd = openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd < 0) return errno;
    int r = hold && flock(fd, LOCK_EX | LOCK_NB) < 0 ? errno : 0;
    if (!r && !WriteAll(fd, bytes.data(), bytes.size())) r = errno;
    if (name.empty()) name = UniqueName(kRequestPrefix);
    if (!r && renameat(dir, temporary.c_str(), dir, name.c_str()) < 0) r = errno;
    if (r) unlinkat(dir, temporary.c_str(), 0);
    if (r || !hold) {
        if (close(fd) < 0 && !r) r = errno;
    } else {
        *hold = fd;
    }
    return r;
}

enum class EFound { Missing, Refused, Taken };

// Opens name when it is a regular file of ours that only we may read and at most maxSize long:
// the descriptor, or -1 (Missing when there is no such entry, Refused otherwise).
int OpenOwnFile(int dir, const char* name, size_t maxSize, EFound& found, size_t& size) {
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        found = errno == ENOENT ? EFound::Missing : EFound::Refused;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) == 0 && size_t(st.st_size) <= maxSize) {
        found = EFound::Taken;
        size = size_t(st.st_size);
        return fd;
    }
    close(fd);
    found = EFound::Refused;
    return -1;
}

bool ReadWhole(int fd, size_t size, std::string& bytes) {
    bytes.resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t k = read(fd, bytes.data() + got, size - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        got += size_t(k);
    }
    return true;
}

// The sender holds the request: our own test of its lock does not get it.
bool IsHeld(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

void RemoveRequest(int dir, const std::string& name) {
    unlinkat(dir, AnswerName(name).c_str(), 0);
    unlinkat(dir, name.c_str(), 0);
}

// The request's bytes while its sender waits and it has no answer; false otherwise, the request
// removed with its answer when the sender has ended or the file is not one a request may be.
bool ReadWaiting(int dir, const std::string& name, bool answered, size_t maxSize,
                 std::string* message) {
    EFound found;
    size_t size = 0;
    const int fd = OpenOwnFile(dir, name.c_str(), maxSize, found, size);
    if (fd < 0) {
        if (found == EFound::Refused) RemoveRequest(dir, name);
        return false;
    }
    const bool held = IsHeld(fd);
    const bool read = held && !answered && (!message || ReadWhole(fd, size, *message));
    if (!held || (!answered && !read)) RemoveRequest(dir, name);
    close(fd);
    return read;
}

} // namespace

bool PostRequest(const char* folder, const std::string& message,
                 MAILBOX_POSTING& posting) noexcept {
    try {
        if (mkdir(folder, 0700) < 0 && errno != EEXIST) return Failed(errno);
        FOLDER dir(folder);
        if (dir.fd < 0) return Failed(errno);
        std::string name;
        int hold = -1;
        if (const int r = Publish(dir.fd, message, name, &hold)) return Failed(r);
        posting.name = std::move(name);
        posting.hold = hold;
        return true;
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

bool TakeAnswer(const char* folder, const MAILBOX_POSTING& posting, size_t maxSize,
                bool& answered, std::string& answer) noexcept {
    answered = false;
    answer.clear();
    try {
        FOLDER dir(folder);
        if (dir.fd < 0) return Failed(errno);
        const std::string name = AnswerName(posting.name);
        EFound found;
        size_t size = 0;
        const int fd = OpenOwnFile(dir.fd, name.c_str(), maxSize, found, size);
        if (fd < 0) {
            if (found == EFound::Refused) unlinkat(dir.fd, name.c_str(), 0);
            return true;
        }
        answered = ReadWhole(fd, size, answer);
        const int error = errno;
        close(fd);
        if (!answered) answer.clear();
        return answered ? true : Failed(error);
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

void WithdrawRequest(const char* folder, MAILBOX_POSTING& posting) noexcept {
    try {
        FOLDER dir(folder);
        if (dir.fd >= 0 && IsRequestName(posting.name)) RemoveRequest(dir.fd, posting.name);
    } catch (const std::bad_alloc&) {
    }
    if (posting.hold >= 0) close(posting.hold);
    posting.hold = -1;
}

bool ListWaitingRequests(const char* folder, size_t maxSize,
                         std::vector<MAILBOX_REQUEST>& requests) noexcept {
    requests.clear();
    try {
        int fd = OpenOwnFolder(folder);
        if (fd < 0) return errno == ENOENT ? true : Failed(errno);
        std::unique_ptr<DIR, int (*)(DIR*)> list(fdopendir(fd), closedir);
        if (!list) {
            const int error = errno;
            close(fd);
            return Failed(error);
        }
        std::vector<std::string> names;
        std::set<std::string> answers;
        while (const dirent* entry = readdir(list.get())) {
            const std::string_view name(entry->d_name);
            if (IsRequestName(name)) names.emplace_back(name);
            if (name.starts_with(kAnswerPrefix)) answers.emplace(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // Answered, a request is its sender's to take away, nobody's to run again.
            const bool answered = answers.erase(AnswerName(name)) > 0;
            std::string message;
            if (ReadWaiting(fd, name, answered, maxSize, &message))
                requests.push_back({name, std::move(message)});
        }
        return true;
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

bool IsRequestWaiting(const char* folder, const std::string& name) noexcept {
    try {
        FOLDER dir(folder);
        if (dir.fd < 0 || !IsRequestName(name)) return false;
        const bool answered =
            faccessat(dir.fd, AnswerName(name).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        return ReadWaiting(dir.fd, name, answered, SIZE_MAX, nullptr);
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

bool AnswerRequest(const char* folder, const std::string& name,
                   const std::string& answer) noexcept {
    try {
        if (!IsRequestName(name)) return Failed(EINVAL);
        FOLDER dir(folder);
        if (dir.fd < 0) return Failed(errno);
        // A request that is gone was removed with its sender: nobody would take the answer.
        if (faccessat(dir.fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) < 0) return Failed(errno);
        std::string answerName = AnswerName(name);
        const int r = Publish(dir.fd, answer, answerName, nullptr);
        return r ? Failed(r) : true;
    } catch (const std::bad_alloc&) {
        return Failed(ENOMEM);
    }
}

} // namespace Dunmere::Platform
