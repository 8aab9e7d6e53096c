/*
 * The dialog and the frame bind their key before the toolkit builds them, so the title passed in
 * is already label 0, and they relabel once the window exists. The file dialog binds and relabels
 * in its constructor. The message box takes its texts from GetLangDesc and GetLangText.
 */
#include "wxml/mlwindows.h"

#include "runtime/wxbridge.h"
#include "wxml/langpack.h"
#include "wxml/mlcontrols.h"

namespace Dunmere::wxML {

bool CMLDialog::Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                       const wxSize& size, long style, const wxString& name) {
    // Only binds here: there is no toolkit object yet, so StandardRelabel would do nothing.
    _BindKey(key);
    if (!wxDialog::Create(parent, id, ToWxString(GetMLText(0)), pos, size, style, name))
        return false;
    // The title is already set; this relabel adds the tool tip, the help text and the layout
    // direction.
    UpdateMLText();
    return true;
}

void CMLDialog::UpdateMLText() {
    StandardRelabel(*this, *this);
}

bool CMLFrame::Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                      const wxSize& size, long style, const wxString& name) {
    _BindKey(key);
    if (!wxFrame::Create(parent, id, ToWxString(GetMLText(0)), pos, size, style, name))
        return false;
    UpdateMLText();
    return true;
}

void CMLFrame::UpdateMLText() {
    StandardRelabel(*this, *this);
}

CMLFileDialog::CMLFileDialog(wxWindow* parent, const stringEx& key, const wxString& defaultDir,
                             const wxString& defaultFile, const wxString& wildcard, long style,
                             const wxPoint& pos)
    : wxFileDialog(parent, wxEmptyString, defaultDir, defaultFile, wildcard, style, pos,
                   wxDefaultSize, "filedlg") {
    SetName("filedlg"); // the toolkit's native dialog keeps a name of its own
    SetMLKey(key);
}

void CMLFileDialog::UpdateMLText() {
    // The toolkit's own SetMessage also retitles its native dialog: the message is only
    // stored, and the title stays label 0.
    wxFileDialogBase::SetMessage(ToWxString(GetMLDesc(0)));
    SetTitle(ToWxString(GetMLText(0)));
    CLangPackHandle pack = GetLangPack();
    if (pack.Get()) {
        // The pack's narrow wildcard goes through LpkToWC, just as the other texts do.
        const byteEx& wildcard = pack->GetWildcard(GetMLId(), 0);
        if (!wildcard.empty()) SetWildcard(ToWxString(LpkToWC(wildcard.AsNarrow())));
    }
    // Drops the dialog's own cached best size and those of its parents.
    InvalidateBestSizes(*this);
}

CMLMessageDialog::CMLMessageDialog(wxWindow* parent, const stringEx& key, long style,
                                   const wxPoint& pos)
    : wxMessageDialog(parent, ToWxString(GetLangDesc(key)), ToWxString(GetLangText(key)), style,
                      pos) {}

} // namespace Dunmere::wxML
