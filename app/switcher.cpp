#include "app/switcher.h"

#include "app/detect.h"

#include "system/dir.h"
#include "system/lockedfolder.h"
#include "system/winpath.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/sysinfo.h"

#include "platform/fs.h"
#include "platform/syserror.h"

#include <optional>
#include <utility>
#include <vector>

namespace Dunmere {

namespace {

// Keeps the busy note due while the switch works, whichever way it returns.
class CBusyNote {
public:
    explicit CBusyNote(ISwitchUI& ui)
        : _ui(ui) {
        _ui.ShowBusy();
    }
    ~CBusyNote() { _ui.HideBusy(); }
    CBusyNote(const CBusyNote&) = delete;
    CBusyNote& operator=(const CBusyNote&) = delete;

private:
    ISwitchUI& _ui;
};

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

// The folder's game program (any spelling of its name that detection finds) is already the
// release: what the folder holds, not what a window showed before.
bool FolderHoldsRelease(TVVolume& patch, const GAME_FOLDER& folder, const wstringEx& release) {
    const std::string program = FindProgramEntry(folder);
    Platform::PATH_INFO info;
    if (program.empty() || !folder.EntryInfo(program, info) || info.isDir) return false;
    return IdentifyProgramEntry(patch, folder, program) == release;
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
bool EndRunningGames(const GAME_FOLDER& folder, bool quiet, ISwitchUI& ui) {
    for (int round = 0;; ++round) {
        std::vector<PROCESS_MATCH> games = FindRunningGames(folder.path);
        if (games.empty()) return true;
        if (round == kGameEndRounds)
            throw procExp(8, u"EndRunningGames - games keep starting in the folder"_wx);
        for (PROCESS_MATCH& match : games) {
            LogTraceF(u"app.switch", u"running game: process %u, %s", match.id, match.path.c_str());
            if (!quiet && !ui.AskEndRunningGame()) return false;
            ui.StillBusy(true); // its end is waited for, up to kGameEndMilliseconds
            EndFoundProcess(match, kGameEndMilliseconds);
            LogTraceF(u"app.switch", u"process %u has gone", match.id);
        }
    }
}

// The folder takes new files and can be listed (else no name in it could be found regardless
// of case), as far as the system tells without writing one; else why, before anything is
// touched.
std::optional<WRITE_FAILURE> FindFolderUnwritable(const GAME_FOLDER& folder) {
    const char* native = folder.native.path.c_str();
    if (Platform::CheckFolderWritable(native) && Platform::CheckFolderListable(native))
        return std::nullopt;
    return WRITE_FAILURE{folder.text, Platform::GetLastError()};
}

} // namespace

bool IsReleaseOf(TVVolume& patch, const wstringEx& release) {
    CCookieHandle cookie;
    wstringEx name;
    while (patch.EnumDir(cookie, name))
        if (name == release) return true;
    return false;
}

bool SwitchRelease(const SWITCH_REQUEST& request, TVVolume& patch, ISwitchUI& ui) {
    if (request.release.empty()) {
        ui.ShowError("msg.invsel"_sx);
        return false;
    }
    GAME_FOLDER folder = ResolveGameFolder(request.folder);
    if (!folder.native.seen) {
        ui.ShowError("msg.invpath"_sx);
        return false;
    }
    CVVolHandle release;
    if (IsReleaseOf(patch, request.release)) release = patch.OpenDir(request.release);
    if (!release || !HasProgramAndSafeNames(*release)) {
        ui.ShowError("msg.invver"_sx);
        return false;
    }
    if (std::optional<WRITE_FAILURE> unwritable = FindFolderUnwritable(folder)) {
        // A folder that cannot change holds what it holds: the release asked for is no failure.
        if (FolderHoldsRelease(patch, folder, request.release)) return true;
        ui.ShowWriteError("msg.nowrite"_sx, *unwritable);
        return false;
    }
    std::optional<SWITCH_FAILURE> failure;
    {
        CBusyNote busy(ui);
        // A switch of the folder by another program goes first, with the note up.
        CLockedFolder locked(folder.path, [&] { ui.StillBusy(true); });
        folder.locked = &locked;
        // Decided from the folder now that no other switch writes it. A switch killed while it
        // wrote its files aside left the folder as it was, and its files beside it.
        if (FolderHoldsRelease(patch, folder, request.release)) {
            RemoveSwitchLeftovers(patch, folder);
            return true;
        }
        if (std::optional<WRITE_FAILURE> program = FindProgramNotAFile(folder)) {
            failure = SWITCH_FAILURE{*program, false};
        } else {
            try {
                if (!EndRunningGames(folder, request.quiet, ui)) return false;
            } catch (const procExp&) {
                ui.ShowError("msg.termproc"_sx);
                return false;
            }
            failure = WriteRelease(patch, request.release, folder,
                                   [&](bool blocksLong) { ui.StillBusy(blocksLong); });
        }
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

} // namespace Dunmere
