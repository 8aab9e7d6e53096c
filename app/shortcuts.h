// The shortcuts the main window writes, without a window: one per release that starts this
// program so that it switches the game to that release, starts it and ends itself, and one that
// simply starts the program. The window gathers the releases of its list and the pack's
// labels, and writes what ListShortcuts gives with CreateShellLink into the chosen folder.
//
// Release names and labels come from the volume and the language pack: each file name is made
// a name of the folder (never a path out of it), and a release name reaches the program as one
// argument whatever blanks or quotes it holds.
#pragma once

#include "runtime/strings.h"

#include <vector>

namespace Dunmere {

// One shortcut to write: its file name in the folder and the program's arguments.
struct SHORTCUT {
    wstringEx fileName;  // "StarCraft 1.16.1.lnk"
    wstringEx arguments; // "/q /x /snr /v:1.16.1", as one command line
};

// For each release in order gameLabel + " " + release + ".lnk" with "/q /x /snr /v:" + release
// (quiet, switch and run, exit), then appLabel + ".lnk" without arguments.
std::vector<SHORTCUT> ListShortcuts(const std::vector<wstringEx>& releases,
                                    const wstringEx& gameLabel, const wstringEx& appLabel);

// The text as the name of one entry of a folder: separators ("/", "\") and NULs become "_",
// and a name that is empty or only dots (".", "..") becomes as many "_" (at least one).
wstringEx MakeFileName(const wstringEx& text);

// The argument as a command line holds it by the Windows rules: as it is unless it is empty
// or holds a blank, tab or quote; then quoted, with the backslashes before a quote or the end
// doubled and each quote escaped.
wstringEx QuoteArgument(const wstringEx& arg);

// Writes one shortcut file at linkPath that starts target with the arguments (a Windows
// command line, split by its rules); description is its comment. False when it cannot be
// written; never raises.
bool CreateShellLink(const wstringEx& linkPath, const wstringEx& target, const wstringEx& arguments,
                     const wstringEx& description);

} // namespace Dunmere
