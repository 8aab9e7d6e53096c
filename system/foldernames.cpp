#include "system/foldernames.h"

#include "runtime/charclass.h"

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fs.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Dunmere::IMPL {

namespace {

// Folders whose names are kept; the one used longest ago goes first.
constexpr size_t kKeptFolders = 16;

std::u16string Folded(std::u16string text) {
    for (char16_t& u : text)
        u = FoldCaseChar(u);
    return text;
}

std::u16string FoldedEntry(const std::string& entry) {
    return Folded(Platform::DecodeFileName(entry));
}

// One watched folder and its entries.
struct KNOWN_FOLDER {
    uint64_t device = 0, inode = 0;
    int watch = -1;
    CFoldedNames names;
    std::string movedIn; // the name the folder's last change moved in, if it was one
};

class CFolderNames {
public:
    // folder is a path, or with handle a folder held open, "." or a path below it.
    std::string Find(int handle, const std::string& folder, const wstringEx& name,
                     const Platform::PATH_INFO* folderInfo) {
        std::lock_guard<std::mutex> guard(_lock);
        const char* path = folder.empty() ? "." : folder.c_str();
        if (_owner != Platform::GetOwnProcessId()) _LeaveParentsWatcher();
        if (!_Open() || !_ApplyChanges()) return _ListAndFind(handle, folder, name);
        Platform::PATH_INFO info;
        if (folderInfo)
            info = *folderInfo;
        else if (!Platform::GetEntryInfo(handle, path, info))
            return {};
        auto known = std::find_if(_folders.begin(), _folders.end(), [&](const KNOWN_FOLDER& f) {
            return f.device == info.device && f.inode == info.inode;
        });
        if (known == _folders.end()) {
            std::vector<std::string> entries;
            KNOWN_FOLDER learned;
            if (!Platform::ListAndWatchFolderIn(_watcher, handle, path, entries, info,
                                                learned.watch))
                return {};
            learned.device = info.device;
            learned.inode = info.inode;
            for (const std::string& entry : entries)
                learned.names.Add(entry);
            if (learned.watch < 0) return learned.names.Find(name);
            _folders.push_front(std::move(learned));
            known = _folders.begin();
            if (_folders.size() > kKeptFolders) _Forget(std::prev(_folders.end()));
        } else {
            _folders.splice(_folders.begin(), _folders, known);
        }
        return known->names.Find(name);
    }

private:
    bool _Open() {
        if (_watcher == Platform::kInvalidFile && !_failed) {
            _watcher = Platform::OpenFolderWatcher();
            _failed = _watcher == Platform::kInvalidFile;
            _owner = Platform::GetOwnProcessId();
        }
        return !_failed;
    }

    // A forked child shares its parent's watcher: reading it would take the parent's changes
    // and ending a watch would end the parent's. The child starts afresh with a watcher of its
    // own, leaving the parent's untouched.
    void _LeaveParentsWatcher() {
        Platform::CloseFolderWatcher(_watcher); // the child's copy only
        _watcher = Platform::kInvalidFile;
        _failed = false;
        _folders.clear();
        _owner = Platform::GetOwnProcessId();
    }

    // Brings every kept folder up to date; false (with none kept) when that cannot be done.
    bool _ApplyChanges() {
        std::vector<Platform::FOLDER_CHANGE> changes;
        bool read = Platform::ReadFolderChanges(_watcher, changes);
        for (const Platform::FOLDER_CHANGE& change : changes) {
            if (change.kind == Platform::EFolderChange::Overflow) {
                read = false;
                break;
            }
            auto known = std::find_if(_folders.begin(), _folders.end(), [&](const KNOWN_FOLDER& f) {
                return f.watch == change.watch;
            });
            if (known == _folders.end()) continue; // a watch already given up
            if (change.kind == Platform::EFolderChange::Ended) {
                _folders.erase(known); // the folder is gone: its watch has ended by itself
            } else if (_MayBeExchanged(*known, change)) {
                _Forget(known); // learned again at its next lookup
            } else {
                _Apply(*known, change);
            }
        }
        if (read) return true;
        while (!_folders.empty())
            _Forget(_folders.begin());
        return false;
    }

    // The name was moved in and at once out again. An exchange of two names reports so each
    // name that stays, and two renames one after the other the name between, which goes: the
    // two cannot be told apart, so the folder is learned again.
    static bool _MayBeExchanged(const KNOWN_FOLDER& folder, const Platform::FOLDER_CHANGE& change) {
        return change.moved && change.kind == Platform::EFolderChange::Removed &&
               change.name == folder.movedIn;
    }

    static void _Apply(KNOWN_FOLDER& folder, const Platform::FOLDER_CHANGE& change) {
        const bool added = change.kind == Platform::EFolderChange::Added;
        added ? folder.names.Add(change.name) : folder.names.Remove(change.name);
        if (added && change.moved)
            folder.movedIn = change.name;
        else
            folder.movedIn.clear();
    }

    void _Forget(std::list<KNOWN_FOLDER>::iterator folder) {
        Platform::UnwatchFolder(_watcher, folder->watch);
        _folders.erase(folder);
    }

    static std::string _ListAndFind(int handle, const std::string& folder,
                                    const wstringEx& name) {
        CFoldedNames names;
        return names.List(folder, handle) ? names.Find(name) : std::string();
    }

    std::mutex _lock;
    int _watcher = Platform::kInvalidFile;
    bool _failed = false;
    uint32_t _owner = 0;              // the process whose watcher it is
    std::list<KNOWN_FOLDER> _folders; // the one used last first
};

// Never destroyed: paths are resolved until the last exit-time destructor has run, and the
// watcher goes with the process.
CFolderNames& FolderNames() {
    static CFolderNames* names = new CFolderNames;
    return *names;
}

} // namespace

bool CFoldedNames::List(const std::string& folder, int handle) {
    _names.clear();
    std::vector<std::string> entries;
    if (!Platform::ListFolderIn(handle, folder.empty() ? "." : folder.c_str(), entries))
        return false;
    for (const std::string& entry : entries)
        Add(entry);
    return true;
}

void CFoldedNames::Add(const std::string& entry) {
    std::vector<std::string>& same = _names[FoldedEntry(entry)];
    if (std::find(same.begin(), same.end(), entry) == same.end()) same.push_back(entry);
}

void CFoldedNames::Remove(const std::string& entry) {
    auto it = _names.find(FoldedEntry(entry));
    if (it == _names.end()) return;
    std::erase(it->second, entry);
    if (it->second.empty()) _names.erase(it);
}

std::string CFoldedNames::Find(const wstringEx& name) const {
    const std::u16string_view text(name.data(), name.size());
    auto it = _names.find(Folded(std::u16string(text)));
    if (it == _names.end()) return {};
    const std::vector<std::string>& same = it->second;
    std::string spelled = Platform::EncodeFileName(text);
    if (std::find(same.begin(), same.end(), spelled) != same.end()) return spelled;
    return same.size() == 1 ? same.front() : std::string();
}

std::string FindEntryNoCase(const std::string& folder, const wstringEx& name,
                            const Platform::PATH_INFO* folderInfo) {
    return FolderNames().Find(Platform::kCurrentFolder, folder, name, folderInfo);
}

std::string FindEntryNoCaseIn(int handle, const wstringEx& name,
                              const Platform::PATH_INFO* folderInfo) {
    return FolderNames().Find(handle, ".", name, folderInfo);
}

} // namespace Dunmere::IMPL
