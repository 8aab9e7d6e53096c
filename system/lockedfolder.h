// CLockedFolder: a folder that one holder at a time works on, in this process or any other
// that meets it (two users, two homes), and the flush of its entries.
//
// The lock is on the folder itself, so every path that reaches it (a link, another case of its
// name) meets the same lock, and the system lets it go when the holder ends however it ends. A
// folder on a file system that keeps no locks is worked on unlocked, as before there was a
// lock: the log says so.
//
// Failures raise sysfileExp 15 (not flushed), as CSysFile::Flush does (system/sysfile.h).
#pragma once

#include "runtime/strings.h"

#include <functional>

namespace Dunmere {

class CLockedFolder {
public:
    // Waits until no other holder has the folder, then holds it until destroyed. beforeWaiting,
    // when given, is called first when another holder has it, so that whoever waits is told.
    explicit CLockedFolder(const wstringEx& folder,
                           const std::function<void()>& beforeWaiting = nullptr);
    ~CLockedFolder() noexcept;
    CLockedFolder(const CLockedFolder&) = delete;
    CLockedFolder& operator=(const CLockedFolder&) = delete;

    // The lock is held (false where the file system keeps none).
    bool IsLocked() const noexcept { return _locked; }
    // The folder held open (platform/folder.h): its entries are reached through it, whatever
    // becomes of its path meanwhile. Invalid when the folder could not be opened.
    int Handle() const noexcept { return _handle; }

    // Commits the folder's own entries to the disk: the files renamed into it are there after a
    // power cut (their contents are their writers' to flush). Nothing else on its disk is waited
    // for. sysfileExp 15.
    void Flush();
    // The same for any folder (below this one, or on a file system of its own mounted there),
    // held open by handle; folder names it, and is opened for the flush when handle is not
    // valid. sysfileExp 15.
    static void FlushFolder(int handle, const wstringEx& folder);

private:
    wstringEx _folder;
    int _handle;
    bool _locked = false;
};

} // namespace Dunmere
