// The main window's release list and game folder: the window gathers its fields and the
// settings, the decisions are detect.h's.
#include "app/kovraneframe.h"

#include "app/cmdtarget.h"
#include "app/detect.h"
#include "app/host.h"
#include "app/startup.h"

#include "wxml/mlcontrols.h"
#include "wxml/mlwindows.h"

#include "runtime/wxbridge.h"

namespace Dunmere {

namespace {

// Shows what was decided for the game folder, and remembers the folder when told to.
void ShowGameFolder(wxTextCtrl& pathField, wxTextCtrl& versionField, const GAME_FOLDER_VIEW& view) {
    // ChangeValue, unlike SetValue, sends no text-change event, so filling the fields does not
    // look like user editing.
    pathField.ChangeValue(ToWxString(view.path));
    versionField.ChangeValue(ToWxString(view.version));
    // The setting is written after the fields, so it holds the same path the path field now shows.
    if (view.storeRecentPath) WriteRecentPath(view.path);
}

} // namespace

void CKovraneFrm::_FillVersionList() {
    CVVolHandle patch = GetKovraneHost().GetVolume()->OpenDir(wstringEx::FromLiteral(kPatchFolder));
    CCookieHandle cookie;
    wstringEx release;
    // Entries appear in the volume's enumeration order, the same order IdentifyVersion searches.
    while (patch->EnumDir(cookie, release))
        _releaseList->Append(ToWxString(release));
}

void CKovraneFrm::_InitGamePath() {
    ShowGameFolder(*_pathField, *_versionField,
                   ChooseStartupGameFolder(ReadRecentPath(), *GetKovraneHost().GetVolume()));
}

void CKovraneFrm::DetectVersion(const wxString& folder) {
    // Unlike _OnRefresh, this does not check that the folder exists before detecting.
    ShowGameFolder(*_pathField, *_versionField,
                   DetectGameVersion(FromWxString(folder), *GetKovraneHost().GetVolume()));
}

bool CKovraneFrm::SelectVersion(const wxString& name) {
    for (unsigned i = 0; i < _releaseList->GetCount(); ++i) {
        // Case is ignored and the first match is selected, as CWindowlessTarget::SelectVersion
        // does for a windowless run.
        if (_releaseList->GetString(i).IsSameAs(name, false)) {
            _releaseList->SetSelection(int(i));
            return true;
        }
    }
    return false;
}

void CKovraneFrm::_OnRefresh(wxCommandEvent&) {
    ShowGameFolder(
        *_pathField, *_versionField,
        RefreshGameFolder(FromWxString(_pathField->GetValue()), *GetKovraneHost().GetVolume()));
}

void CKovraneFrm::_OnChangePath(wxCommandEvent&) {
    wxML::CMLFileDialog dialog(this, "msg.changedir"_sx, wxString(), wxString(), "*.*");
    dialog.SetWindowStyle(wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // The chooser opens on the program's name so the player only has to confirm it, and the chosen
    // file's folder is what gets used.
    dialog.SetFilename(ToWxString(wstringEx::FromLiteral(kGameProgram)));
    dialog.SetDirectory(
        ToWxString(ChangePathStartFolder(FromWxString(_pathField->GetValue()), ReadRecentPath())));
    // Cancelling leaves both fields and the setting untouched.
    if (dialog.ShowModal() != wxID_OK) return;
    ShowGameFolder(*_pathField, *_versionField,
                   ChangeGameFolder(FromWxString(dialog.GetPath()), *GetKovraneHost().GetVolume()));
}

// --- what the fields and the list show --------------------------------------------------------

wxString CKovraneFrm::GetSelectedRelease() const {
    const int selection = _releaseList->GetSelection();
    // With nothing selected, the release is an empty string, and wxNOT_FOUND is never passed to
    // GetString.
    return selection == wxNOT_FOUND ? wxString() : _releaseList->GetString(unsigned(selection));
}

wxString CKovraneFrm::GetGamePath() const {
    return _pathField->GetValue();
}

wxString CKovraneFrm::GetShownRelease() const {
    return _versionField->GetValue();
}

// Only the version field changes; the path field and the setting are left alone.
void CKovraneFrm::SetShownRelease(const wxString& release) {
    _versionField->ChangeValue(release);
}

} // namespace Dunmere
