/*
 * Gives a library loader with two kinds of module handle: a name found in the built-in table
 * (compared without case, with an optional ".dll" ending) returns the address of that table entry
 * as its handle, and any other name goes to dlopen. FreeLibrary and GetProcAddress tell the kinds
 * apart by comparing the handle with the address of each built-in entry. Every failure is reported
 * through errno, which is worked out here because the loader reports only text.
 */
#include "platform/dynlib.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

// Returns 1 when sched_yield succeeds and 0 when it fails.
int32_t SwitchToThread() {
    return sched_yield() == 0 ? 1 : 0;
}

// Only groups 0 and 0xFFFF are answered; any other group, or a failed sysconf, reports 0
// processors.
uint32_t GetMaximumProcessorCount(uint16_t group) {
    if (group != 0xFFFF && group != 0) return 0;
    long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? uint32_t(n) : 0;
}

struct PROC_ENTRY {
    const char* name;
    void* address;
};

template <class F>
void* Address(F* f) {
    return reinterpret_cast<void*>(f);
}

const PROC_ENTRY kKernel32[] = {
    {"GetMaximumProcessorCount", Address<GetMaximumProcessorCountProc>(GetMaximumProcessorCount)},
    {"SwitchToThread", Address<SwitchToThreadProc>(SwitchToThread)},
};

// A library with no functions has null begin and end, so a lookup in it scans nothing and finds
// nothing.
struct BUILTIN_LIBRARY {
    const char* name;
    const PROC_ENTRY* begin;
    const PROC_ENTRY* end;
};

// psapi's process and mapping functions have no stand-in yet: binding them reports them
// missing.
const BUILTIN_LIBRARY kBuiltins[] = {
    {"kernel32", std::begin(kKernel32), std::end(kKernel32)},
    {"psapi", nullptr, nullptr},
};

// The ending is stripped before comparing: "abc.DLL" gives n = 7 - 4 = 3, and only a table name of
// length 3 can match. A bare ".dll" is left whole, and a path with folders never matches, because
// the whole remaining text is compared.
const BUILTIN_LIBRARY* FindBuiltin(const char* path) noexcept {
    size_t n = strlen(path);
    if (n > 4 && strcasecmp(path + n - 4, ".dll") == 0) n -= 4;
    for (const auto& library : kBuiltins)
        if (strlen(library.name) == n && strncasecmp(path, library.name, n) == 0) return &library;
    return nullptr;
}

// Any handle that is not the address of a table entry is taken to come from dlopen.
const BUILTIN_LIBRARY* AsBuiltin(MODULE* module) noexcept {
    for (const auto& library : kBuiltins)
        if (module == reinterpret_cast<const MODULE*>(&library)) return &library;
    return nullptr;
}

} // namespace

MODULE* LoadLibrary(const char* path) noexcept {
    if (!*path) {
        errno = ENOENT; // dlopen would hand out the program itself
        return nullptr;
    }
    if (const BUILTIN_LIBRARY* library = FindBuiltin(path))
        return reinterpret_cast<MODULE*>(const_cast<BUILTIN_LIBRARY*>(library));
    // RTLD_NOW binds every symbol now, so an unresolved one fails here rather than at a later
    // call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle) return static_cast<MODULE*>(handle);
    // The loader tells why only in its text (not kept here) and leaves no errno: tell it
    // again from what can be checked.
    dlerror();
    // With no slash the loader searched for the name, so the file was not found. A file that
    // exists but would not load gets ENOEXEC. Otherwise errno is what access reported.
    if (!strchr(path, '/'))
        errno = ENOENT;
    else if (access(path, F_OK) == 0)
        errno = ENOEXEC;
    return nullptr;
}

bool FreeLibrary(MODULE* module) noexcept {
    if (AsBuiltin(module)) return true;
    // A refused close is reported as EINVAL, and the loader's pending text is cleared.
    if (dlclose(module) == 0) return true;
    dlerror();
    errno = EINVAL;
    return false;
}

void* GetProcAddress(MODULE* module, const char* name) noexcept {
    void* address = nullptr;
    if (const BUILTIN_LIBRARY* library = AsBuiltin(module)) {
        // This is a linear scan; if a name appears twice, the last match wins.
        for (const PROC_ENTRY* p = library->begin; p != library->end; ++p)
            if (strcmp(p->name, name) == 0) address = p->address;
    } else {
        address = dlsym(module, name);
        if (!address) dlerror();
    }
    if (!address) errno = ENOSYS;
    return address;
}

} // namespace Dunmere::Platform
