// A folder shown again through a real FUSE mount (bindfs, by scripts/bindfs-mount.sh), for
// the tests of file systems that refuse some calls or never report changes made below them.
// The test binary's target defines DUNMERE_BINDFS_MOUNT as the script's path.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace Dunmere::Testing {

class CFuseMount {
public:
    // Mounts source (created here) on mountPoint; where that cannot be done, Why() tells why.
    CFuseMount(const std::filesystem::path& source, const std::filesystem::path& mountPoint)
        : _mountPoint(mountPoint) {
        std::filesystem::create_directories(source);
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
