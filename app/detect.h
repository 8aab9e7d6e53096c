// Release detection: which of the volume's releases a game folder holds, told by the MD5
// digest of its "starcraft.exe" against the "MD5" meta values of the releases' copies, and
// where the game folder is looked for at start. The main window's fields show what these
// functions decide; the window gathers their inputs (its fields, the settings value
// "RecentPath", the mounted volume), calls them, shows the result and writes "RecentPath"
// when told to.
//
// Failures are those of the lower modules: sysfileExp for a file that cannot be hashed,
// the volume's exceptions for a volume that cannot be read (a release folder without a
// "starcraft.exe" among them), dirExp for a path that cannot be made absolute.
#pragma once

#include "volume/appnames.h"
#include "volume/vvolume.h"

#include "runtime/strings.h"

#include <functional>

namespace Dunmere {

// The 16-byte MD5 digest of the file's bytes, read from start to end in chunks of 256 KiB.
// A read that gives nothing ends the digest, so a file that shrinks while it is read cannot
// keep the loop going. sysfileExp as opening or reading raises it.
byteEx CalcFileMD5(const wstringEx& path);

// The game's installation folder as its installer recorded it (HKEY_LOCAL_MACHINE
// "SOFTWARE\Blizzard Entertainment\Starcraft", value "InstallPath", an expandable value
// expanded), made a native path; empty when the key or the value is missing or the value is
// not text.
wstringEx GetGameInstallPath();

// The name of the first release folder of patch (in the volume's enumeration order) whose
// "starcraft.exe" carries an "MD5" meta value of type T_BLOB equal to digest; the text of
// "Unknown" when none does. Meta values of another type are skipped.
wstringEx IdentifyVersion(TVVolume& patch, const byteEx& digest);

// The release of patch that the game program at path is, by its digest; the text of "Unknown"
// when it is none, when it cannot be read, and when it is no regular file: a named pipe or a
// device is never opened for reading, which could wait for ever.
wstringEx IdentifyGameProgram(TVVolume& patch, const wstringEx& path);
// The same for the entry of the folder held open by folder (platform/folder.h), read through
// it; path names it in what is logged.
wstringEx IdentifyGameProgramIn(TVVolume& patch, int folder, const std::string& entry,
                                const wstringEx& path);

// What the main window shows for its game folder.
struct GAME_FOLDER_VIEW {
    wstringEx path;               // the path field
    wstringEx version;            // the version field: a release name or the text of "Unknown"
    bool storeRecentPath = false; // write the settings value "RecentPath" := path
};

// The folder shown as it is given, with the release its "starcraft.exe" is; without that file
// "Unknown" and the folder is not remembered. A "starcraft.exe" that cannot be read, or is no
// regular file, is no known release: "Unknown", and the folder is remembered as a game folder.
GAME_FOLDER_VIEW DetectGameVersion(const wstringEx& folder, TVVolume& volume);

// The game folder at start: recentPath (the settings value) when it names an existing folder,
// else the installation path (asked only then) when that does, else an empty path and
// "Unknown".
GAME_FOLDER_VIEW
ChooseStartupGameFolder(const wstringEx& recentPath, TVVolume& volume,
                        const std::function<wstringEx()>& installPath = GetGameInstallPath);

// The refresh button: the path field detected again when it names an existing folder;
// otherwise the path stays and the version is "Unknown".
GAME_FOLDER_VIEW RefreshGameFolder(const wstringEx& pathField, TVVolume& volume);

// "&Change Path...": the folder of the chosen file (ending in a separator), detected, and
// remembered whether or not it holds the game.
GAME_FOLDER_VIEW ChangeGameFolder(const wstringEx& chosenFile, TVVolume& volume);
// The game folder a "p" switch names: its value, or the folder of the game's program when it
// names that file (what "&Change Path..." asks the player to pick), its name in any case.
wstringEx GameFolderOfSwitch(const wstringEx& value);
// Where the folder chooser opens: the path field when it names an existing folder, else
// recentPath.
wstringEx ChangePathStartFolder(const wstringEx& pathField, const wstringEx& recentPath);

} // namespace Dunmere
