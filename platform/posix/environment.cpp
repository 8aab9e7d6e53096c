#include "platform/environment.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace Dunmere::Platform {

const char* GetEnvironmentVariable(const char* name) noexcept {
    return getenv(name);
}

bool SetEnvironmentVariable(const char* name, const char* value) noexcept {
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

const char* const* GetEnvironmentBlock() noexcept {
    static const char* const kEmpty[] = {nullptr};
    return environ ? environ : kEmpty;
}

bool GetCommandLineArgs(std::vector<std::string>& args) {
    args.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen("/proc/self/cmdline", "rbe"), fclose);
    if (!f) return false;
    // Each argument ends in a NUL, so an empty one is a NUL of its own.
    std::string all;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f.get())) > 0;)
        all.append(chunk, n);
    if (ferror(f.get()) || all.empty()) return false;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size(); // rewritten without its last NUL
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return true;
}

} // namespace Dunmere::Platform
