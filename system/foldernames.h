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
// Where the system cannot watch a folder, or would not see every change made there (FUSE,
// network file systems), it is listed for each lookup. A forked child learns its folders anew.
#pragma once

#include "runtime/strings.h"

#include "platform/file.h"
#include "platform/fs.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Dunmere::IMPL {

// The entries of one folder (the system's bytes of each name) by their names folded as the
// case-insensitive lookup folds them; names that differ in case only share one key.
class CFoldedNames {
public:
    // The folder's entries as one listing gives them (folder: its bytes ending in "/", empty
    // for the current folder; with handle, a folder held open, "." or a path below it); false,
    // with none kept, when it cannot be listed.
    bool List(const std::string& folder, int handle = Platform::kCurrentFolder);
    void Add(const std::string& entry);
    void Remove(const std::string& entry);

    // The entry name resolves to: name as spelled when such an entry is kept, else the one
    // entry spelled name without regard to case; empty when there is none (or several, none
    // spelled so).
    std::string Find(const wstringEx& name) const;

private:
    std::unordered_map<std::u16string, std::vector<std::string>> _names;
};

// CFoldedNames::Find in folder's entries as they are now, from what is kept of the folder.
// folderInfo, when the caller has just looked at the folder (through a link at its end, as a
// listing goes), saves looking again.
std::string FindEntryNoCase(const std::string& folder, const wstringEx& name,
                            const Platform::PATH_INFO* folderInfo = nullptr);
// The same in the folder held open by handle (platform/folder.h), listed through it.
std::string FindEntryNoCaseIn(int handle, const wstringEx& name,
                              const Platform::PATH_INFO* folderInfo = nullptr);

} // namespace Dunmere::IMPL
