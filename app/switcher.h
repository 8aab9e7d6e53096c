// Switching the game folder to another release and starting the game, without a window: the
// main window gathers the inputs (the selected release, its path and version fields, the
// volume's folder of releases), calls these functions and shows the result. The questions,
// error boxes and the busy note go through ISwitchUI, the real dialogs in the window and a
// scripted stand-in in the tests.
//
// This is the switch's policy: check the request, decide under the folder's lock from what the
// folder holds, end the folder's games, have the release written (app/releasewriter.h, which
// keeps the folder as it was until its first rename, and reading as no release from then until
// the new program goes in, last) and report. One switch of a folder runs at a time: the folder
// itself is locked for the whole of it, against other programs too (system/lockedfolder.h).
//
// Whether a switch is needed is read from the folder once its lock is held: its game program,
// identified by its digest, is the release asked for or not. What a window or a start saw
// before does not count.
//
// Failures: procExp while running games are listed or ended is reported through the UI
// ("msg.termproc"), and so is a folder that cannot be written, before anything is touched
// ("msg.nowrite": a folder that cannot take files or be listed, a game program that is no
// file, files that would not fit in its disk's room or file entries, a failure before the
// first rename), and a file that could not be written part way ("msg.writefailed"), each with
// the path and the system's reason; the program goes on.
#pragma once

#include "app/gamestart.h"
#include "app/releasewriter.h"
#include "app/writefailure.h"

#include "volume/vvolume.h"

#include "system/lockedfolder.h"
#include "system/process.h"

#include "runtime/strings.h"

#include <optional>
#include <vector>

namespace Dunmere {

// The map editor, ended with the game before a switch.
inline constexpr char16_t kMapEditor[] = u"staredit.exe";
// The one file whose name differs between old and new releases.
inline constexpr char16_t kOldReleaseName[] = u"Install.exe";
inline constexpr char16_t kNewReleaseName[] = u"BroodWar.mpq";

// What a switch asks of the user.
class ISwitchUI {
public:
    virtual ~ISwitchUI() = default;
    // The error box of a language key: "msg.invsel", "msg.invpath", "msg.invver",
    // "msg.termproc".
    virtual void ShowError(const stringEx& key) = 0;
    // The error box of a folder or file that cannot be written: "msg.nowrite" (the folder,
    // refused before anything was touched) or "msg.writefailed" (a file, part way).
    virtual void ShowWriteError(const stringEx& key, const WRITE_FAILURE& failure) = 0;
    // The error box "msg.nostart" of a game that could not be started (app/gamestart.h).
    virtual void ShowStartError(const START_FAILURE& failure) = 0;
    // "msg.procrunning": true when the user agrees to end the game.
    virtual bool AskEndRunningGame() = 0;
    // The switch is at work from ShowBusy until HideBusy: the busy note "msg.switching" is up
    // for that time, or, from a UI that spares a short switch the note, from the moment the
    // switch has lasted long enough to need one. StillBusy comes often while the switch works,
    // and before it waits for another program's switch of the folder (waiting).
    virtual void ShowBusy() = 0;
    virtual void StillBusy(bool waiting) { (void)waiting; }
    virtual void HideBusy() noexcept = 0;
};

// What the window shows when the user asks for a switch.
struct SWITCH_REQUEST {
    wstringEx release;  // the selected entry of the list; empty: none
    wstringEx folder;   // the path field: the game folder
    bool quiet = false; // end a running game without asking
};

// Makes request.folder hold request.release from patch (the volume's folder of releases):
// true when it does afterwards; false when a check failed, the user declined or a file could
// not be written, after the UI was told. With the busy note up it waits for a switch of the
// folder that another program runs, then, holding the folder, writes nothing and touches no
// game when the folder's program already is the release, refuses untouched a game program that
// is no file, and otherwise holds it from ending its games to writing the program. A release
// with a name that extraction refuses anywhere in its tree, or without the game's program at
// its top, is "msg.invver", and a folder in which no file can be written or that cannot be
// listed "msg.nowrite" (unless it holds the release), before any game is ended. Whatever the
// result, the caller shows what the folder now holds.
bool SwitchRelease(const SWITCH_REQUEST& request, TVVolume& patch, ISwitchUI& ui);

// --- the steps, for the window's tests and the command line -----------------------------------

// Running processes of the game or the map editor whose program lies directly in folder:
// image paths and folder resolved (links, Wine's drive letters, a component of another case
// that names one entry) and then compared exactly, so "sc" and "SC" beside each other are two
// folders, while a game started by Wine as C:\GAMES\SC\STARCRAFT.EXE is found in the one
// folder that path names. The folder is a path, never a pattern. procExp 23.
std::vector<PROCESS_MATCH> FindRunningGames(const wstringEx& folder);

// release is the name of one of patch's folders (case counts).
bool IsReleaseOf(TVVolume& patch, const wstringEx& release);

// The release keeps "BroodWar.mpq" (1.15.3 and from 1.16 on) rather than "Install.exe".
bool UsesNewReleaseName(const wstringEx& release);

} // namespace Dunmere
