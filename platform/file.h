// Files opened by descriptor, pipes and memory-mapped views, for the system-file service.
//
// The open choices are the Windows ones (accesses and creation dispositions, as Windows
// defines them), so that callers written for them keep their meaning. Descriptors are opened
// close-on-exec. A call that fails returns false (or the invalid descriptor) and leaves its
// error number as the last error (platform/syserror.h).
#pragma once

#include "platform/systime.h"

#include <cstdint>
#include <string>

namespace Dunmere::Platform {

inline constexpr int kInvalidFile = -1;
// Where a call takes a folder held open: no folder, its names being paths as the other calls
// take them (relative ones from the current folder).
inline constexpr int kCurrentFolder = -100;
// The descriptors every process starts with.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Desired accesses; other bits are ignored.
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;

// Creation dispositions.
inline constexpr uint32_t kCreateNew = 1;        // fails with EEXIST when the file exists
inline constexpr uint32_t kCreateAlways = 2;     // creates, or empties an existing file
inline constexpr uint32_t kOpenExisting = 3;     // fails with ENOENT when it does not exist
inline constexpr uint32_t kOpenAlways = 4;       // opens, or creates a missing file
inline constexpr uint32_t kTruncateExisting = 5; // empties an existing file; needs write access

// Move methods of SeekFile.
inline constexpr uint32_t kFileBegin = 0;
inline constexpr uint32_t kFileCurrent = 1;
inline constexpr uint32_t kFileEnd = 2;

// The descriptor of path opened as access and disposition ask; a folder fails with EISDIR,
// an unknown disposition (or truncation without write access) with EINVAL.
int OpenFile(const char* path, uint32_t access, uint32_t disposition);
// The same for name, an entry of the folder held open by folder (platform/folder.h), found
// in the folder opened whatever has become of its path since.
int OpenFileIn(int folder, const char* name, uint32_t access, uint32_t disposition);

// A second descriptor of the file fd has open, with its own position, reached through
// /proc/self/fd (never a duplicate of fd). Nothing is created or truncated.
int ReOpenFile(int fd, uint32_t access);

// A descriptor of the file path leads to (links followed) that neither reads nor writes it:
// the file is looked at (GetFileKind) and re-opened (ReOpenFile) through it, so that nothing
// can take its place between the look and the open. A pipe or a device opened so never waits
// and is never acted on.
int OpenFileNode(const char* path);
// The same for name in the folder held open by folder (platform/folder.h).
int OpenFileNodeIn(int folder, const char* name);

// What kind of file a descriptor has open.
enum class EFileKind { Regular, Folder, Other };
bool GetFileKind(int fd, EFileKind& kind);

bool CloseFile(int fd);

// One read of up to n bytes; done is 0 at the end of the data.
bool ReadFile(int fd, void* buffer, uint32_t n, uint32_t& done);
// The same at offset, leaving the position as it was.
bool ReadFileAt(int fd, int64_t offset, void* buffer, uint32_t n, uint32_t& done);
// Writes all n bytes. A pipe without readers fails with EPIPE (see IgnoreBrokenPipe in
// platform/fault.h for the signal).
bool WriteFile(int fd, const void* buffer, uint32_t n);

// Moves the position as method says and gives the new one.
bool SeekFile(int fd, int64_t offset, uint32_t method, int64_t& position);
bool GetFileSize(int fd, int64_t& size);
// Sets the file's size, filling with zeros when it grows.
bool SetFileSize(int fd, int64_t size);
// Commits the file's data to the disk: its own, never other files' (other programs' data
// waiting on the same disk are not waited for). Honours IMPL::FailCallsAfter.
bool FlushFile(int fd);
// Has the system begin writing the file's changed data out, without waiting for it, so that a
// FlushFile later waits less. A hint: false where the file system cannot, which changes nothing.
bool StartFileWriteback(int fd);

// The creation time (the birth time when the file system keeps one, else the modification
// time), the last access and the last write; null pointers are skipped.
bool GetFileTimes(int fd, FILETIME* creation, FILETIME* access, FILETIME* write);
// Sets the times given; null leaves a time as it is. A creation time cannot be set here.
bool SetFileTimes(int fd, const FILETIME* access, const FILETIME* write);

// Gives the file the permission bits mode.
bool SetFileMode(int fd, uint32_t mode);
// Gives the file an owner and a group. Unless privileged, a process may only change the group
// of a file it owns to one of its own groups; anything else fails with EPERM.
bool SetFileOwner(int fd, uint32_t owner, uint32_t group);

// A second descriptor sharing fd's open file, for a mapping that must outlive fd. Fails with
// EACCES unless fd was opened for reading, and for writing too when write.
int DuplicateForMapping(int fd, bool write);

// The path the system knows for the open file (for a deleted file it ends in " (deleted)").
bool GetFilePath(int fd, std::string& path);

// Whether fd is open on a terminal.
bool IsTerminal(int fd);

// A pipe: the descriptor to read from and the one to write to.
bool CreatePipe(int& readEnd, int& writeEnd);

// A view of size bytes of the file from offset (a multiple of the page size), writable when
// write, private to this process when copy. base, when not null, is the one address the view
// may take (EEXIST when something is mapped there).
bool MapFile(int fd, int64_t offset, uint32_t size, bool write, bool copy, bool execute, void* base,
             void*& address);
bool UnmapFile(void* address, uint32_t size);

namespace IMPL {
// For tests: the n-th WriteFile from now on fails with error without writing, as on a full
// disk. n = 0 turns this off. Process-wide; file writes only, so that a test can aim at them
// among the many calls the general hook of platform/syserror.h counts.
void FailWritesAfter(uint32_t n, uint32_t error) noexcept;

// For tests: hook is called by every flush of a file or a folder (FlushFile, FlushFolder of
// platform/folder.h) and of a whole file system (FlushFileSystem, with inode 0) before it
// flushes, with the device and inode it flushes, on the flushing thread; it may hold the call
// there, as a slow disk would, and fail it: a result other than 0 is the error the flush then
// fails with, without flushing. nullptr turns it off.
using TFlushHook = uint32_t (*)(uint64_t device, uint64_t inode);
void HookFlushes(TFlushHook hook) noexcept;
// Calls the hook, when one is set, for what fd has open (its whole file system, inode 0):
// false, with the last error set, when it fails the flush.
bool TellFlush(int fd, bool wholeFileSystem = false) noexcept;
} // namespace IMPL

} // namespace Dunmere::Platform
