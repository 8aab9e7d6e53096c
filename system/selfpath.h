// The full path of the running executable, and of the module that holds the library's code.
#pragma once

#include "runtime/strings.h"

namespace Dunmere {

// The full path of the running executable; the empty string when every way of finding it
// fails, never an exception. It comes from the system's record of the process, else from the
// module of address (when given) or the program's own module, else from the first argument
// of the command line (programName when the command line is empty), completed as the
// system's loader would complete it. That last way answers only with a file that exists.
wstringEx GetSelfBinFilePath(const char16_t* programName = nullptr, const void* address = nullptr);

// The full path of the module that holds the caller's code. procExp 17 (system/process.h).
wstringEx GetOwnModulePath();

namespace IMPL {

// The ways of GetSelfBinFilePath, for tests. Each answers the empty string when it finds
// nothing, and never raises.
// The system's record of the process, then the modules.
wstringEx SelfPathFromProcess(const void* address);
// The first argument of commandLine, else programName when commandLine is empty: as given
// made absolute, with ".exe" added when it has no extension, or found in PATH.
wstringEx SelfPathFromCommandLine(const wstringEx& commandLine, const wstringEx& programName);

} // namespace IMPL

} // namespace Dunmere
