#include "app/releasewriter.h"

#include "app/detect.h"
#include "app/switcher.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"
#include "volume/diskmatch.h"

#include "system/dir.h"
#include "system/fakereg.h"
#include "system/foldernames.h"
#include "system/replacefile.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/thread.h"

#include "platform/filename.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/syserror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace Dunmere {

namespace {

// The most threads that flush at once: enough for the disk's queue, few enough to be had.
constexpr size_t kFlushThreads = 8;
// How often a thread that waits for the flushes tells the busy note.
constexpr uint32_t kBusyTickMilliseconds = 50;

std::string Native(const wstringEx& name) {
    return Platform::EncodeFileName(std::u16string_view(name.data(), name.size()));
}

// The entry of the folder (held open by handle, else reached by its system's path, folder) that
// name resolves to as paths resolve: as spelled when it is there so, else the one entry that
// matches it without regard to case; empty when there is none. info, when given, is what a look
// at the folder found.
std::string FindEntryIn(int handle, const std::string& folder, const Platform::PATH_INFO* info,
                        const wstringEx& name) {
    if (handle != Platform::kInvalidFile) return IMPL::FindEntryInHeld(handle, name, info);
    const std::string spelled = Native(name);
    Platform::PATH_INFO seen;
    const bool there = Platform::GetPathInfo((folder + spelled).c_str(), seen, true);
    return there ? spelled : IMPL::FindEntryNoCase(folder, name, info);
}

// The same, or name as spelled where the folder holds no entry of it: the name it is to take.
std::string EntryToTake(int handle, const std::string& folder, const Platform::PATH_INFO* info,
                        const wstringEx& name) {
    std::string entry = FindEntryIn(handle, folder, info, name);
    return entry.empty() ? Native(name) : entry;
}

// A folder held open by its descriptor, closed with this object unless only borrowed.
class CHeldFolder {
public:
    CHeldFolder() = default;
    CHeldFolder(int handle, bool owned) noexcept
        : _handle(handle)
        , _owned(owned) {}
    CHeldFolder(CHeldFolder&& other) noexcept
        : _handle(std::exchange(other._handle, Platform::kInvalidFile))
        , _owned(other._owned) {}
    CHeldFolder& operator=(CHeldFolder&& other) noexcept {
        std::swap(_handle, other._handle);
        std::swap(_owned, other._owned);
        return *this;
    }
    ~CHeldFolder() {
        if (_owned && _handle != Platform::kInvalidFile) Platform::CloseFile(_handle);
    }
    int Get() const noexcept { return _handle; }

private:
    int _handle = Platform::kInvalidFile;
    bool _owned = false;
};

// The disk path of an entry of the folder. The release written was checked whole before
// anything was touched: no name of it leads out of the folder.
wstringEx EntryPath(const wstringEx& folder, const wstringEx& name) {
    return folder + name;
}

// Raised for a file of the release: the message names it.
[[noreturn]] void FailedFile(const wstringEx& target, const vvolExp& e) {
    CExpMessage message(u"WriteRelease - failed writing a file of the release");
    message.Detail(u"  file        = ", target);
    throw vvolExp(e.GetCode(), message.Wrap(e).Text(), e.GetCauseCode());
}

// Raised for a folder of the release that could not be made: the message names it.
[[noreturn]] void FailedFolder(const wstringEx& folder, uint32_t error) {
    constexpr SYS_ERROR_KEYS kKeys{u"  sys error   = ", u"  error desc  = "};
    CExpMessage message(u"WriteRelease - failed creating a folder of the release");
    message.Detail(u"  folder      = ", folder).SysError(kKeys, error);
    throw vvolExp(14, message.Text());
}

// --- leftovers --------------------------------------------------------------------------------

// The names that the volume's releases write in one folder of the game and below it, those of
// every release together, so that each folder is listed once for all of them. Names are taken
// without regard to case, as the folder's names resolve.
struct WRITTEN_NAMES {
    wstringEx name; // the folder's in its parent; empty for the game folder
    std::vector<wstringEx> files;
    std::vector<WRITTEN_NAMES> folders;

    void AddFile(const wstringEx& file) {
        if (std::none_of(files.begin(), files.end(),
                         [&](const wstringEx& known) { return known.EqualsNoCase(file); }))
            files.push_back(file);
    }
    WRITTEN_NAMES& Folder(const wstringEx& folder) {
        for (WRITTEN_NAMES& below : folders)
            if (below.name.EqualsNoCase(folder)) return below;
        WRITTEN_NAMES& below = folders.emplace_back();
        below.name = folder;
        return below;
    }
    // The names of tree. Folders of names that could lead out of the game folder are left out.
    void AddTree(TVVolume& tree) {
        wstringEx entry;
        CCookieHandle fileCookie;
        while (tree.EnumFile(fileCookie, entry))
            AddFile(entry);
        CCookieHandle dirCookie;
        while (tree.EnumDir(dirCookie, entry))
            if (IMPL::IsSafeEntryName(entry)) Folder(entry).AddTree(*tree.OpenDir(entry));
    }
};

// Clears away the temporary files that killed switches left in the folder held open and below
// it: those of the names written there, nowhere else and of no other name.
void RemoveLeftoversOf(const WRITTEN_NAMES& names, int folder) {
    CReplaceFile::RemoveLeftoversIn(folder, names.files);
    for (const WRITTEN_NAMES& below : names.folders) {
        const std::string entry = IMPL::FindEntryInHeld(folder, below.name, nullptr);
        if (entry.empty()) continue;
        const CHeldFolder sub(Platform::OpenFolderIn(folder, entry.c_str()), true);
        if (sub.Get() != Platform::kInvalidFile) RemoveLeftoversOf(below, sub.Get());
    }
}

// --- the list ---------------------------------------------------------------------------------

// What a release writes, in its order: each folder (before its files) and each file with its
// target. Folders come before the folders below them, files before the folders beside them.
struct RELEASE_TREE {
    struct FOLDER {
        wstringEx disk;
        size_t firstFile = 0; // the files from here on lie in it, up to the next folder's
        size_t parent = npos; // npos for the game folder itself
        std::string entry;  // its name in its parent as the disk spells it (else as the volume)
        std::string native; // the system's path, ending in "/"
        CHeldFolder held;   // open while it is there: looked at, and flushed, through it
        Platform::PATH_INFO info; // what it is, while it is there

        bool IsThere() const noexcept { return held.Get() != Platform::kInvalidFile; }
        // What names in it resolve against: seen only while it is there and was looked at.
        IMPL::NATIVE_FOLDER Resolved() const {
            IMPL::NATIVE_FOLDER resolved;
            resolved.path = native;
            resolved.seen = IsThere() && info.isDir;
            if (resolved.seen) resolved.info = info;
            return resolved;
        }
    };
    std::vector<FOLDER> folders;
    std::vector<CVVolHandle> volumes; // each folder's, kept while the files are compared
    std::vector<DISK_MATCH> files;

    size_t FolderOf(size_t file) const {
        size_t f = folders.size() - 1;
        while (folders[f].firstFile > file)
            --f;
        return f;
    }
    size_t EndOf(size_t folder) const {
        return folder + 1 < folders.size() ? folders[folder + 1].firstFile : files.size();
    }
};

// Opens the folder name of the tree's folder parent (its entry as the disk spells it, found as
// paths resolve) where it is there; else it is to be made under the name as the volume spells it.
void LookAtFolder(RELEASE_TREE::FOLDER& folder, const RELEASE_TREE::FOLDER& parent,
                  const wstringEx& name) {
    folder.entry = parent.IsThere()
                       ? EntryToTake(parent.held.Get(), parent.native, &parent.info, name)
                       : Native(name);
    folder.native = parent.native + folder.entry + "/";
    if (!parent.IsThere()) return;
    folder.held = CHeldFolder(Platform::OpenFolderIn(parent.held.Get(), folder.entry.c_str()), true);
    if (folder.IsThere() && !Platform::GetEntryInfo(folder.held.Get(), ".", folder.info))
        folder.held = CHeldFolder();
}

// Lists the files and folders of from, the tree's folder self, into tree, each folder looked
// at once. The game's program of the root is left out and its name, as the volume spells it,
// put into deferred.
void ListTree(const CVVolHandle& from, size_t self, RELEASE_TREE& tree, wstringEx* deferred) {
    const wstringEx folder = tree.folders[self].disk;
    tree.folders[self].firstFile = tree.files.size();
    tree.volumes.push_back(from);
    const RELEASE_TREE::FOLDER& here = tree.folders[self]; // until a folder is added
    const wstringEx game = wstringEx::FromLiteral(kGameProgram);
    wstringEx name;
    CCookieHandle files;
    while (from->EnumFile(files, name)) {
        if (deferred && name.EqualsNoCase(game)) {
            *deferred = name;
            continue;
        }
        DISK_MATCH& file = tree.files.emplace_back(from.Get(), name, EntryPath(folder, name));
        if (!here.IsThere()) continue; // none of its files is there yet
        // Compared through the folder held open, under the entry its name resolves to.
        file.diskFolder = here.held.Get();
        file.diskEntry = EntryToTake(here.held.Get(), here.native, &here.info, name);
    }
    CCookieHandle dirs;
    while (from->EnumDir(dirs, name)) {
        wstringEx target = EntryPath(folder, name); // before the name is used at all
        const size_t below = tree.folders.size();
        RELEASE_TREE::FOLDER& sub = tree.folders.emplace_back();
        sub.disk = CDir::NormalizeDirPath(target);
        sub.parent = self;
        LookAtFolder(sub, tree.folders[self], name);
        ListTree(from->OpenDir(name), below, tree, nullptr);
    }
}

// The tree of the release from as it is written into the game folder, which the lock holds.
void ListRelease(const CVVolHandle& from, const GAME_FOLDER& folder, RELEASE_TREE& tree,
                 wstringEx& game) {
    RELEASE_TREE::FOLDER& root = tree.folders.emplace_back();
    root.disk = folder.path;
    root.parent = npos;
    root.native = folder.native.path;
    root.held = CHeldFolder(folder.Handle(), false);
    root.info = folder.native.info;
    ListTree(from, 0, tree, &game);
}

// File i of the tree is to be written: it differs from the release's, or comparing it failed
// (that failure comes when it is written).
bool IsToBeWritten(const CDiskMatches& matches, size_t i) {
    try {
        return !matches.Matches(i);
    } catch (const vvolExp&) {
        return true;
    }
}

// --- room -------------------------------------------------------------------------------------

// The room a file takes on a disk of that block size.
uint64_t RoomOf(int64_t size, uint64_t blockSize) {
    const uint64_t bytes = size > 0 ? uint64_t(size) : 0;
    return blockSize ? (bytes + blockSize - 1) / blockSize * blockSize : bytes;
}

// What the release's writing takes on one file system: the bytes of the files to be written
// and a block for each folder still to be made, and the file entries of both, against the room
// that file system reports for the folder that stands for it.
struct DISK_ROOM {
    wstringEx folder;
    uint64_t device = 0;
    bool told = false; // the file system told its room
    Platform::FOLDER_ROOM room;
    uint64_t bytes = 0;
    uint64_t entries = 0;

    // A new entry of that size; a file takes a block at the least, a folder one block.
    void Add(int64_t size, uint64_t least) {
        bytes += std::max<uint64_t>(RoomOf(size, room.blockSize), least);
        ++entries;
    }
};

// The file systems the tree's new entries go to, and which one each folder's go to: its own
// where the folder is there and lies on another file system than its parent (a folder of the
// game may be a mount of its own), else its parent's. The game folder's comes first.
std::vector<DISK_ROOM> DisksOfTree(const RELEASE_TREE& tree, std::vector<size_t>& diskOf) {
    std::vector<DISK_ROOM> disks;
    diskOf.assign(tree.folders.size(), 0);
    for (size_t f = 0; f < tree.folders.size(); ++f) {
        const RELEASE_TREE::FOLDER& folder = tree.folders[f];
        if (folder.parent != npos) diskOf[f] = diskOf[folder.parent];
        const bool there = folder.IsThere();
        if (folder.parent != npos && (!there || folder.info.device == disks[diskOf[f]].device))
            continue;
        DISK_ROOM disk;
        disk.folder = folder.disk;
        disk.device = there ? folder.info.device : 0;
        disk.told = there && Platform::GetFolderRoomOf(folder.held.Get(), disk.room);
        diskOf[f] = disks.size();
        disks.push_back(std::move(disk));
    }
    return disks;
}

// Refuses, before the first change, a release whose files cannot fit in the room or the file
// entries that the file systems they go to report, each on its own. The old files are counted
// as staying: they go only once every new one is written and on the disk, and the old program
// stays aside to the end. A file system that tells no room, or counts no entries, is not
// refused for them here.
std::optional<WRITE_FAILURE> CheckRoom(const RELEASE_TREE& tree, const CDiskMatches& matches,
                                       TVVolume& release, const wstringEx& game) {
    std::vector<size_t> diskOf;
    std::vector<DISK_ROOM> disks = DisksOfTree(tree, diskOf);
    for (size_t f = 0; f < tree.folders.size(); ++f)
        if (!tree.folders[f].IsThere())
            disks[diskOf[f]].Add(0, std::max<uint64_t>(disks[diskOf[f]].room.blockSize, 1));
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const DISK_MATCH& file = tree.files[i];
        if (IsToBeWritten(matches, i))
            disks[diskOf[tree.FolderOf(i)]].Add(file.folder->GetFileSize(file.name), 1);
    }
    if (!game.empty()) disks[0].Add(release.GetFileSize(game), 0);
    for (const DISK_ROOM& disk : disks) {
        if (!disk.told) continue;
        if (disk.bytes > disk.room.bytes)
            return WRITE_FAILURE{disk.folder, uint32_t(ENOSPC), disk.bytes, disk.room.bytes};
        if (disk.room.countsEntries && disk.entries > disk.room.entries) {
            WRITE_FAILURE failure{disk.folder, uint32_t(ENOSPC)};
            failure.neededEntries = disk.entries;
            failure.roomEntries = disk.room.entries;
            return failure;
        }
    }
    return std::nullopt;
}

// The folder's game program is locked against changes (chattr +i): it could neither go aside nor
// be replaced, which would stop the switch only once every other file is written.
std::optional<WRITE_FAILURE> CheckProgramMovable(const GAME_FOLDER& folder) {
    const std::string program = FindProgramEntry(folder);
    if (program.empty() || !Platform::IsEntryLockedIn(folder.Handle(), program.c_str()))
        return std::nullopt;
    return WRITE_FAILURE{folder.EntryText(program), uint32_t(EPERM)};
}

// --- what the writing changes, and its undoing ------------------------------------------------

// The folders the writing made, removed again (deepest first, and only while empty) unless
// kept: a writing that fails before its first rename leaves the folder as it was.
class CMadeFolders {
public:
    CMadeFolders() = default;
    ~CMadeFolders() {
        if (_kept) return;
        for (auto it = _made.rbegin(); it != _made.rend(); ++it)
            Platform::RemoveFolderIn(it->first, it->second.c_str());
    }
    CMadeFolders(const CMadeFolders&) = delete;
    CMadeFolders& operator=(const CMadeFolders&) = delete;

    // Makes the tree's folder in its parent (there by now) when it is missing, through the
    // parent held open, and holds it open: true when it was made here.
    bool Make(RELEASE_TREE::FOLDER& folder, const RELEASE_TREE::FOLDER& parent) {
        if (folder.IsThere()) return false;
        const int in = parent.held.Get();
        const bool made = Platform::MakeFolderIn(in, folder.entry.c_str());
        // Another program may have made it meanwhile; a file of that name fails as it opens.
        if (!made && Platform::GetLastError() != uint32_t(EEXIST))
            FailedFolder(folder.disk, Platform::GetLastError());
        if (made) _made.emplace_back(in, folder.entry);
        folder.held = CHeldFolder(Platform::OpenFolderIn(in, folder.entry.c_str()), true);
        if (!folder.IsThere()) FailedFolder(folder.disk, Platform::GetLastError());
        return made;
    }
    void Keep() noexcept { _kept = true; }

private:
    std::vector<std::pair<int, std::string>> _made; // each in its parent held open
    bool _kept = false;
};

// The folder's game program under temporary names from the moment the new files start taking
// their names: until the new program takes its place, last, the folder holds no program and
// reads as no release, whatever cuts the writing short. The old ones go with this object (a
// kill leaves them to the next switch's clearing of leftovers), unless put back. A program that
// is none of the volume's releases already reads as no release: it stays in place until the new
// one replaces it, so a switch that fails never loses it.
class CProgramAside {
public:
    CProgramAside(TVVolume& patch, const GAME_FOLDER& folder)
        : _folder(folder) {
        // Each spelling of the name that detection could find, as long as it is the volume's.
        for (std::string program; !(program = FindProgramEntry(folder)).empty();) {
            Platform::PATH_INFO info;
            if (!folder.EntryInfo(program, info) || info.isDir) break;
            if (!IsReleaseOf(patch, IdentifyProgramEntry(patch, folder, program))) break;
            std::string aside =
                Native(CReplaceFile::TemporaryNameFor(IMPL::FromNativePath(program)));
            IMPL::MoveEntryIn(folder.Handle(), folder.native.path, program, aside, false);
            _aside.emplace_back(std::move(program), std::move(aside));
        }
    }
    ~CProgramAside() {
        for (const auto& [program, aside] : _aside)
            Platform::RemoveEntryIn(_folder.Handle(), aside.c_str());
    }
    CProgramAside(const CProgramAside&) = delete;
    CProgramAside& operator=(const CProgramAside&) = delete;

    // The old programs under their names again: true when every one is.
    bool PutBack() noexcept {
        bool all = true;
        for (; !_aside.empty(); _aside.pop_back()) {
            try {
                const auto& [program, aside] = _aside.back();
                IMPL::MoveEntryIn(_folder.Handle(), _folder.native.path, aside, program, false);
            } catch (const dirExp&) {
                all = false;
            }
        }
        return all;
    }

private:
    const GAME_FOLDER& _folder;
    std::vector<std::pair<std::string, std::string>> _aside; // {its entry, its temporary one}
};

// --- flushing, several at once ----------------------------------------------------------------

// Jobs run on a few threads at once; each job's failure is kept for its caller.
class CTogether {
public:
    CTogether(size_t count, std::function<void(size_t)> job)
        : _job(std::move(job))
        , _count(count)
        , _failures(count) {}

    // Runs every job; the calling thread waits, telling stillBusy, and does the work itself
    // where no thread can be had. Returns once every job has ended.
    void Run(const TStillBusy& stillBusy) {
        std::vector<std::unique_ptr<CFunctionThread>> workers;
        try {
            while (workers.size() < std::min(_count, kFlushThreads)) {
                workers.push_back(std::make_unique<CFunctionThread>([this] { _RunSome(nullptr); }));
                workers.back()->Begin();
            }
        } catch (const threadExp&) {
            if (!workers.empty() && !workers.back()->IsStarted()) workers.pop_back();
        }
        if (workers.empty()) _RunSome(stillBusy);
        for (std::unique_ptr<CFunctionThread>& worker : workers)
            while (!worker->Wait(kBusyTickMilliseconds))
                stillBusy(false);
    }
    // Raises the failure of job i, if it failed.
    void RaiseFailureOf(size_t i) const {
        if (_failures[i]) std::rethrow_exception(_failures[i]);
    }

private:
    void _RunSome(const TStillBusy& stillBusy) noexcept {
        for (size_t i; (i = _next.fetch_add(1)) < _count;) {
            try {
                if (stillBusy) stillBusy(false);
                _job(i);
            } catch (...) {
                _failures[i] = std::current_exception();
            }
        }
    }

    std::function<void(size_t)> _job;
    size_t _count;
    std::vector<std::exception_ptr> _failures;
    std::atomic<size_t> _next{0};
};

// Gives the folder's renamed file the name the release uses, when it has the other one and
// that name is free: true when it was renamed. When both names are there, both files stay as
// they are and the log says so. dirExp 16.
bool ApplyReleaseName(const GAME_FOLDER& folder, const wstringEx& release) {
    wstringEx fromName = wstringEx::FromLiteral(kNewReleaseName);
    wstringEx toName = wstringEx::FromLiteral(kOldReleaseName);
    if (UsesNewReleaseName(release)) std::swap(fromName, toName);
    const std::string from = folder.FindEntry(fromName);
    Platform::PATH_INFO info;
    if (from.empty() || !folder.EntryInfo(from, info) || info.isDir) return false;
    const std::string to = folder.FindEntry(toName);
    if (!to.empty()) {
        LogTraceF(u"app.switch", u"%s is not renamed to %s: that name is taken, both stay",
                  (folder.path + fromName).c_str(), (folder.path + toName).c_str());
        return false;
    }
    IMPL::MoveEntryIn(folder.Handle(), folder.native.path, from, Native(toName), false);
    return true;
}

// --- the writing ------------------------------------------------------------------------------

// A file written beside its target: its place in the list, and the folder it lies in.
struct WRITTEN_FILE {
    std::unique_ptr<CFileAside> file;
    size_t index = 0;
};
using TWrittenFiles = std::vector<WRITTEN_FILE>;

// What a step raises for file i of the list, with the file named.
template <class Step>
void ForListedFile(const RELEASE_TREE& tree, size_t i, Step step) {
    try {
        step();
    } catch (const vvolExp& e) {
        FailedFile(tree.files[i].diskPath, e);
    }
}

// The writing's steps, with what each has changed so far.
class CReleaseWriting {
public:
    CReleaseWriting(TVVolume& patch, const wstringEx& release, const GAME_FOLDER& folder,
                    const TStillBusy& stillBusy)
        : _patch(patch)
        , _release(release)
        , _folder(folder)
        , _stillBusy(stillBusy) {}

    // Nothing when written, else the refusal before any change; what fails on the way raises.
    std::optional<WRITE_FAILURE> Write();
    // Something the player or detection sees has changed, and stays so.
    bool HasChanged() const noexcept { return _renamed; }

private:
    void _WriteAside(const CDiskMatches& matches);
    void _WriteProgramAside();
    void _FlushWritten();
    void _RenameIn();
    void _FlushFolders();

    TVVolume& _patch;
    const wstringEx& _release;
    const GAME_FOLDER& _folder;
    const TStillBusy& _stillBusy;

    CVVolHandle _from;
    RELEASE_TREE _tree;
    wstringEx _game; // the program's name as the volume spells it; empty without one
    CMadeFolders _made;
    TWrittenFiles _written;
    std::unique_ptr<CFileAside> _program;
    std::vector<bool> _changedFolders; // of the tree's, by its index
    bool _renamed = false;
};

std::optional<WRITE_FAILURE> CReleaseWriting::Write() {
    _from = _patch.OpenDir(_release);
    RemoveSwitchLeftovers(_patch, _folder);
    ListRelease(_from, _folder, _tree, _game);
    _changedFolders.assign(_tree.folders.size(), false);
    _stillBusy(false);
    // Told between the pieces compared: a note held back comes up while a slow disk is read.
    const CDiskMatches matches(_tree.files, [this] { _stillBusy(false); });
    if (auto noRoom = CheckRoom(_tree, matches, *_from, _game)) return noRoom;
    if (auto locked = CheckProgramMovable(_folder)) return locked;
    _WriteAside(matches);
    _WriteProgramAside();
    _FlushWritten();
    _RenameIn();
    return std::nullopt;
}

// Writes beside their targets the listed files that do not hold the release's bytes already,
// each folder made before its files. Each is handed to the disk as it is written, so the disk
// works while the next one is decoded.
void CReleaseWriting::_WriteAside(const CDiskMatches& matches) {
    for (size_t f = 0; f < _tree.folders.size(); ++f) {
        _stillBusy(false);
        if (f > 0 && _made.Make(_tree.folders[f], _tree.folders[_tree.folders[f].parent])) {
            _changedFolders[f] = true;
            if (_tree.folders[f].parent != npos) _changedFolders[_tree.folders[f].parent] = true;
        }
        for (size_t i = _tree.folders[f].firstFile; i < _tree.EndOf(f); ++i) {
            bool same = false;
            ForListedFile(_tree, i, [&] { same = matches.Matches(i); });
            if (same) continue;
            _stillBusy(false);
            const DISK_MATCH& file = _tree.files[i];
            const RELEASE_TREE::FOLDER& folder = _tree.folders[f];
            ForListedFile(_tree, i, [&] {
                _written.push_back({file.folder->WriteFileAside(file.name, folder.held.Get(),
                                                                folder.Resolved(), file.name,
                                                                file.diskPath),
                                    i});
            });
            _changedFolders[f] = true;
        }
    }
}

// The digest the volume keeps for the release's program; empty when it keeps none.
byteEx KeptDigest(TVVolume& release, const wstringEx& program) {
    CFakeRegistry meta = release.GetFileMetaData(program);
    const wstringEx name = wstringEx::FromLiteral(kVolumeDigestValue);
    byteEx digest;
    if (!meta.IsValueExist(name)) return digest;
    uint32_t type = T_NONE;
    meta.ReadRawValue(name, digest, type);
    if (type != T_BLOB) digest.clear();
    return digest;
}

// The program is always written (one of the volume's goes aside, and any other cannot hold the
// release's bytes), beside its target like the rest, its digest taken as it is written: one
// that is not what the volume keeps for it (a damaged block) never takes the program's name.
void CReleaseWriting::_WriteProgramAside() {
    if (_game.empty()) return;
    _stillBusy(false);
    const wstringEx target = EntryPath(_folder.path, _game);
    try {
        Crypto::CHashAlgm md5(Crypto::kHashMd5);
        _program = _from->WriteFileAside(
            _game, _folder.Handle(), _folder.native, _game, target,
            [&](const uint8_t* bytes, uint32_t n) { md5.IterPush(bytes, n); });
        const byteEx kept = KeptDigest(*_from, _game);
        if (!kept.empty() && md5.IterFinal() != kept) {
            CExpMessage message(u"WriteRelease - the program written differs from the release's");
            message.Detail(u"  vpath       = ", _release + u"/" + _game);
            throw vvolExp(15, message.Text(), uint32_t(EIO));
        }
    } catch (const vvolExp& e) {
        FailedFile(target, e);
    }
    _changedFolders[0] = true;
}

// Every written file's data on the disk, several flushed at once: only what was written here.
void CReleaseWriting::_FlushWritten() {
    const size_t files = _written.size();
    if (files + (_program ? 1 : 0) == 0) return;
    _stillBusy(false);
    CTogether together(files + (_program ? 1 : 0),
                       [&](size_t i) { (i < files ? _written[i].file : _program)->Flush(); });
    together.Run(_stillBusy);
    for (size_t i = 0; i < files; ++i)
        ForListedFile(_tree, _written[i].index, [&] { together.RaiseFailureOf(i); });
    if (_program) {
        try {
            together.RaiseFailureOf(files);
        } catch (const vvolExp& e) {
            FailedFile(_program->GetTarget(), e);
        }
    }
}

// The old program aside, each file under its name, the rename rule, the entries of the folders
// that changed on the disk, and the program in last. A failure before the first rename puts the
// old program back: nothing has changed then.
void CReleaseWriting::_RenameIn() {
    CProgramAside aside(_patch, _folder);
    try {
        for (WRITTEN_FILE& w : _written)
            ForListedFile(_tree, w.index, [&] {
                _stillBusy(false);
                w.file->Commit();
                _renamed = true;
            });
        _renamed = ApplyReleaseName(_folder, _release) || _renamed;
        if (_renamed) _FlushFolders();
        if (_program) {
            try {
                _program->Commit();
            } catch (const vvolExp& e) {
                FailedFile(_program->GetTarget(), e);
            }
            _renamed = true;
            _folder.locked->Flush();
        }
    } catch (...) {
        if (!_renamed) _renamed = !aside.PutBack();
        throw;
    }
    _made.Keep();
}

// The entries of every folder the writing changed, wherever each lies (a folder of the game
// may be a file system of its own), the game folder's among them.
void CReleaseWriting::_FlushFolders() {
    _changedFolders[0] = true; // the old program went aside, the rename rule ran there
    std::vector<size_t> changed;
    for (size_t f = 0; f < _changedFolders.size(); ++f)
        if (_changedFolders[f]) changed.push_back(f);
    _stillBusy(false);
    CTogether together(changed.size(), [&](size_t i) {
        const RELEASE_TREE::FOLDER& folder = _tree.folders[changed[i]];
        CLockedFolder::FlushFolder(folder.held.Get(), folder.disk);
    });
    together.Run(_stillBusy);
    for (size_t i = 0; i < changed.size(); ++i)
        together.RaiseFailureOf(i);
}

// What the player is told of a write that failed; the trace keeps the whole message.
SWITCH_FAILURE StoppedAt(const ioExp& e, const wstringEx& folder, bool changed) {
    LogTraceF(u"app.switch", u"the switch stopped %s\n@ %s",
              changed ? u"part way" : u"before its first change", e.GetMessage().c_str());
    return SWITCH_FAILURE{ReadWriteFailure(e, folder), changed};
}

} // namespace

void RemoveSwitchLeftovers(TVVolume& patch, const GAME_FOLDER& folder) noexcept {
    try {
        WRITTEN_NAMES names;
        names.AddFile(wstringEx::FromLiteral(kOldReleaseName));
        names.AddFile(wstringEx::FromLiteral(kNewReleaseName));
        wstringEx release;
        CCookieHandle releases;
        while (patch.EnumDir(releases, release))
            names.AddTree(*patch.OpenDir(release));
        RemoveLeftoversOf(names, folder.Handle());
    } catch (const dunmereExp& e) { // the volume: what stays is cleared next time
        LogTraceF(u"app.switch", u"leftovers not cleared\n@ %s", e.GetMessage().c_str());
    }
}

std::optional<WRITE_FAILURE> FindProgramNotAFile(const GAME_FOLDER& folder) {
    const std::string program = FindProgramEntry(folder);
    Platform::PATH_INFO info;
    if (program.empty() || !folder.EntryInfo(program, info, true)) return std::nullopt;
    if (info.isRegular) return std::nullopt;
    uint32_t error = uint32_t(EINVAL); // a pipe, a device, a socket
    if (info.isLink) {
        if (!folder.EntryInfo(program, info))
            error = uint32_t(ENOENT); // a link to nothing
        else if (info.isRegular)
            return std::nullopt;
    }
    if (info.isDir) error = uint32_t(EISDIR);
    return WRITE_FAILURE{folder.EntryText(program), error};
}

std::optional<SWITCH_FAILURE> WriteRelease(TVVolume& patch, const wstringEx& release,
                                           const GAME_FOLDER& folder, const TStillBusy& stillBusy) {
    CReleaseWriting writing(patch, release, folder, stillBusy);
    try {
        if (auto refused = writing.Write()) {
            // The game folder's own file system is named as the player gave the folder.
            if (refused->error == uint32_t(ENOSPC) && refused->path == folder.path)
                refused->path = folder.text;
            return SWITCH_FAILURE{*refused, false};
        }
        return std::nullopt;
    } catch (const ioExp& e) { // a file, a folder, a move or the flush
        return StoppedAt(e, folder.text, writing.HasChanged());
    }
}

GAME_FOLDER ResolveGameFolder(const wstringEx& text) {
    GAME_FOLDER folder;
    folder.text = text;
    folder.path = CDir::NormalizeDirPath(text);
    wstringEx none;
    folder.native = IMPL::ResolveFolderOf(folder.path, none);
    // Seen only when there as spelled; a folder found in another case is looked at once more.
    if (!folder.native.seen)
        folder.native.seen =
            Platform::GetPathInfo(folder.native.path.c_str(), folder.native.info) &&
            folder.native.info.isDir;
    return folder;
}

bool GAME_FOLDER::EntryInfo(const std::string& entry, Platform::PATH_INFO& info,
                            bool noFollow) const {
    if (locked) return Platform::GetEntryInfo(Handle(), entry.c_str(), info, noFollow);
    return Platform::GetPathInfo((native.path + entry).c_str(), info, noFollow);
}

wstringEx GAME_FOLDER::EntryText(const std::string& entry) const {
    return IMPL::FromNativePath(native.path + entry);
}

std::string GAME_FOLDER::FindEntry(const wstringEx& name) const {
    return FindEntryIn(Handle(), native.path, native.seen ? &native.info : nullptr, name);
}

std::string FindProgramEntry(const GAME_FOLDER& folder) {
    return folder.FindEntry(wstringEx::FromLiteral(kGameProgram));
}

wstringEx IdentifyProgramEntry(TVVolume& patch, const GAME_FOLDER& folder,
                               const std::string& entry) {
    const wstringEx path = folder.EntryText(entry);
    if (!folder.locked) return IdentifyGameProgram(patch, path);
    return IdentifyGameProgramIn(patch, folder.Handle(), entry, path);
}

} // namespace Dunmere
