// The busy note: a small window without caption that shows description 0 of a language key in
// a framed box while its owner works on the GUI thread. It puts the hourglass cursor on itself
// and on its parent and can disable the parent until it is destroyed. It takes its text once,
// when it is built: a language change leaves a shown note as it is.
#pragma once

#include "wxml/mlobj.h"

#include <wx/cursor.h>
#include <wx/dialog.h>
#include <wx/weakref.h>

#include <optional>

class wxStaticText;

namespace Dunmere::wxML {

class CMLBusyDialog : public wxDialog, public CMLObj {
public:
    // The message is the static text with id 5105.
    CMLBusyDialog(wxWindow* parent, const stringEx& key, bool disableParent = true,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~CMLBusyDialog() override;

    // Shows or hides the note; a shown note is painted before this returns, so it is seen
    // while the caller keeps the GUI thread busy.
    bool Show(bool show = true) override;
    void UpdateMLText() override {}

private:
    // The parent while the note is up: the hourglass on it and, when asked, disabled. When the
    // hold ends (a failed construction included) it gets its cursor back and, when it was
    // disabled, is enabled, repainted and focused: the focus goes back to the parent's control
    // that had it, when it is still there.
    class CParentHold {
    public:
        CParentHold(wxWindow& parent, bool disable);
        ~CParentHold();
        CParentHold(const CParentHold&) = delete;
        CParentHold& operator=(const CParentHold&) = delete;

    private:
        wxWindow& _parent;
        wxCursor _savedCursor;
        bool _disabled;
        wxWeakRef<wxWindow> _focused;
    };

    void _Layout();

    std::optional<CParentHold> _parentHold;
    wxStaticText* _text = nullptr;
    bool _painted = false; // since the last Show
};

} // namespace Dunmere::wxML
