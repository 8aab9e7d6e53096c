// The process's environment variables and the arguments it was started with, as the system
// holds them: bytes, UTF-8 by convention.
#pragma once

#include <string>
#include <vector>

namespace Dunmere::Platform {

// The value of the variable spelled exactly name; null when it is not set. Valid until the
// environment changes.
const char* GetEnvironmentVariable(const char* name) noexcept;

// Sets the variable to value, or removes it when value is null. False (errno) when the name is
// empty or holds "=".
bool SetEnvironmentVariable(const char* name, const char* value) noexcept;

// Every variable as a "NAME=value" entry, in the environment's order, ending with a null.
// Valid until the environment changes.
const char* const* GetEnvironmentBlock() noexcept;

// The arguments of this process, the program first, as it was started. False, with args
// empty, when the system does not tell.
bool GetCommandLineArgs(std::vector<std::string>& args);

} // namespace Dunmere::Platform
