// Running the tools a benchmark compares with: a shell command, a path quoted for it, and
// whether a tool is installed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Dunmere::Bench {

// The path in single quotes, as the benchmarks' temporary paths need (they hold none).
inline std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The command through the shell; its exit status as std::system gives it.
inline int Run(const std::string& command) {
    return std::system(command.c_str());
}

inline bool HasTool(const char* name) {
    return Run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

} // namespace Dunmere::Bench
