/*
 * Keeps the remembered game folder in the settings and lets a windowless run act as the main
 * window would. The constructor picks the folder once and SelectVersion stores a release, which
 * Switch and RunGame then use with boxes that have no parent window. Switch needs a successful
 * SelectVersion first, since _selected otherwise stays empty.
 */
#include "app/cmdtarget.h"

#include "app/host.h"
#include "app/startup.h"
#include "app/switcher.h"
#include "app/switchui.h"

#include "runtime/wxbridge.h"

namespace Dunmere {

namespace {

constexpr char16_t kRecentPathValue[] = u"RecentPath";

} // namespace

wstringEx ReadRecentPath() {
    return ReadTextSetting(GetKovraneHost().GetSettings(), wstringEx::FromLiteral(kRecentPathValue),
                           wstringEx());
}

void WriteRecentPath(const wstringEx& folder) {
    WriteTextSetting(GetKovraneHost().GetSettings(), wstringEx::FromLiteral(kRecentPathValue),
                     folder);
}

CWindowlessTarget::CWindowlessTarget(TVVolume& volume)
    : _volume(volume)
    , _folder(ChooseStartupGameFolder(ReadRecentPath(), volume)) {
    // The folder is only remembered when detection says it is a game folder.
    if (_folder.storeRecentPath) WriteRecentPath(_folder.path);
}

bool CWindowlessTarget::SelectVersion(const wxString& name) {
    CVVolHandle patch = _volume.OpenDir(wstringEx::FromLiteral(kPatchFolder));
    CCookieHandle cookie;
    wstringEx release;
    while (patch->EnumDir(cookie, release)) {
        if (ToWxString(release).IsSameAs(name, false)) {
            // This stores the volume's spelling of the name rather than the argument's.
            _selected = release;
            return true;
        }
    }
    return false;
}

bool CWindowlessTarget::Switch(bool quiet) {
    const SWITCH_REQUEST request{_selected, _folder.path, quiet};
    CVVolHandle patch = _volume.OpenDir(wstringEx::FromLiteral(kPatchFolder));
    CBoxSwitchUI ui(nullptr);
    return SwitchRelease(request, *patch, ui);
}

bool CWindowlessTarget::RunGame() {
    CBoxSwitchUI ui(nullptr);
    return StartGame(_folder.path, ui);
}

} // namespace Dunmere
