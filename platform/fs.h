// Folders, file entries and mounted file systems, for the directory service.
//
// Paths are the system's bytes (see platform/filename.h for their text form). A call that
// fails returns false and leaves its error number as the last error (platform/syserror.h).
// RemoveEntry, RemoveEntryIn, GetCurrentFolder and ReadMountTable honour the test hook
// IMPL::FailCallsAfter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Dunmere::Platform {

struct PATH_INFO {
    bool isDir = false;
    bool isRegular = false; // a regular file
    bool isLink = false;    // a symbolic link itself (seen only with noFollow)
    uint32_t mode = 0;      // the permission bits
    uint32_t owner = 0, group = 0;
    uint64_t device = 0, inode = 0; // which entry it is, however it was reached
};

// What path names; a symbolic link is followed unless noFollow, which also tells whether the
// entry itself exists.
bool GetPathInfo(const char* path, PATH_INFO& info, bool noFollow = false);

// The absolute path with the longest leading part that exists resolved as the system resolves
// it (every symbolic link followed, "." and ".." folded); the rest, from the first entry that
// is not there, as spelled, and a trailing "/" kept. So a file not made yet gets the path it
// will have. Never fails: a path of which nothing resolves comes back as given.
std::string ResolveLinks(const std::string& path);

// The file a symbolic link at path leads to through any chain of links, as an absolute path
// without links or dots; path itself when it names no link (also when it names nothing). A
// link that leads to nothing fails with ENOENT, a loop or a chain longer than the system
// follows with ELOOP.
bool FollowLinks(const char* path, std::string& target);

// The permission bits of path become mode.
bool SetPathMode(const char* path, uint32_t mode);

// The names in the folder path, without "." and "..", in the system's order.
bool ListFolder(const char* path, std::vector<std::string>& names);

// --- watching folders --------------------------------------------------------------------
// A watcher tells which names come into and leave the folders it watches, without waiting, so
// that a listing once taken can be kept current instead of being taken again.

enum class EFolderChange {
    Added,    // the name entered the folder (created, or moved in)
    Removed,  // the name left it (removed, or moved out)
    Ended,    // the watch has ended: the folder is gone, or no longer watched
    Overflow, // changes were lost: no listing taken before can be trusted
};

struct FOLDER_CHANGE {
    int watch = -1; // the watch reported on; -1 with Overflow
    EFolderChange kind = EFolderChange::Added;
    std::string name; // Added and Removed only
    // Added or Removed by a rename. An exchange of two names reports each as moved out and
    // the other in, so a name moved in and then out at once may well be there still.
    bool moved = false;
};

// A new watcher, or kInvalidFile (platform/file.h) when the system gives none.
int OpenFolderWatcher();
void CloseFolderWatcher(int watcher);
// Lists the folder path into names and starts watching it, both on the one folder that path
// names as it is opened; its identity goes to info. watch is the watch's number, or -1 when
// the folder is listed but cannot be watched: the system's limit of watches reached, or a file
// system whose changes the system does not all see (FUSE, network and cluster file systems).
// False, with nothing watched, when the folder cannot be listed.
bool ListAndWatchFolder(int watcher, const char* path, std::vector<std::string>& names,
                        PATH_INFO& info, int& watch);
// The same for name in the folder held open by folder (platform/folder.h).
bool ListAndWatchFolderIn(int watcher, int folder, const char* name,
                          std::vector<std::string>& names, PATH_INFO& info, int& watch);
// Stops a watch; its Ended change follows.
bool UnwatchFolder(int watcher, int watch);
// Appends the changes reported since the last call, in the order they happened.
bool ReadFolderChanges(int watcher, std::vector<FOLDER_CHANGE>& changes);

// A new folder with the permissions the user's mask leaves.
bool MakeFolder(const char* path);

// True when a file can be made in the folder, as far as the system tells without making one:
// EACCES without the permission, EPERM for a folder locked against changes (immutable),
// EROFS on a read-only mount, ENOSPC when its file system has no block or no file entry left
// for this user. Nothing in the folder changes.
bool CheckFolderWritable(const char* path);

// True when the folder's names can be read: it opens for listing. A folder the user may enter
// and write but not list fails with EACCES: no name of it can be found regardless of case.
bool CheckFolderListable(const char* path);

// The room the file system of path has for this user's new files (for root, with the blocks
// and entries kept back for it), the size of the blocks a file's room is counted in, and the
// file entries (inodes) left for new files and folders, where the file system counts them.
struct FOLDER_ROOM {
    uint64_t bytes = 0;
    uint64_t blockSize = 0;
    uint64_t entries = 0;
    bool countsEntries = false; // false: no limit on entries is told (btrfs, many FUSE mounts)
};
bool GetFolderRoom(const char* path, FOLDER_ROOM& room);

// The entry at path (a link itself, not followed) is locked against changes: marked immutable
// or append-only (chattr), so that it can be neither renamed nor replaced. False when it is not,
// cannot be looked at, or its file system keeps no such marks.
bool IsEntryLocked(const char* path);

// Removes an entry that is not a folder.
bool RemoveEntry(const char* path);
// Removes an empty folder; one that holds anything fails with ENOTEMPTY.
bool RemoveFolder(const char* path);

// Renames from to to, replacing an existing to only when replace is set (else the call fails
// with EEXIST). Across file systems it fails with EXDEV. Where a file system cannot rename
// without replacing (FUSE, NFS, CIFS), the entry gets the new name as a link and loses the
// old one; where links are refused too (folders, some file systems), to is looked at before a
// plain rename, and only an entry made in between can then be replaced.
bool RenameEntry(const char* from, const char* to, bool replace);

// --- entries of an open folder -------------------------------------------------------------
// The calls above for a name in a folder held open by its descriptor (platform/folder.h). They
// reach the folder that was opened whatever has become of its path since (renamed, a link on
// the way changed), and look up no part of that path again. name is an entry of the folder or
// a relative path below it; "." is the folder itself.

bool GetEntryInfo(int folder, const char* name, PATH_INFO& info, bool noFollow = false);
bool ListFolderIn(int folder, const char* name, std::vector<std::string>& names);
bool MakeFolderIn(int folder, const char* name);
bool RemoveEntryIn(int folder, const char* name);
bool RemoveFolderIn(int folder, const char* name);
// Within the one folder, as RenameEntry.
bool RenameEntryIn(int folder, const char* from, const char* to, bool replace);
bool IsEntryLockedIn(int folder, const char* name);
// The room of the folder's file system, as GetFolderRoom.
bool GetFolderRoomOf(int folder, FOLDER_ROOM& room);

// Copies the regular file from to to, keeping its permissions and modification time. The copy
// is written beside to under a temporary name and renamed over it once complete, so an
// existing to stays whole until then; without replace an existing to fails with EEXIST.
bool CopyFileContents(const char* from, const char* to, bool replace);

// The current folder.
bool GetCurrentFolder(std::string& path);

// The user's home folder: $HOME, else the user database; false when neither tells.
bool GetHomeFolder(std::string& path);

// One mounted file system: where it is mounted and what is mounted there.
struct MOUNT_ENTRY {
    std::string mountPoint;
    std::string source;
};

// The process's mounts in the system's order, with the escapes of the mount table decoded.
bool ReadMountTable(std::vector<MOUNT_ENTRY>& mounts);

// One volume label the system knows, and the device it names.
struct VOLUME_LABEL {
    std::string device;
    std::string label;
};

// The labels of /dev/disk/by-label; an empty list, and true, when the system keeps none.
bool ReadVolumeLabels(std::vector<VOLUME_LABEL>& labels);

namespace IMPL {
// A label as it is spelled in /dev/disk/by-label, where unsafe bytes are written \xHH.
std::string DecodeLabelName(const std::string& name);
// One line of /proc/self/mountinfo as an entry; false for a line of another form.
bool ParseMountInfoLine(const std::string& line, MOUNT_ENTRY& entry);
} // namespace IMPL

} // namespace Dunmere::Platform
