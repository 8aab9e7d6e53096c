// What the application's windows and actions need of the application object: the mounted
// volume, the settings tree, the program's name, version and path. The application object is
// the host of a running program; tests install a host of their own.
#pragma once

#include "system/fakereg.h"
#include "volume/vvolume.h"

#include "runtime/strings.h"

#include <wx/string.h>

#include <cstdint>

namespace Dunmere {

class IKovraneHost {
public:
    virtual ~IKovraneHost() = default;
    // The volume appended to the program (one more reference).
    virtual CVVolHandle GetVolume() = 0;
    // The settings tree of "kovrane.cfg"; writes through it are saved when the program ends.
    virtual CFakeRegistry& GetSettings() = 0;
    // "Kovrane": the language packs' application name and the main window's key.
    virtual wxString GetAppName() const = 0;
    // The program's version code (1.0.13.0802), as the language packs are matched against.
    virtual uint32_t GetVersionCode() const = 0;
    // The full path of the program's executable, the target of its shortcuts.
    virtual wstringEx GetAppPath() const = 0;
};

// The host installed now; raises nothing, but there must be one (the application object
// installs itself before its first window).
IKovraneHost& GetKovraneHost();
// Installs host (not owned) and returns the one installed before; null uninstalls.
IKovraneHost* SetKovraneHost(IKovraneHost* host);

} // namespace Dunmere
