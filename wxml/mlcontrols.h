// The multi-language controls: button, group box, static text, bitmap button, text entry and
// list box, each showing the texts of one record of the current language pack and relabelling
// itself when UpdateAllMLObj runs after a language change. Also the standard relabel that they
// and the multi-language windows (wxml/mlwindows.h) share.
//
// Each control builds its toolkit object first and registers its CMLObj part second; a
// failure after that unregisters the part and destroys the toolkit object before it is passed
// on (the base destructors do both).
#pragma once

#include "wxml/mlobj.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace Dunmere::wxML {

// --- the standard relabel, and its steps for the controls that vary it ------------------------

// Label 0 as the window's label (a top-level window's title), then ApplyMLTipAndHelp,
// ApplyMLLayoutDirection and InvalidateBestSizes. Nothing for a window whose toolkit object
// does not exist yet (a dialog or frame before its Create).
void StandardRelabel(wxWindow& window, const CMLObj& part);
// Tool tip := description 0, none when it is empty; context-help text := help text 0, through
// the installed help provider (nothing when none is installed).
void ApplyMLTipAndHelp(wxWindow& window, const CMLObj& part);
// The window reads right to left under a right-to-left pack, left to right otherwise.
void ApplyMLLayoutDirection(wxWindow& window);
// Drops the cached best size of the window and of its parents up to the first top-level
// window, so the sizers measure the new texts.
void InvalidateBestSizes(wxWindow& window);

// --- the controls -------------------------------------------------------------------------

class CMLButton : public wxButton, public CMLObj {
public:
    CMLButton(wxWindow* parent, wxWindowID id, const stringEx& key,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = 0, const wxValidator& validator = wxDefaultValidator,
              const wxString& name = wxButtonNameStr);
    void UpdateMLText() override;
};

class CMLStaticBox : public wxStaticBox, public CMLObj {
public:
    CMLStaticBox(wxWindow* parent, wxWindowID id, const stringEx& key,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = 0, const wxString& name = wxStaticBoxNameStr);
    void UpdateMLText() override;
    // The toolkit gives the box the area that holds its children when the first child comes,
    // reading left to right: the box passes its own direction on to it.
    void AddChild(wxWindowBase* child) override;
};

// Under a right-to-left pack a text that is centred neither way becomes right-aligned; under a
// left-to-right pack a right-aligned text loses that. The label changes only when the record
// has labels.
class CMLStaticText : public wxStaticText, public CMLObj {
public:
    CMLStaticText(wxWindow* parent, wxWindowID id, const stringEx& key,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = 0, const wxString& name = wxStaticTextNameStr);
    void UpdateMLText() override;
};

// Unbound at first: its owner binds a key with SetMLKey. Only the tool tip and the help text
// come from the pack; the bitmap stays.
class CMLBitmapButton : public wxBitmapButton, public CMLObj {
public:
    CMLBitmapButton(wxWindow* parent, wxWindowID id, const wxBitmapBundle& bitmap,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxBU_AUTODRAW, const wxValidator& validator = wxDefaultValidator,
                    const wxString& name = wxButtonNameStr);
    void UpdateMLText() override;
};

// Starts empty. The default text style is right-aligned under a right-to-left pack (unless it
// is centred) and loses a right alignment under a left-to-right pack; the value becomes label
// 0 only when the record has labels, so a record without any keeps the program's text. A
// relabel keeps the field's best size (it depends on the font only) and has its parents
// measured again.
class CMLTextCtrl : public wxTextCtrl, public CMLObj {
public:
    CMLTextCtrl(wxWindow* parent, wxWindowID id, const stringEx& key,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = 0, const wxValidator& validator = wxDefaultValidator,
                const wxString& name = wxTextCtrlNameStr);
    void UpdateMLText() override;
};

// Starts empty and is bound only when a key is given. When the record has labels the list is
// replaced by them; otherwise the entries the program appended stay. Only the user and the
// program select: taking the keyboard focus selects nothing.
class CMLListBox : public wxListBox, public CMLObj {
public:
    CMLListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, const stringEx& key = stringEx(), long style = 0,
               const wxValidator& validator = wxDefaultValidator,
               const wxString& name = wxListBoxNameStr);
    void UpdateMLText() override;
    // The entries follow the direction too, not only the frame around them.
    void SetLayoutDirection(wxLayoutDirection dir) override;

protected:
    int DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void** clientData,
                      wxClientDataType type) override;
    void DoSetSelection(int n, bool select) override;

private:
    // Puts the keyboard's cursor row on the selected entry, or on the first one, unselected,
    // when nothing is selected.
    void _PlaceCursor();
};

} // namespace Dunmere::wxML
