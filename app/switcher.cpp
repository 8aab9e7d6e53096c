#include "app/switcher.h"

#include "app/detect.h"

#include "volume/diskmatch.h"

#include "system/dir.h"
#include "system/lockedfolder.h"
#include "system/replacefile.h"
#include "system/sysfile.h"
#include "system/winpath.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/sysinfo.h"

#include "platform/fs.h"
#include "platform/syserror.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace Dunmere {

namespace {

// The UI of the switch that runs on this thread while its busy note is due: the steps of the
// writing tell it they are still at work (StillBusy) without every one of them being handed it.
thread_local ISwitchUI* t_busyUI = nullptr;

// Keeps the busy note due while the switch writes, whichever way it returns.
class CBusyNote {
public:
    explicit CBusyNote(ISwitchUI& ui)
        : _ui(ui)
        , _outer(std::exchange(t_busyUI, &ui)) {
        _ui.ShowBusy();
    }
    ~CBusyNote() {
        t_busyUI = _outer;
        _ui.HideBusy();
    }
    CBusyNote(const CBusyNote&) = delete;
    CBusyNote& operator=(const CBusyNote&) = delete;

private:
    ISwitchUI& _ui;
    ISwitchUI* _outer;
};

// The switch is still at work: a note held back comes up once the switch has lasted.
void StillBusy() {
    if (t_busyUI) t_busyUI->StillBusy(false);
}

bool IsReleaseOf(TVVolume& patch, const wstringEx& release) {
    CCookieHandle cookie;
    wstringEx name;
    while (patch.EnumDir(cookie, name))
        if (name == release) return true;
    return false;
}

// Every entry name of the tree is one extraction accepts.
bool HasOnlySafeNames(TVVolume& tree) {
    wstringEx name;
    CCookieHandle files;
    while (tree.EnumFile(files, name))
        if (!IMPL::IsSafeEntryName(name)) return false;
    CCookieHandle dirs;
    while (tree.EnumDir(dirs, name))
        if (!IMPL::IsSafeEntryName(name) || !HasOnlySafeNames(*tree.OpenDir(name))) return false;
    return true;
}

// Safe names throughout, and the game's program at its top: the release can be written whole.
bool HasProgramAndSafeNames(TVVolume& release) {
    const wstringEx game = wstringEx::FromLiteral(kGameProgram);
    bool hasGame = false;
    wstringEx name;
    CCookieHandle files;
    while (release.EnumFile(files, name))
        hasGame = hasGame || name.EqualsNoCase(game);
    return hasGame && HasOnlySafeNames(release);
}

// The game's program of the folder is one of the volume's releases: only such a program may go,
// since the volume can write it again. One that cannot be read, or is no regular file, is no
// release.
bool IsProgramOfVolume(TVVolume& patch, const wstringEx& program) {
    return IsReleaseOf(patch, IdentifyGameProgram(patch, program));
}

// The folder's game program (any spelling of its name that detection finds) is already the
// release: what the folder holds, not what a window showed before.
bool FolderHoldsRelease(TVVolume& patch, const wstringEx& folder, const wstringEx& release) {
    const CDir dir(folder);
    wstringEx program = wstringEx::FromLiteral(kGameProgram);
    if (!dir.HasFile(program)) return false;
    dir.CompletePath(program);
    return IdentifyGameProgram(patch, program) == release;
}

// The folder's game program under temporary names for as long as a release is written: until
// the new one takes its place, last, the folder holds no program and reads as no release,
// whatever cuts the writing short. The old ones go with this object; a kill leaves them to
// the next switch's clearing of leftovers. A program that is none of the volume's releases
// already reads as no release: it stays in place until the new one replaces it, so a switch
// that fails never loses it. The first move is the switch's first change of the folder.
class CProgramAside {
public:
    CProgramAside(TVVolume& patch, const wstringEx& folder, bool& changed) {
        if (!CDir::IsDirExist(folder)) return; // a new folder has none
        const CDir dir(folder);
        const wstringEx name = wstringEx::FromLiteral(kGameProgram);
        // Each spelling of the name that detection could find, as long as it is the volume's.
        while (dir.HasFile(name)) {
            wstringEx program = name;
            dir.CompletePath(program);
            if (!IsProgramOfVolume(patch, program)) break;
            wstringEx aside = CReplaceFile::TemporaryNameFor(program);
            CDir::TransferFile(program, aside, false, false, false);
            changed = true;
            _aside.push_back(std::move(aside));
        }
    }
    ~CProgramAside() {
        for (const wstringEx& aside : _aside)
            ForceRemoveFile(aside, true);
    }
    CProgramAside(const CProgramAside&) = delete;
    CProgramAside& operator=(const CProgramAside&) = delete;

private:
    std::vector<wstringEx> _aside;
};

// Clears away the temporary files that killed switches left in folder and below it: those of
// the names the release tree writes there, nowhere else and of no other name. Folders of names
// that could lead out of the game folder are not looked into.
void RemoveLeftoversOfTree(TVVolume& tree, const wstringEx& folder) {
    std::vector<wstringEx> names;
    wstringEx name;
    CCookieHandle files;
    while (tree.EnumFile(files, name))
        names.push_back(name);
    CReplaceFile::RemoveLeftoversIn(folder, names);
    CCookieHandle dirs;
    while (tree.EnumDir(dirs, name)) {
        const wstringEx below = folder + name + u"/";
        if (IMPL::IsSafeEntryName(name) && CDir::IsDirExist(below))
            RemoveLeftoversOfTree(*tree.OpenDir(name), below);
    }
}

// The leftovers of every release of the volume, and of the rename rule's two names.
void RemoveSwitchLeftovers(TVVolume& patch, const wstringEx& folder) {
    CReplaceFile::RemoveLeftoversIn(folder, {wstringEx::FromLiteral(kOldReleaseName),
                                             wstringEx::FromLiteral(kNewReleaseName)});
    wstringEx release;
    CCookieHandle releases;
    while (patch.EnumDir(releases, release))
        RemoveLeftoversOfTree(*patch.OpenDir(release), folder);
}

// One spelling of a path for comparisons: full, links resolved, as a running program's image
// path is reported.
wstringEx ComparablePath(const wstringEx& path) {
    return ConvWinPathToNative(path);
}

bool IsGameOrEditor(const wstringEx& fileName) {
    return fileName.EndsWithNoCase(wstringEx::FromLiteral(kGameProgram)) ||
           fileName.EndsWithNoCase(wstringEx::FromLiteral(kMapEditor));
}

// How long a game may take to go once it is killed, and how often the folder is looked at
// again for games that were starting meanwhile, before the switch gives up on them.
constexpr uint32_t kGameEndMilliseconds = 10000;
constexpr int kGameEndRounds = 5;

// Ends the running games, asking first unless quiet: false when the user declines. Each has
// gone when this returns, and the folder has been looked at once more and shows none: a game
// that was starting while the others were ended goes too. procExp when one does not go.
bool EndRunningGames(const wstringEx& folder, bool quiet, ISwitchUI& ui) {
    for (int round = 0;; ++round) {
        std::vector<PROCESS_MATCH> games = FindRunningGames(folder);
        if (games.empty()) return true;
        if (round == kGameEndRounds)
            throw procExp(8, u"EndRunningGames - games keep starting in the folder"_wx);
        for (PROCESS_MATCH& match : games) {
            LogTraceF(u"app.switch", u"running game: process %u, %s", match.id, match.path.c_str());
            if (!quiet && !ui.AskEndRunningGame()) return false;
            EndFoundProcess(match, kGameEndMilliseconds);
            LogTraceF(u"app.switch", u"process %u has gone", match.id);
        }
    }
}

// The disk path of an entry of the folder. The release written was checked whole before
// anything was touched (HasProgramAndSafeNames): no name of it leads out of the folder.
wstringEx EntryPath(const wstringEx& folder, const wstringEx& name) {
    return folder + name;
}

// Raised for a file of the release: the message names it.
[[noreturn]] void FailedFile(const wstringEx& target, const vvolExp& e) {
    CExpMessage message(u"WriteRelease - failed writing a file of the release");
    message.Detail(u"  file        = ", target);
    throw vvolExp(e.GetCode(), message.Wrap(e).Text(), e.GetCauseCode());
}

// What a release writes, in its order: each folder (before its files) and each file with its
// target. Folders come before the folders below them, files before the folders beside them.
struct RELEASE_TREE {
    struct FOLDER {
        wstringEx disk;
        size_t firstFile; // the files from here on lie in it, up to the next folder's
    };
    std::vector<FOLDER> folders;
    std::vector<CVVolHandle> volumes; // each folder's, kept while the files are compared
    std::vector<DISK_MATCH> files;
};

// Lists from and its folders into tree. The game's program of the root is left out and its
// name, as the volume spells it, put into deferred.
void ListTree(const CVVolHandle& from, const wstringEx& diskFolder, RELEASE_TREE& tree,
              wstringEx* deferred) {
    const wstringEx folder = CDir::NormalizeDirPath(diskFolder);
    tree.folders.push_back({folder, tree.files.size()});
    tree.volumes.push_back(from);
    const wstringEx game = wstringEx::FromLiteral(kGameProgram);
    wstringEx name;
    CCookieHandle files;
    while (from->EnumFile(files, name)) {
        if (deferred && name.EqualsNoCase(game))
            *deferred = name;
        else
            tree.files.push_back({from.Get(), name, EntryPath(folder, name)});
    }
    CCookieHandle dirs;
    while (from->EnumDir(dirs, name)) {
        wstringEx target = EntryPath(folder, name); // before the name is used at all
        ListTree(from->OpenDir(name), target, tree, nullptr);
    }
}

void MakeReleaseFolder(const wstringEx& folder) {
    try {
        CDir::MakeDir(folder, true);
    } catch (const dirExp& e) {
        CExpMessage message(u"WriteRelease - failed creating a folder of the release");
        message.Detail(u"  folder      = ", folder);
        throw vvolExp(14, message.Wrap(e).Text(), e.GetCode());
    }
}

// The files written beside their targets, in the list's order, each with its place in the list.
// They hold no descriptor, however many there are, and go unless committed.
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

// Writes beside their targets the listed files that do not hold the release's bytes already,
// each folder made before its files. Each is handed to the disk as it is written, so the disk
// works while the next one is decoded.
TWrittenFiles WriteAside(const RELEASE_TREE& tree, const CDiskMatches& matches) {
    TWrittenFiles written;
    for (size_t f = 0; f < tree.folders.size(); ++f) {
        MakeReleaseFolder(tree.folders[f].disk);
        const size_t end =
            f + 1 < tree.folders.size() ? tree.folders[f + 1].firstFile : tree.files.size();
        for (size_t i = tree.folders[f].firstFile; i < end; ++i) {
            bool same = false;
            ForListedFile(tree, i, [&] { same = matches.Matches(i); });
            if (same) continue;
            StillBusy();
            const DISK_MATCH& file = tree.files[i];
            ForListedFile(tree, i, [&] {
                written.push_back({file.folder->WriteFileAside(file.name, file.diskPath), i});
            });
        }
    }
    return written;
}

// Every written file on the disk, then each under its name: one flush of the folder's file
// system where it has one, else a flush of each file.
void CommitWritten(const RELEASE_TREE& tree, TWrittenFiles& written, CLockedFolder& locked) {
    if (written.empty()) return;
    StillBusy();
    if (!locked.FlushFileSystem())
        for (WRITTEN_FILE& w : written)
            ForListedFile(tree, w.index, [&] {
                StillBusy();
                w.file->Flush();
            });
    for (WRITTEN_FILE& w : written)
        ForListedFile(tree, w.index, [&] {
            StillBusy();
            w.file->Commit();
        });
}

// Writes the listed files, except those that hold the release's bytes already (matches, found
// before, all together). The files written are all on the disk before the first takes its name,
// and all are under their names when this returns. A failure leaves the files not yet under
// their names as they were.
void WriteTree(const RELEASE_TREE& tree, const CDiskMatches& matches, CLockedFolder& locked) {
    TWrittenFiles written = WriteAside(tree, matches);
    CommitWritten(tree, written, locked);
}

// The room a file takes on a disk of that block size.
uint64_t RoomOf(int64_t size, uint64_t blockSize) {
    const uint64_t bytes = size > 0 ? uint64_t(size) : 0;
    return blockSize ? (bytes + blockSize - 1) / blockSize * blockSize : bytes;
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

// The room the release's writing takes, but for the program: the files to be written and a
// block for each folder still to be made; 0 when nothing but the program is to be written.
uint64_t RoomOfTree(const RELEASE_TREE& tree, const CDiskMatches& matches, uint64_t blockSize) {
    uint64_t needed = 0;
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const DISK_MATCH& file = tree.files[i];
        if (IsToBeWritten(matches, i))
            needed += std::max<uint64_t>(RoomOf(file.folder->GetFileSize(file.name), blockSize), 1);
    }
    for (const RELEASE_TREE::FOLDER& folder : tree.folders)
        if (!CDir::IsDirExist(folder.disk)) needed += std::max<uint64_t>(blockSize, 1);
    return needed;
}

// Refuses, before the first change, a release whose files cannot fit in the room the folder's
// file system reports. The old files are counted as staying: they go only once every new one
// is written and on the disk, and the old program stays aside to the end. A file system that tells no room is
// not refused here.
std::optional<WRITE_FAILURE> CheckRoom(const RELEASE_TREE& tree, const CDiskMatches& matches,
                                       TVVolume& release, const wstringEx& game,
                                       const wstringEx& folder) {
    Platform::FOLDER_ROOM room;
    if (!Platform::GetFolderRoom(IMPL::ResolveNativePath(folder).c_str(), room)) return std::nullopt;
    const uint64_t program = game.empty() ? 0 : RoomOf(release.GetFileSize(game), room.blockSize);
    const uint64_t needed = RoomOfTree(tree, matches, room.blockSize) + program;
    if (needed <= room.bytes) return std::nullopt;
    return WRITE_FAILURE{folder, uint32_t(ENOSPC), needed, room.bytes};
}

// The game's program is always written: one of the volume's was moved aside, and any other
// cannot hold the release's bytes.
void WriteProgram(TVVolume& from, const wstringEx& name, const wstringEx& folder) {
    StillBusy();
    const wstringEx target = EntryPath(folder, name);
    try {
        from.ExtractFile(name, target, true, false, wstringEx(), false);
    } catch (const vvolExp& e) {
        FailedFile(target, e);
    }
}

// The folder takes new files and can be listed (else no name in it could be found regardless
// of case), as far as the system tells without writing one; else why, before anything is
// touched.
std::optional<WRITE_FAILURE> FindFolderUnwritable(const wstringEx& folder) {
    const std::string native = IMPL::ResolveNativePath(folder);
    if (Platform::CheckFolderWritable(native.c_str()) &&
        Platform::CheckFolderListable(native.c_str()))
        return std::nullopt;
    return WRITE_FAILURE{folder, Platform::GetLastError()};
}

// What the player is told of a write that failed; the trace keeps the whole message.
SWITCH_FAILURE StoppedAt(const ioExp& e, const wstringEx& folder, bool changed) {
    LogTraceF(u"app.switch", u"the switch stopped %s\n@ %s",
              changed ? u"part way" : u"before its first change", e.GetMessage().c_str());
    return SWITCH_FAILURE{ReadWriteFailure(e, folder), changed};
}

// WriteRelease's steps; changed is set before the first step that changes the folder (the
// clearing of leftovers of killed switches aside, which changes no file a player or detection
// sees).
std::optional<WRITE_FAILURE> WriteTracked(TVVolume& patch, const wstringEx& release,
                                          const wstringEx& dir, CLockedFolder& locked,
                                          bool& changed) {
    CVVolHandle releaseFolder = patch.OpenDir(release);
    RemoveSwitchLeftovers(patch, dir);
    wstringEx game;
    RELEASE_TREE tree;
    ListTree(releaseFolder, dir, tree, &game);
    const CDiskMatches matches(tree.files);
    if (auto noRoom = CheckRoom(tree, matches, *releaseFolder, game, dir)) return noRoom;
    CProgramAside aside(patch, dir, changed);
    changed = changed || RoomOfTree(tree, matches, 1) != 0; // anything but the program to write
    WriteTree(tree, matches, locked);
    changed = ApplyReleaseName(dir, release) || changed;
    locked.Flush(); // every file on the disk, under its name, before the program tells the release
    changed = true;
    if (!game.empty()) WriteProgram(*releaseFolder, game, dir);
    return std::nullopt;
}

} // namespace

bool SwitchRelease(const SWITCH_REQUEST& request, TVVolume& patch, ISwitchUI& ui) {
    if (request.release.empty()) {
        ui.ShowError("msg.invsel"_sx);
        return false;
    }
    if (!CDir::IsDirExist(request.folder)) {
        ui.ShowError("msg.invpath"_sx);
        return false;
    }
    CVVolHandle release;
    if (IsReleaseOf(patch, request.release)) release = patch.OpenDir(request.release);
    if (!release || !HasProgramAndSafeNames(*release)) {
        ui.ShowError("msg.invver"_sx);
        return false;
    }
    if (std::optional<WRITE_FAILURE> unwritable = FindFolderUnwritable(request.folder)) {
        // A folder that cannot change holds what it holds: the release asked for is no failure.
        if (FolderHoldsRelease(patch, request.folder, request.release)) return true;
        ui.ShowWriteError("msg.nowrite"_sx, *unwritable);
        return false;
    }
    std::optional<SWITCH_FAILURE> failure;
    {
        CBusyNote busy(ui);
        // A switch of the folder by another program goes first, with the note up.
        CLockedFolder folder(request.folder, [&] { ui.StillBusy(true); });
        // Decided from the folder now that no other switch writes it.
        if (FolderHoldsRelease(patch, request.folder, request.release)) return true;
        try {
            if (!EndRunningGames(request.folder, request.quiet, ui)) return false;
        } catch (const procExp&) {
            ui.ShowError("msg.termproc"_sx);
            return false;
        }
        failure = WriteRelease(patch, request.release, request.folder, folder);
    }
    if (!failure) return true;
    ui.ShowWriteError(failure->changed ? "msg.writefailed"_sx : "msg.nowrite"_sx, failure->what);
    return false;
}

std::vector<PROCESS_MATCH> FindRunningGames(const wstringEx& folder) {
    const wstringEx wanted = CDir::NormalizeDirPath(ComparablePath(folder));
    std::vector<PROCESS_MATCH> all, games;
    FindProcessesByPath(all, u"*"_wx, true);
    for (PROCESS_MATCH& match : all) {
        wstringEx path = ComparablePath(match.path);
        wstringEx dir = path, file = path;
        CDir::GetPathDir(dir);
        CDir::GetPathFilename(file);
        if (dir == wanted && IsGameOrEditor(file)) games.push_back(std::move(match));
    }
    return games;
}

bool UsesNewReleaseName(const wstringEx& release) {
    const uint32_t minor = release.GetField(u'.', 1).ToUInt(0, npos, 10);
    const uint32_t third = release.GetField(u'.', 2).ToUInt(0, npos, 10);
    return minor > 15 || (minor == 15 && third == 3);
}

bool ApplyReleaseName(const wstringEx& folder, const wstringEx& release) {
    const CDir dir(folder);
    wstringEx from = wstringEx::FromLiteral(kNewReleaseName);
    wstringEx to = wstringEx::FromLiteral(kOldReleaseName);
    if (UsesNewReleaseName(release)) std::swap(from, to);
    dir.CompletePath(from);
    dir.CompletePath(to);
    if (!CDir::IsFileExist(from)) return false;
    if (CDir::IsFileExist(to) || CDir::IsDirExist(to)) {
        LogTraceF(u"app.switch", u"%s is not renamed to %s: that name is taken, both stay",
                  from.c_str(), to.c_str());
        return false;
    }
    CDir::TransferFile(from, to, false, false, true);
    return true;
}

std::optional<SWITCH_FAILURE> WriteRelease(TVVolume& patch, const wstringEx& release,
                                           const wstringEx& folder, CLockedFolder& locked) {
    const wstringEx dir = CDir::NormalizeDirPath(folder);
    bool changed = false;
    try {
        if (auto refused = WriteTracked(patch, release, dir, locked, changed)) {
            refused->path = folder; // the folder as the player gave it
            return SWITCH_FAILURE{*refused, false};
        }
        return std::nullopt;
    } catch (const ioExp& e) { // a file, a folder, a move or the flush
        return StoppedAt(e, folder, changed);
    }
}

} // namespace Dunmere
