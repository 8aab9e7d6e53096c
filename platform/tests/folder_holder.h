// A folder as another program holds it, for the tests of the folder lock: opened by its own
// path and locked or let go with the system's own calls; and whether the tests run as root.
#pragma once

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Dunmere::Testing {

class CFolderHolder {
public:
    explicit CFolderHolder(const std::filesystem::path& folder)
        : _fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~CFolderHolder() {
        if (_fd >= 0) close(_fd);
    }
    CFolderHolder(const CFolderHolder&) = delete;
    CFolderHolder& operator=(const CFolderHolder&) = delete;

    bool IsOpen() const { return _fd >= 0; }
    // Waits until the folder is free, then holds it.
    bool Lock() { return flock(_fd, LOCK_EX) == 0; }
    void Unlock() { flock(_fd, LOCK_UN); }
    // Another holder could take the folder now.
    bool IsFree() const {
        if (flock(_fd, LOCK_EX | LOCK_NB) != 0) return false;
        flock(_fd, LOCK_UN);
        return true;
    }

private:
    int _fd;
};

inline bool RunsAsRoot() {
    return geteuid() == 0;
}

} // namespace Dunmere::Testing
