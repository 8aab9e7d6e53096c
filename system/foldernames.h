// The names of folders learned once and kept current, for the case-insensitive resolution of
// paths (system/dir.h).
//
// A name that does not exist as spelled is looked for among its folder's entries without
// regard to case. Listing the folder for every such name makes writing n new files into one
// folder cost n listings of a growing folder; instead the first lookup in a folder lists it
// once, folds its names as the case-insensitive comparison folds them, and watches the folder:
// every name that comes or goes afterwards, by this process or another, is applied before the
// next lookup, so that a lookup answers what a listing would. Folders are known by their
// identity on the disk, not by the spelling of their path, and the few used last are kept.
// Where the system cannot watch a folder, it is listed for each lookup.
#pragma once

#include "runtime/strings.h"

#include "platform/fs.h"

#include <string>

namespace Dunmere::IMPL {

// The entry of folder (its bytes ending in "/", empty for the current folder) spelled name
// without regard to case; empty when none or several are, or the folder cannot be listed.
// folderInfo, when the caller has just looked at the folder itself (not through a link), saves
// looking again.
std::string FindEntryNoCase(const std::string& folder, const wstringEx& name,
                            const Platform::PATH_INFO* folderInfo = nullptr);

} // namespace Dunmere::IMPL
