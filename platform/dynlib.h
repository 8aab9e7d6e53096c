// Libraries loaded at run time and their functions found by name.
//
// "kernel32" and "psapi" (in any letter case, with or without ".dll") are no files here: they
// name built-in tables of this layer's stand-ins for the Windows functions that the library
// binds by name. A table holds only the functions that can do their job on this system; asking
// for any other fails as for a function a library lacks.
//
// Failing operations return a failure value and leave the error number as the last error
// (platform/syserror.h).
#pragma once

#include <cstdint>

namespace Dunmere::Platform {

struct MODULE;

// The library at path (UTF-8). A path without "/" is searched for as the dynamic linker
// searches; failing, it reports ENOENT. A path with "/" that fails reports why the file cannot
// be reached (ENOENT, EACCES, ...), or ENOEXEC when it can but is no library the loader takes.
// An empty path fails with ENOENT.
MODULE* LoadLibrary(const char* path) noexcept;
// Fails with EINVAL when the loader refuses the handle.
bool FreeLibrary(MODULE* module) noexcept;
// The address of the function name; null, failing with ENOSYS, when the library has none.
void* GetProcAddress(MODULE* module, const char* name) noexcept;

// The stand-ins' signatures, as their callers declare them.
// kernel32 SwitchToThread: offers the rest of the time slice to other threads; non-zero when
// the system took the offer (it does not tell whether another thread ran).
using SwitchToThreadProc = int32_t();
// kernel32 GetMaximumProcessorCount: the processors the system is configured with, for group
// 0xFFFF (all groups) or 0, the only group here; 0 for any other group.
using GetMaximumProcessorCountProc = uint32_t(uint16_t group);

} // namespace Dunmere::Platform
