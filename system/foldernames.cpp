#include "system/foldernames.h"

#include "runtime/charclass.h"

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

// One watched folder: its entries by their folded names (names that differ in case only
// share one key).
struct KNOWN_FOLDER {
    uint64_t device = 0, inode = 0;
    int watch = -1;
    std::unordered_map<std::u16string, std::vector<std::string>> names;

    void Add(const std::string& entry) {
        std::vector<std::string>& same = names[FoldedEntry(entry)];
        if (std::find(same.begin(), same.end(), entry) == same.end()) same.push_back(entry);
    }
    void Remove(const std::string& entry) {
        auto it = names.find(FoldedEntry(entry));
        if (it == names.end()) return;
        std::erase(it->second, entry);
        if (it->second.empty()) names.erase(it);
    }
};

// The single entry among entries that matches the folded name.
std::string OnlyMatch(const std::vector<std::string>& entries, const std::u16string& folded) {
    std::string found;
    for (const std::string& entry : entries) {
        if (FoldedEntry(entry) != folded) continue;
        if (!found.empty()) return {};
        found = entry;
    }
    return found;
}

class CFolderNames {
public:
    std::string Find(const std::string& folder, const std::u16string& folded,
                     const Platform::PATH_INFO* folderInfo) {
        std::lock_guard<std::mutex> guard(_lock);
        const char* path = folder.empty() ? "." : folder.c_str();
        if (!_Open() || !_ApplyChanges()) return _ListAndFind(path, folded);
        Platform::PATH_INFO info;
        if (folderInfo)
            info = *folderInfo;
        else if (!Platform::GetPathInfo(path, info))
            return {};
        auto known = std::find_if(_folders.begin(), _folders.end(), [&](const KNOWN_FOLDER& f) {
            return f.device == info.device && f.inode == info.inode;
        });
        if (known == _folders.end()) {
            std::vector<std::string> entries;
            KNOWN_FOLDER learned;
            if (!Platform::ListAndWatchFolder(_watcher, path, entries, info, learned.watch))
                return {};
            if (learned.watch < 0) return OnlyMatch(entries, folded);
            learned.device = info.device;
            learned.inode = info.inode;
            for (const std::string& entry : entries)
                learned.Add(entry);
            _folders.push_front(std::move(learned));
            known = _folders.begin();
            if (_folders.size() > kKeptFolders) _Forget(std::prev(_folders.end()));
        } else {
            _folders.splice(_folders.begin(), _folders, known);
        }
        auto it = known->names.find(folded);
        return it == known->names.end() || it->second.size() != 1 ? std::string()
                                                                  : it->second.front();
    }

private:
    bool _Open() {
        if (_watcher == Platform::kInvalidFile && !_failed) {
            _watcher = Platform::OpenFolderWatcher();
            _failed = _watcher == Platform::kInvalidFile;
        }
        return !_failed;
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
            if (change.kind == Platform::EFolderChange::Added)
                known->Add(change.name);
            else if (change.kind == Platform::EFolderChange::Removed)
                known->Remove(change.name);
            else
                _folders.erase(known); // the folder is gone: its watch has ended by itself
        }
        if (read) return true;
        while (!_folders.empty())
            _Forget(_folders.begin());
        return false;
    }

    void _Forget(std::list<KNOWN_FOLDER>::iterator folder) {
        Platform::UnwatchFolder(_watcher, folder->watch);
        _folders.erase(folder);
    }

    static std::string _ListAndFind(const char* path, const std::u16string& folded) {
        std::vector<std::string> entries;
        return Platform::ListFolder(path, entries) ? OnlyMatch(entries, folded) : std::string();
    }

    std::mutex _lock;
    int _watcher = Platform::kInvalidFile;
    bool _failed = false;
    std::list<KNOWN_FOLDER> _folders; // the one used last first
};

// Never destroyed: paths are resolved until the last exit-time destructor has run, and the
// watcher goes with the process.
CFolderNames& FolderNames() {
    static CFolderNames* names = new CFolderNames;
    return *names;
}

} // namespace

std::string FindEntryNoCase(const std::string& folder, const wstringEx& name,
                            const Platform::PATH_INFO* folderInfo) {
    std::u16string folded = Folded(std::u16string(std::u16string_view(name.data(), name.size())));
    return FolderNames().Find(folder, folded, folderInfo);
}

} // namespace Dunmere::IMPL
