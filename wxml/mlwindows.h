// The multi-language windows: dialog and frame titled from a language key, the file dialog
// whose title, message and file types come from the pack, and the message box whose caption
// and message are read once, when it is built.
//
// The dialog and the frame are registered, unbound, from construction; their Create binds the
// key. Until then a relabel leaves them alone.
#pragma once

#include "wxml/mlobj.h"

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>

namespace Dunmere::wxML {

class CMLDialog : public wxDialog, public CMLObj {
public:
    CMLDialog() = default;
    // Binds the key, builds the dialog titled with its label 0, then relabels. False when the
    // toolkit cannot build the dialog.
    bool Create(wxWindow* parent, wxWindowID id, const stringEx& key,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = wxDialogNameStr);
    void UpdateMLText() override;
};

class CMLFrame : public wxFrame, public CMLObj {
public:
    CMLFrame() = default;
    // As CMLDialog::Create.
    bool Create(wxWindow* parent, wxWindowID id, const stringEx& key,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_FRAME_STYLE, const wxString& name = wxFrameNameStr);
    void UpdateMLText() override;
};

// Title := label 0; message := description 0; a non-empty Wildcards item 0 replaces the
// wildcard given in code. Window name "filedlg".
class CMLFileDialog : public wxFileDialog, public CMLObj {
public:
    CMLFileDialog(wxWindow* parent, const stringEx& key, const wxString& defaultDir = wxString(),
                  const wxString& defaultFile = wxString(),
                  const wxString& wildcard = wxFileSelectorDefaultWildcardStr,
                  long style = wxFD_DEFAULT_STYLE, const wxPoint& pos = wxDefaultPosition);
    void UpdateMLText() override;
};

// Caption := the key's label 0, message := its description 0, both read at construction. The
// part stays unbound, so a language change leaves an open box as it is.
class CMLMessageDialog : public wxMessageDialog, public CMLObj {
public:
    CMLMessageDialog(wxWindow* parent, const stringEx& key, long style = wxOK | wxCENTRE,
                     const wxPoint& pos = wxDefaultPosition);
    void UpdateMLText() override {}
};

} // namespace Dunmere::wxML
