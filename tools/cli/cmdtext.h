// The texts of the command-line tools: arguments taken as the library's paths, and the library's
// messages told in one line of standard error.
#pragma once

#include "runtime/strings.h"

#include <string>

namespace Dunmere::Tools {

// An argument's bytes as a path: UTF-8, undecodable bytes as the lone surrogates that stand for
// them, so every name the system gives comes back.
wstringEx ArgumentPath(const std::string& bytes);

// The bytes of a text as the system spells names: UTF-8, lone surrogates as the bytes they
// stand for.
std::string NativeText(const wstringEx& text);

// A library message in one line: its lines joined by "; ", the padding of the detail keys and
// the "@ " of wrapped messages dropped. Names keep the bytes they came with.
std::string OneLineMessage(const wstringEx& message);

} // namespace Dunmere::Tools
