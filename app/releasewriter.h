// The release writer: makes a game folder that the switch holds (system/lockedfolder.h) hold a
// release of the volume, once the switch (app/switcher.h) has decided that it must.
//
// Its steps, in order: clear the temporary files that killed switches left; list the release
// and compare its files with the folder's, all together; refuse a release whose files would
// not fit in the room or the file entries its disk has left; write every file that differs,
// the game's program among them, beside its target (the program's digest taken on the way and
// checked against the one the volume keeps for it), each handed to the disk as it is written;
// flush them all at once; only then move the folder's old program aside, rename the files in,
// apply the rename rule, flush the entries of every folder that changed, and rename the new
// program in last. Nothing of the folder that a player or detection sees changes before the
// first rename, and a failure before it puts the old program back and removes the folders it
// made: the folder is as it was. After the first rename, the folder holds no program until the
// last step, so it reads as no release, never as one it does not hold whole.
//
// What is flushed is exactly what was written: each written file's data and the entries of each
// folder that changed, on whichever file system each lies (a folder of the game that is a
// mount of its own too), never the whole disk, whose other programs' data are not ours to wait
// for. The flushes run on a few threads at once, which a journalling file system commits
// together, while the calling thread tells the busy note that the switch is still at work.
#pragma once

#include "app/writefailure.h"

#include "volume/vvolume.h"

#include "system/dir.h"
#include "system/lockedfolder.h"

#include "runtime/strings.h"

#include "platform/file.h"

#include <functional>
#include <optional>

namespace Dunmere {

// The game folder as a switch knows it from its start on: one value that every step takes, so
// that none normalises, resolves or converts the player's text again.
struct GAME_FOLDER {
    wstringEx text;             // as the player gave it: what the boxes name
    wstringEx path;             // normalised, ending in its separator: what names its files
    IMPL::NATIVE_FOLDER native; // the system's path, resolved once; seen when it is a folder
    // The lock, once it holds the folder: the steps under it reach the folder's entries
    // through the folder it holds open.
    CLockedFolder* locked = nullptr;

    int Handle() const noexcept { return locked ? locked->Handle() : Platform::kInvalidFile; }
    // The entry of the folder that name resolves to as paths resolve (as spelled when it is
    // there so, else the one that matches it without regard to case), as the system's bytes of
    // its name; empty when there is none.
    std::string FindEntry(const wstringEx& name) const;
    // What the folder's entry is: through the lock's folder
    // once it holds it, else by its path.
    bool EntryInfo(const std::string& entry, Platform::PATH_INFO& info,
                   bool noFollow = false) const;
    // The entry's path as failures name it.
    wstringEx EntryText(const std::string& entry) const;
};
GAME_FOLDER ResolveGameFolder(const wstringEx& text);

// The folder's entry of its game program, found as detection finds it; empty when none.
std::string FindProgramEntry(const GAME_FOLDER& folder);
// The release that the folder's entry is the program of, as detection tells it (app/detect.h):
// read through the lock's folder once it holds it.
wstringEx IdentifyProgramEntry(TVVolume& patch, const GAME_FOLDER& folder,
                               const std::string& entry);

// Told while the writer works: false between steps, true before a step that may block for
// long (a flush, a long comparison), which wants the busy note up by then.
using TStillBusy = std::function<void(bool blocksLong)>;

// A switch's writing that stopped: what could not be written and why, and whether the folder
// had been changed by then ("msg.writefailed") or was left as it was ("msg.nowrite").
struct SWITCH_FAILURE {
    WRITE_FAILURE what;
    bool changed = false;
};

// The folder's game program (its name in any case) is one a switch may replace: absent, a
// regular file or a link to one. Else the failure naming it: a folder, a pipe, a device or a
// link to none of these holds what the player put there, and is never removed.
std::optional<WRITE_FAILURE> FindProgramNotAFile(const GAME_FOLDER& folder);

// Clears away the temporary files that killed switches left in folder (through the folder its
// lock holds) and below it, of the names a switch writes (any release's files, the rename
// rule's two names) and of ended processes only; other files of that form stay. Never raises.
void RemoveSwitchLeftovers(TVVolume& patch, const GAME_FOLDER& folder) noexcept;

// Writes release, a folder of patch whose names the switch has checked (none leads out of the
// folder), into folder while its lock holds it, in the order above: folders created, files that
// do not hold the release's bytes already written, others left alone. Nothing when it is
// written; else the failure, naming the file that failed (the folder when the room or the file
// entries are short), and whether anything had changed by then. The volume's other failures
// pass on.
std::optional<SWITCH_FAILURE> WriteRelease(TVVolume& patch, const wstringEx& release,
                                           const GAME_FOLDER& folder, const TStillBusy& stillBusy);

} // namespace Dunmere
