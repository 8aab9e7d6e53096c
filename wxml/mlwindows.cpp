#include "wxml/mlwindows.h"

#include "runtime/wxbridge.h"
#include "wxml/langpack.h"
#include "wxml/mlcontrols.h"

namespace Dunmere::wxML {

bool CMLDialog::Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                       const wxSize& size, long style, const wxString& name) {
    _BindKey(key);
    if (!wxDialog::Create(parent, id, ToWxString(GetMLText(0)), pos, size, style, name))
        return false;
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
    SetTitle(ToWxString(GetMLText(0)));
    // The toolkit's own SetMessage also retitles the dialog (its native dialog shows the
    // message as the title, like the system's file dialog): only a message that is there may
    // take the title; an empty one only clears the stored message.
    const wxString message = ToWxString(GetMLDesc(0));
    if (message.empty())
        wxFileDialogBase::SetMessage(message);
    else
        SetMessage(message);
    CLangPackHandle pack = GetLangPack();
    if (pack.Get()) {
        const byteEx& wildcard = pack->GetWildcard(GetMLId(), 0);
        if (!wildcard.empty()) SetWildcard(ToWxString(LpkToWC(wildcard.AsNarrow())));
    }
    InvalidateBestSizes(*this);
}

CMLMessageDialog::CMLMessageDialog(wxWindow* parent, const stringEx& key, long style,
                                   const wxPoint& pos)
    : wxMessageDialog(parent, ToWxString(GetLangDesc(key)), ToWxString(GetLangText(key)), style,
                      pos) {}

} // namespace Dunmere::wxML
