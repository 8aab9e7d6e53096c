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
    std::string target;                  // the program's path
    std::vector<std::string> args;       // its arguments, each passed on as it is
    std::string description;             // the entry's comment; empty writes none
    std::vector<std::string> categories; // where menus file it ("Game"); none writes none
};

// Writes the shortcut as a desktop entry: "[Desktop Entry]", Type=Application, Name (the file
// name without ".lnk"), Exec (the program and the arguments, quoted by the entry rules),
// Comment when there is a description, Categories when there are any, Terminal=false. The
// file takes ".desktop" in place of a final ".lnk" (or keeps ".desktop"); it is written beside
// an existing one and renamed over it, so the old entry stays whole until the new one is, and
// it is executable, as launchers require of an entry they trust.
//
// As the Start menu shows a folder of shortcuts as a submenu, an entry in a folder directly
// below the user's applications folder ($XDG_DATA_HOME/applications/<folder>/) comes with the
// freedesktop form of that submenu: a directory entry <folder> in
// $XDG_DATA_HOME/desktop-directories and a menu in $XDG_CONFIG_HOME/menus/applications-merged
// (and in <$XDG_MENU_PREFIX>applications-merged, which the session's own menu merges) that
// puts every entry of the folder into the submenu <folder> of the applications menu.
//
// Fails with EINVAL, writing nothing, for an empty name and for text the format cannot hold:
// bytes that are no UTF-8, control characters (C0, DEL and C1: U+0080 to U+009F) other than
// line feed, tab and carriage return (which are escaped), and a category that is not a plain
// ASCII word.
bool SaveShellLink(const char* path, const SHELL_LINK& link);

namespace IMPL {

// The path of the entry SaveShellLink writes for path, and the name it shows.
std::string DesktopEntryPath(const std::string& path);
std::string DesktopEntryName(const std::string& path);

// The entry's text.
std::string DesktopEntryText(const std::string& name, const SHELL_LINK& link);

// UTF-8 without a control character the string escapes cannot write.
bool IsEntryText(const std::string& text);

// The merged menu that shows the entries (file names in the folder) in the submenu folder of
// the applications menu, with its title from the directory entry directoryFile.
std::string SubmenuText(const std::string& folder, const std::string& directoryFile,
                        const std::vector<std::string>& entries);

// A value of type string: "\" as "\\", line feed, tab and carriage return as \n, \t, \r, and a
// leading blank as \s, which the reader would otherwise drop.
std::string EscapeString(const std::string& value);

// The Exec value before the string escapes: each argument double-quoted when it holds a
// reserved character or is empty ("\"", "`", "$" and "\" then escaped by a backslash), the
// program always quoted, "%" written "%%".
std::string ExecCommand(const std::string& program, const std::vector<std::string>& args);

} // namespace IMPL

} // namespace Dunmere::Platform
