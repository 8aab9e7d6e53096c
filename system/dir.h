// The directory service: CDir holds one folder as a full path ending in "/", and its static
// functions do the path and file chores of every other module (splitting, normalising,
// making absolute, searching PATH, creating folders, moving and deleting files). The drive
// list, the mounted file systems with the device behind each, and three small helpers
// (environment expansion, file-name extensions, forced removal) close the file.
//
// Paths are native: "/" separates, and "\" is read as "/" on input. Full paths are made
// lexically, so they may name files that do not exist yet. Where a path reaches the system,
// a component that does not exist with its exact spelling resolves to the one entry of its
// folder that matches it without regard to case, so creating a file replaces an existing
// entry of another case instead of adding a second one.
//
// Failures raise dirExp with these codes: 2 empty argument, 3 folder does not exist,
// 5 attributes not set, 7 file not found in the search path, 8 folder not created, 9 full
// path not obtained, 12 current folder not obtained, 14 file not deleted, 16 file not moved,
// 21 drive list not obtained.
#pragma once

#include "runtime/strings.h"

#include "platform/fs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Dunmere {

// Attribute values of CDir::SetAttributes; only the read-only bit has an effect here.
inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

class CDir {
public:
    CDir() = default;
    // An empty object then opened as Open(path, create, skipTest) does.
    explicit CDir(const wstringEx& path, bool create = false, bool skipTest = false);

    // --- path text --------------------------------------------------------------------------

    // "\" becomes "/" and a trailing run of separators is cut to one; nothing else changes.
    static wstringEx NormalizePath(const wstringEx& path);
    // NormalizePath ending in exactly one "/"; an empty path stays empty.
    static wstringEx NormalizeDirPath(const wstringEx& path);
    // In place: the folder part ending in "/" ("./" for a bare name); a path ending in a
    // separator or naming an existing folder is a folder itself. Empty: dirExp 2.
    static void GetPathDir(wstringEx& path);
    // In place: the file-name part, empty when the path is a folder (as GetPathDir decides).
    // Empty: dirExp 2.
    static void GetPathFilename(wstringEx& path);
    // In place: the absolute, normalised path, "." and ".." resolved against the current
    // folder without asking the file system. dirExp 2, 9.
    static void ConvToFullPath(wstringEx& path);

    // --- the file system --------------------------------------------------------------------

    static bool IsDirExist(const wstringEx& path);
    // An existing entry that is not a folder.
    static bool IsFileExist(const wstringEx& path);
    // An existing regular file, links followed: no folder, pipe, device or socket.
    static bool IsRegularFile(const wstringEx& path);
    // Some entry answers to the path itself, a symbolic link that leads nowhere included.
    static bool IsEntryExist(const wstringEx& path);
    // The full path of a file found in the current folder or a folder of PATH. dirExp 2, 7.
    static wstringEx FindInPath(const wstringEx& name);
    // Creates the folder, with its missing parents when recursive; an existing folder is no
    // failure. dirExp 2, 8.
    static void MakeDir(const wstringEx& path, bool recursive);
    // The current folder ending in "/". dirExp 12.
    static wstringEx GetPwd();
    // kFileAttributeReadOnly takes the write permissions away; without it the owner may
    // write again. dirExp 5.
    static void SetAttributes(const wstringEx& path, uint32_t attributes);
    // $APPDATA, else $XDG_CONFIG_HOME, else ~/.config, else the current folder, else "./";
    // ending in "/". Never fails.
    static wstringEx GetAppDataDir();
    // Deletes the file; a missing file or a folder is left alone. dirExp 14.
    static void RemoveFile(const wstringEx& path);
    // Moves from to to, replacing an existing to when overwrite, copying across file systems
    // when allowCopy (permissions and modification time kept, the source then removed). A
    // move delayed until reboot is not available here and fails. dirExp 16.
    static void TransferFile(const wstringEx& from, const wstringEx& to, bool overwrite,
                             bool delayUntilReboot, bool allowCopy);

    // --- the object's folder ----------------------------------------------------------------

    // The object holds path as a full path ending in "/". A missing folder is created
    // (create), or raises dirExp 3, unless skipTest. dirExp 2, 3, 8, 9.
    void Open(const wstringEx& path, bool create = false, bool skipTest = false);
    const wstringEx& GetPath() const noexcept { return _path; }
    // In place: a relative path made absolute under this folder; an empty or absolute path
    // is left as it is. dirExp 9.
    void CompletePath(wstringEx& path) const;
    // This folder holds a non-folder entry of that relative name.
    bool HasFile(const wstringEx& name) const;

private:
    wstringEx _path;
};

// One mounted file system.
struct DRIVE_ENTRY {
    wstringEx root;   // the mount point ending in "/"
    wstringEx device; // what is mounted there: a device, or the file system's own source name
    wstringEx label;  // the volume label (at most 63 units), when asked for and known
};

// Replaces entries by the mounted file systems, one per mount point, and returns their count.
// withLabels adds the labels of /dev/disk/by-label. dirExp 21; the entries read before a
// failure stay.
uint32_t GetDrvList(std::vector<DRIVE_ENTRY>& entries, bool withLabels);

// References such as %NAME% replaced by the variables' values, by the rules of
// ExpandSysEnvStrings (runtime/sysinfo.h). Never fails.
void ExpandEnvStrings(wstringEx& text);

// The path's file name holds a "." and does not end with one. An empty path: dirExp 2.
bool HasFileExtension(const wstringEx& path);

// Deletes the file even when it is read-only: on a first failure the file is made writable
// and the removal tried once more. A missing file is no failure. Unless ignoreFailure, the
// dirExp of the step that failed last passes on.
void ForceRemoveFile(const wstringEx& path, bool ignoreFailure);

namespace IMPL {

// The system's bytes for path, each component that does not exist as spelled replaced by the
// one entry of its folder that matches it without regard to case. The rest of the path is
// kept as spelled from the first component that matches nothing (or several entries).
std::string ResolveNativePath(const wstringEx& path);

// The system's bytes for path's folder resolved as ResolveNativePath does, and its file name
// as spelled.
std::string ResolveFolderOnly(const wstringEx& path);

// A folder resolved as ResolveNativePath resolves it, kept so that names in it resolve without
// looking at the folder again.
struct NATIVE_FOLDER {
    std::string path;         // the system's bytes, ending in "/"; empty for the current folder
    bool seen = false;        // the folder exists as spelled and info is what a look found there
    Platform::PATH_INFO info; // (through a link at its end, as a listing of the path goes)
};

// The folder of path (all up to its last "/"); name gets what follows it.
NATIVE_FOLDER ResolveFolderOf(const wstringEx& path, wstringEx& name);

// The system's bytes for the entry name (a bare name) of folder, as ResolveNativePath resolves
// a path's last component: as spelled when it exists so, else the one entry that matches it
// without regard to case, else as spelled.
std::string ResolveInFolder(const NATIVE_FOLDER& folder, const wstringEx& name);

// The entry of the folder held open by handle (platform/folder.h) that name resolves to as
// ResolveInFolder resolves it, looked for in the folder opened and never along its path; empty
// when there is none. folderInfo, when given, is what a look at the folder found.
std::string FindEntryInHeld(int handle, const wstringEx& name,
                            const Platform::PATH_INFO* folderInfo);

// CDir::TransferFile(from, to, overwrite, false, false) for two entries, from and to, of the
// folder held open by handle (platform/folder.h; Platform::kCurrentFolder for two paths), whose
// system's path is folder (ending in "/", empty for paths), for the failure's names: the names
// are looked up in the folder opened, not along its path again. The failure names both as the
// disk spells them: the entry in the target's way, not the name that was asked for. dirExp 16.
void MoveEntryIn(int handle, const std::string& folder, const std::string& from,
                 const std::string& to, bool overwrite);

// The text form of a name or path the system gave.
wstringEx FromNativePath(const std::string& bytes);

// The drive entry of one mount.
DRIVE_ENTRY MakeDriveEntry(const std::string& mountPoint, const std::string& source);

// Each entry whose device has a label gets it, cut to 63 units; the others keep theirs.
void AddLabels(std::vector<DRIVE_ENTRY>& entries,
               const std::vector<Platform::VOLUME_LABEL>& labels);

} // namespace IMPL

} // namespace Dunmere
