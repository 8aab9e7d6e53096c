// What file systems differ in, for the tests of the calls some refuse and of the changes some
// never report: a folder shown again through a real FUSE mount (bindfs, by
// scripts/bindfs-mount.sh, whose path the test binary's target defines as
// DUNMERE_BINDFS_MOUNT), and an exchange of two entries' names.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>

namespace Dunmere::Testing {

// a takes b's place and b takes a's at once, as one rename; false, with errno set, where the
// file system cannot.
inline bool ExchangeEntries(const std::filesystem::path& a, const std::filesystem::path& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

class CFuseMount {
public:
    // Mounts source on mountPoint, making both when missing; where that cannot be done, Why()
    // tells why.
    CFuseMount(const std::filesystem::path& source, const std::filesystem::path& mountPoint)
        : _mountPoint(mountPoint) {
        _mounted = _Run("mount " + _Quoted(source) + " " + _Quoted(mountPoint), _why);
    }
    ~CFuseMount() {
        std::string ignored;
        if (_mounted) _Run("unmount " + _Quoted(_mountPoint), ignored);
    }
    CFuseMount(const CFuseMount&) = delete;
    CFuseMount& operator=(const CFuseMount&) = delete;

    bool IsMounted() const { return _mounted; }
    const std::string& Why() const { return _why; }

private:
    static std::string _Quoted(const std::filesystem::path& path) {
        std::string quoted = "'";
        for (char c : path.string())
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    // Runs the script with arguments; true when it succeeded, else its output goes to output.
    static bool _Run(const std::string& arguments, std::string& output) {
        output.clear();
        std::string command = std::string(DUNMERE_BINDFS_MOUNT) + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return false;
        char buffer[256];
        while (size_t k = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, k);
        return pclose(pipe) == 0;
    }

    std::filesystem::path _mountPoint;
    bool _mounted = false;
    std::string _why;
};

} // namespace Dunmere::Testing
