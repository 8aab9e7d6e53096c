// Shortcuts, for the shell-link service: a shortcut is a freedesktop desktop entry that starts
// a program with its arguments, so that the desktop and the applications menu show it.
//
// Texts are the system's bytes, UTF-8 by convention. A call that fails returns false and
// leaves its error number as the last error (platform/syserror.h).
#pragma once

#include <string>
#include <vector>

namespace Dunmere::Platform {

// What a shortcut starts.
struct SHELL_LINK {
    std::string target;            // the program's path
    std::vector<std::string> args; // its arguments, each passed on as it is
    std::string description;       // the entry's comment; empty writes none
};

// Writes the shortcut as a desktop entry: "[Desktop Entry]", Type=Application, Name (the file
// name without ".lnk"), Exec (the program and the arguments, quoted by the entry rules),
// Comment when there is a description, Terminal=false. The file takes ".desktop" in place of
// a final ".lnk" (or keeps ".desktop"); it is written beside an existing one and renamed over
// it, so the old entry stays whole until the new one is, and it is executable, as launchers
// require of an entry they trust. An empty name fails with EINVAL.
bool SaveShellLink(const char* path, const SHELL_LINK& link);

namespace IMPL {

// The path of the entry SaveShellLink writes for path, and the name it shows.
std::string DesktopEntryPath(const std::string& path);
std::string DesktopEntryName(const std::string& path);

// The entry's text.
std::string DesktopEntryText(const std::string& name, const SHELL_LINK& link);

// A value of type string: "\" as "\\", line feed, tab and carriage return as \n, \t, \r, and a
// leading blank as \s, which the reader would otherwise drop.
std::string EscapeString(const std::string& value);

// The Exec value before the string escapes: each argument double-quoted when it holds a
// reserved character or is empty ("\"", "`", "$" and "\" then escaped by a backslash), the
// program always quoted, "%" written "%%".
std::string ExecCommand(const std::string& program, const std::vector<std::string>& args);

} // namespace IMPL

} // namespace Dunmere::Platform
