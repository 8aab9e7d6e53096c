// The main window's shortcuts: the user's desktop or Start-menu folder from the registry, the
// release list and the pack's labels go to shortcuts.h, which says what to write.
#include "app/kovraneframe.h"

#include "app/host.h"
#include "app/shortcuts.h"

#include "wxml/langpack.h"
#include "wxml/mlcontrols.h"

#include "system/dir.h"
#include "system/registry.h"

#include "runtime/wxbridge.h"

#include <wx/utils.h>

namespace Dunmere {

namespace {

constexpr char16_t kShellFoldersKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kDesktopValue[] = u"Desktop";
constexpr char16_t kStartMenuValue[] = u"Start Menu";

// One of the user's shell folders. regExp when the key or the value is missing.
wstringEx ReadShellFolder(const char16_t* value) {
    CRegistry key(HKEY_CURRENT_USER, wstringEx::FromLiteral(kShellFoldersKey), KEY_READ);
    wstringEx folder;
    key.ReadValue(wstringEx::FromLiteral(value), folder, true);
    return folder;
}

} // namespace

void CKovraneFrm::CreateShortcuts(const wstringEx& folder) {
    const CDir dir(folder, true);
    std::vector<wstringEx> releases;
    for (const wxString& entry : _releaseList->GetStrings())
        releases.push_back(FromWxString(entry));
    const wstringEx target = GetKovraneHost().GetAppPath();
    for (const SHORTCUT& shortcut :
         ListShortcuts(releases, GetLangText("StarCraft"_sx), GetLangText("Kovrane"_sx))) {
        wstringEx path = shortcut.fileName;
        dir.CompletePath(path);
        CreateShellLink(path, target, shortcut.arguments, wstringEx()); // skipped when it fails
    }
}

void CKovraneFrm::_OnShortcutDesktop(wxCommandEvent&) {
    wxBusyCursor busy;
    CreateShortcuts(ReadShellFolder(kDesktopValue));
}

void CKovraneFrm::_OnShortcutStartMenu(wxCommandEvent&) {
    wxBusyCursor busy;
    // The applications folder of a fresh account is often not there yet; a launcher reads it
    // once it is, so it is made like any other missing folder.
    const CDir startMenu(ReadShellFolder(kStartMenuValue), true);
    wstringEx folder = MakeFileName(GetLangText("StarCraft"_sx));
    startMenu.CompletePath(folder);
    CreateShortcuts(folder);
}

} // namespace Dunmere
