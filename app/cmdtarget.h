// What the command line's switches act on (/v:, /s, /snr): the main window, or, for a run that
// ends after its switch whatever comes of it (/x), a stand-in without any window. Such a run
// never shows the window, so it builds none: the stand-in decides what the window would have
// shown (the game folder and its release, the release named) and switches as the window does,
// its boxes and busy note over no window. The remembered game folder is read and written here
// for both.
#pragma once

#include "app/detect.h"

#include "volume/vvolume.h"

#include "runtime/strings.h"

#include <wx/string.h>

namespace Dunmere {

// The settings value "RecentPath": the game folder the program last showed.
wstringEx ReadRecentPath();
void WriteRecentPath(const wstringEx& folder);

class ICommandLineTarget {
public:
    virtual ~ICommandLineTarget() = default;
    // The release of that name (case ignored) becomes the selected one: false when there is none.
    virtual bool SelectVersion(const wxString& name) = 0;
    // The selected release written into the game folder, as the "Switch" button does.
    virtual bool Switch(bool quiet) = 0;
    // The game of the folder started, as "Switch and Run" does after its switch.
    virtual bool RunGame() = 0;
};

class CWindowlessTarget : public ICommandLineTarget {
public:
    // The game folder at start, as the window finds it (and remembers it), and the releases of
    // volume, which outlives this.
    explicit CWindowlessTarget(TVVolume& volume);

    bool SelectVersion(const wxString& name) override;
    bool Switch(bool quiet) override;
    bool RunGame() override;

private:
    TVVolume& _volume;
    GAME_FOLDER_VIEW _folder;
    wstringEx _selected; // as the volume spells it
};

} // namespace Dunmere
