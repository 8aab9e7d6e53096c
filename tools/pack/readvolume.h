// Reading a packed volume back through the volume loader, so that a player can check what was
// packed: opening a volume file or a host file that carries one, listing its entries, and
// extracting it into a folder.
//
// Failures raise packExp 13 for a file that holds no volume, 16 and 17 for an extraction that
// would replace a file or leave its folder; the loader's own failures (crvvolExp, vvolExp,
// sysfileExp) pass unchanged.
#pragma once

#include "volume/vvolume.h"

#include "runtime/strings.h"

#include <cstdint>
#include <vector>

namespace Dunmere::Tools {

// The volume in the file at path: a volume file, which starts with "CV", or a host file whose
// tail tells where its volume lies. password keys an enciphered volume file.
CVVolHandle OpenPackedVolume(const wstringEx& path, const stringEx& password = stringEx());

struct VOLUME_ENTRY {
    wstringEx path; // from the root, names separated by "/"; a folder's ends in "/"
    bool isDir = false;
    int64_t size = 0; // files only
    byteEx md5;       // the file's "MD5" meta value, when it has one
};

// Every entry of the volume in the table's order: a folder's files, then each of its folders
// followed by that folder's entries.
std::vector<VOLUME_ENTRY> ListVolume(TVVolume& volume);

// Writes the volume's tree into folder, created when missing. No file there is replaced: every
// target is checked first, and a file in the way (where a file of the volume goes, or a file
// where a folder goes) fails the extraction before anything is written (packExp 16, naming
// it), as does an entry name the extraction refuses (packExp 17).
void ExtractVolume(TVVolume& volume, const wstringEx& folder);

} // namespace Dunmere::Tools
