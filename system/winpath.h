// Windows paths that come from outside (values from Wine's registry, the command lines of the
// programs Wine runs) made native, in one place, as they enter the program.
#pragma once

#include "runtime/strings.h"

namespace Dunmere {

// The Wine prefix folder, ending in "/": $WINEPREFIX when set, else ~/.wine.
wstringEx GetWinePrefix();

// The native path that a program run by Wine reaches with path, prefix being its Wine prefix
// (empty: GetWinePrefix) and folder its current folder (empty: ours):
//   "X:\..." or "X:/..."  <prefix>/dosdevices/x:/... ("X:" alone and "X:name" from the drive's
//                         root); Z: is "/"
//   "/..." or "\..."      the native absolute path
//   anything else         relative to folder
// "\" reads as "/", "." and ".." fold lexically (never above a drive's root), and components
// that do not exist as spelled resolve without regard to case as the directory service does
// (system/dir.h). The drive's dosdevices entry is followed as the system follows a link, so it
// need not exist: a drive Wine lacks gives a path to nothing. dirExp 9 when the current
// folder is needed and unknown.
wstringEx ConvWinPathToNative(const wstringEx& path, const wstringEx& prefix = {},
                              const wstringEx& folder = {});

} // namespace Dunmere
