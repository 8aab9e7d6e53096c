// CSysFile, the library's open system file: a handle shared by the object's copies (the last
// copy closes it) and the file's full path. It opens with the Windows creation choices, reads,
// writes, seeks by signed 64-bit offsets, and reads and sets the file's times. Every module
// that reads or writes files goes through it.
//
// Paths resolve without regard to case (system/dir.h), so creating "StarCraft.exe" beside an
// existing "starcraft.exe" opens that entry instead of adding a second one.
//
// Failures raise sysfileExp with these codes: 4 not opened, 6 not closed, 7 not read,
// 9 not written, 13 not positioned, 14 position not read, 15 not flushed, 17 size not read,
// 18 times not read, 19 times not set, 34 pipe without reader; the name of a file opened
// without one raises the mapping's code 31 (system/filemap.h).
#pragma once

#include "system/filemap.h"

#include "runtime/exceptions.h"
#include "runtime/shared_handle.h"
#include "runtime/strings.h"
#include "runtime/timestamp.h"

#include "platform/file.h"

#include <cstdint>

namespace Dunmere {

// Desired accesses.
inline constexpr uint32_t GENERIC_READ = Platform::kGenericRead;
inline constexpr uint32_t GENERIC_WRITE = Platform::kGenericWrite;
// Creation dispositions.
inline constexpr uint32_t CREATE_NEW = Platform::kCreateNew;
inline constexpr uint32_t CREATE_ALWAYS = Platform::kCreateAlways;
inline constexpr uint32_t OPEN_EXISTING = Platform::kOpenExisting;
inline constexpr uint32_t OPEN_ALWAYS = Platform::kOpenAlways;
inline constexpr uint32_t TRUNCATE_EXISTING = Platform::kTruncateExisting;
// Share modes, attributes and flags are accepted for their callers' sake; files are not
// locked against other openers here, and no attribute or flag changes how a file opens.
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Handles are the system's file descriptors, Platform::kInvalidFile (-1) when nothing is open.
// SeekFile moves the handle's position by offset from the start (0), the current position (1) or
// the end (2). sysfileExp 13.
void SeekFile(int handle, const int64_t& offset, uint32_t moveMethod);

// The failure CSysFile::Open raises when the system refuses to open the file at the full path
// with error; for callers that learn so before they open it. sysfileExp 4.
sysfileExp OpenFailure(const wstringEx& fullPath, uint32_t error);

class CSysFile {
public:
    CSysFile() noexcept = default;
    // Opened as Open does; a failure leaves nothing behind.
    CSysFile(const wstringEx& path, uint32_t access, uint32_t creation, uint32_t share,
             uint32_t attributes, uint32_t flags);
    // Shares the handle and copies the name.
    CSysFile(const CSysFile& other) = default;
    CSysFile& operator=(const CSysFile& other) = default;
    // Closes the handle when this was its last holder; a failure is raised only when no other
    // exception is unwinding.
    ~CSysFile() noexcept(false) = default;

    // Opens path, made absolute, as access and creation ask; the handle held before is
    // released (a copy sharing it keeps it open). On failure the object is closed.
    // sysfileExp 4.
    void Open(const wstringEx& path, uint32_t access, uint32_t creation, uint32_t share,
              uint32_t attributes, uint32_t flags);
    // Opens the system's path native, already resolved (IMPL::ResolveNativePath), as Open does;
    // fullPath is the name the file goes by and failures tell. sysfileExp 4.
    void OpenResolved(const std::string& native, const wstringEx& fullPath, uint32_t access,
                      uint32_t creation);
    // The same for entry (the system's bytes of a name or a path below it) of the folder held
    // open by folder (platform/folder.h), reached through it whatever has become of its path;
    // Platform::kCurrentFolder takes entry as a path. sysfileExp 4.
    void OpenIn(int folder, const std::string& entry, const wstringEx& fullPath, uint32_t access,
                uint32_t creation);
    // Opens path for reading when it leads to a regular file, decided on the file found, not
    // on its name, so that nothing can take its place between the look and the open: true
    // then. Anything else (a folder, a pipe, a device: never opened for reading, which could
    // wait for ever or act on it) and a symbolic link that leads nowhere or into a loop give
    // false, the object closed. sysfileExp 4 when path names nothing or cannot be had.
    bool OpenIfRegular(const wstringEx& path);
    // The same for entry of the folder held open by folder, as OpenIn takes them.
    bool OpenIfRegularIn(int folder, const std::string& entry, const wstringEx& fullPath);
    // Takes over an open handle (a pipe's end, say) that has no name; the held one is released.
    void Attach(int handle);
    // Empties the name and releases the handle. sysfileExp 6 when this closed it and failed.
    void Close();
    // A new file on the same file with its own handle and position; this one is unchanged.
    // sysfileExp 4.
    CSysFile ReOpen(uint32_t access, uint32_t share, uint32_t flags) const;

    bool IsOpen() const noexcept { return _handle.Get() != Platform::kInvalidFile; }
    int GetHandle() const noexcept { return _handle.Get(); }

    // Up to n bytes; 0 at the end of the data (of a pipe too). sysfileExp 7.
    uint32_t Read(void* buffer, uint32_t n);
    // Up to n bytes from offset on, the position left where it was; 0 at or past the end.
    // sysfileExp 7 (a pipe too: it has no offsets).
    uint32_t ReadAt(const int64_t& offset, void* buffer, uint32_t n);
    // Writes all n bytes and returns n. sysfileExp 9, 34 for a pipe that has no reader.
    uint32_t Write(const void* buffer, uint32_t n);

    void SeekBegin(const int64_t& offset) { SeekFile(GetHandle(), offset, 0); }
    void SeekCurrent(const int64_t& offset) { SeekFile(GetHandle(), offset, 1); }
    void SeekEnd(const int64_t& offset) { SeekFile(GetHandle(), offset, 2); }
    int64_t GetCurrentPos() const; // sysfileExp 14
    int64_t GetSize() const;       // sysfileExp 17
    // Commits the file's data to the disk. sysfileExp 15.
    void Flush();
    // Has the system begin writing the data out in the background, so that a Flush later waits
    // less; nothing where it cannot. Never raises.
    void StartFlush() noexcept;

    // The times asked for (null pointers are skipped), in UTC; the creation time is the
    // modification time where the file system keeps none. sysfileExp 18.
    void GetTime(CTimeStamp* creation, CTimeStamp* access, CTimeStamp* write) const;
    // Sets the times given; null leaves a time as it is, and a creation time cannot be set
    // here. sysfileExp 19.
    void SetTime(const CTimeStamp* creation, const CTimeStamp* access, const CTimeStamp* write);

    // The full path: the one opened, else the one the system knows, kept from then on.
    // sysfileExp 31.
    wstringEx GetFileName();

    // A mapping of this file (system/filemap.h). fmppExp 26.
    CFileMappingHandle NewMapping(const int64_t& maximumSize, uint32_t viewAccess,
                                  const char16_t* name) const;

    // Drops this holder's share of the handle; the last one closes it.
    void _Release();
    // Closes a raw handle (nothing for -1). sysfileExp 6, raised only when no other exception
    // is unwinding.
    static void _Close(int handle);

private:
    struct THandleTraits {
        using value_type = int;
        static constexpr int Invalid() noexcept { return Platform::kInvalidFile; }
        static void Destroy(int handle) { _Close(handle); }
    };
    using THandle = TSharedHandle<THandleTraits>;

    // Holds handle (with a new count) in place of the held one.
    void _Take(int handle);
    // path made absolute, the object closed; sysfileExp 4 when that fails.
    wstringEx _FullPathToOpen(const wstringEx& path);

    THandle _handle;
    wstringEx _name;
};

} // namespace Dunmere
