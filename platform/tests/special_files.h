// Entries that are no regular files, for the tests of what must never open them for reading:
// named pipes and device nodes in a test's own folder, and a rescue for a test that opens a
// pipe after all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Dunmere::Testing {

inline bool MakePipe(const std::filesystem::path& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

// A character device of the null device's numbers; false where the user may make none.
inline bool MakeNullDevice(const std::filesystem::path& path) {
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Opens the pipe at path for writing and closes it at once, should nothing have stopped it
// within a generous while: a reader stuck on the pipe then reads its end and goes on, so a test
// that opens the pipe fails instead of hanging. Nothing happens for an empty path.
class CPipeRescue {
public:
    explicit CPipeRescue(const std::filesystem::path& pipe) {
        if (pipe.empty()) return;
        _thread = std::thread([this, pipe] {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_cv.wait_for(lock, std::chrono::seconds(20), [this] { return _stop; })) return;
            _needed = true;
            lock.unlock();
            int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) close(fd);
        });
    }
    ~CPipeRescue() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _cv.notify_all();
        if (_thread.joinable()) _thread.join();
    }
    CPipeRescue(const CPipeRescue&) = delete;
    CPipeRescue& operator=(const CPipeRescue&) = delete;

    bool WasNeeded() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _needed;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _stop = false;
    bool _needed = false;
    std::thread _thread;
};

} // namespace Dunmere::Testing
