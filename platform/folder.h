// A folder held open by its descriptor, for what is done to a folder as a whole: a lock on the
// folder itself that every process meeting it sees, and the flush of its entries or of its
// whole file system. The descriptor is closed with CloseFile (platform/file.h). A call that
// fails returns false (or the invalid descriptor) and leaves its error number as the last
// error (platform/syserror.h). FlushFolder and FlushFileSystem honour the test hook
// IMPL::FailCallsAfter there.
#pragma once

namespace Dunmere::Platform {

// The folder path opened for the calls below, or kInvalidFile (platform/file.h); a path that
// names no folder fails with ENOTDIR.
int OpenFolder(const char* path);

// The folder name in the open folder (a relative path below it), opened the same way.
int OpenFolderIn(int folder, const char* name);

// An exclusive lock on the folder, whatever path reached it, held until the descriptor is
// closed or the process ends; waits while another descriptor of it holds the lock, in this
// process or another. A file system that keeps no locks fails (ENOLCK, EOPNOTSUPP, EBADF).
bool LockFolder(int folder);
// The same without waiting: fails with EWOULDBLOCK while another descriptor holds the lock.
bool TryLockFolder(int folder);

// Commits the folder's entries to the disk (names created, removed or renamed in it); on a
// journalling file system this also commits every earlier change of entries elsewhere.
bool FlushFolder(int folder);

// Commits everything written on the folder's file system to the disk, the data of every file
// and every folder's entries, in one call. Only where the system keeps that file system
// itself: on one that another program or machine keeps (FUSE, network and cluster file
// systems), whose disk such a flush need not reach, nothing is done and the call fails with
// EOPNOTSUPP; each file and folder is flushed on its own there. Honours IMPL::FailCallsAfter.
bool FlushFileSystem(int folder);

} // namespace Dunmere::Platform
