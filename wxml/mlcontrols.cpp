#include "wxml/mlcontrols.h"

#include "runtime/wxbridge.h"
#include "wxml/langpack.h"

#include <wx/cshelp.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace Dunmere::wxML {

namespace {

bool IsCurrentPackRightToLeft() {
    CLangPackHandle pack = GetLangPack();
    return pack.Get() && pack->IsRightToLeft();
}

// How many labels the part's record has in the current pack (0 when unbound).
int GetMLLabelCount(const CMLObj& part) {
    CLangPackHandle pack = GetLangPack();
    return pack.Get() ? pack->GetLabelCount(part.GetMLId()) : 0;
}

// The same, but 0 for a record made up for a key the pack lacks: its one label is the key, which
// must not replace what the program put into a text field or a list (a pack without "txt.path"
// would otherwise show "txt.path" as the game folder).
int GetMLPackLabelCount(const CMLObj& part) {
    CLangPackHandle pack = GetLangPack();
    return pack.Get() && !pack->IsMadeUp(part.GetMLId()) ? pack->GetLabelCount(part.GetMLId())
                                                         : 0;
}

} // namespace

// --- the standard relabel -----------------------------------------------------------------

void StandardRelabel(wxWindow& window, const CMLObj& part) {
    if (!window.GetHandle()) return;
    window.SetLabel(ToWxString(part.GetMLText(0)));
    ApplyMLTipAndHelp(window, part);
    ApplyMLLayoutDirection(window);
    InvalidateBestSizes(window);
}

void ApplyMLTipAndHelp(wxWindow& window, const CMLObj& part) {
    const wxString tip = ToWxString(part.GetMLDesc(0));
    if (tip.empty())
        window.UnsetToolTip();
    else
        window.SetToolTip(tip);
    // The toolkit hands the text to the installed provider, and keeps it nowhere without one.
    window.SetHelpText(ToWxString(part.GetMLHelpText(0)));
}

void ApplyMLLayoutDirection(wxWindow& window) {
    window.SetLayoutDirection(IsCurrentPackRightToLeft() ? wxLayout_RightToLeft
                                                         : wxLayout_LeftToRight);
}

void InvalidateBestSizes(wxWindow& window) {
    // The toolkit passes this on to the parents and stops at the first top-level window.
    window.InvalidateBestSize();
}

// --- the controls -------------------------------------------------------------------------

CMLButton::CMLButton(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                     const wxSize& size, long style, const wxValidator& validator,
                     const wxString& name)
    : wxButton(parent, id, wxEmptyString, pos, size, style, validator, name) {
    SetMLKey(key);
}

void CMLButton::UpdateMLText() {
    StandardRelabel(*this, *this);
}

CMLStaticBox::CMLStaticBox(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : wxStaticBox(parent, id, wxEmptyString, pos, size, style, name) {
    SetMLKey(key);
}

void CMLStaticBox::UpdateMLText() {
    StandardRelabel(*this, *this);
}

void CMLStaticBox::AddChild(wxWindowBase* child) {
    const bool first = GetChildren().empty();
    wxStaticBox::AddChild(child);
    if (first) SetLayoutDirection(GetLayoutDirection());
}

CMLStaticText::CMLStaticText(wxWindow* parent, wxWindowID id, const stringEx& key,
                             const wxPoint& pos, const wxSize& size, long style,
                             const wxString& name)
    : wxStaticText(parent, id, wxEmptyString, pos, size, style, name) {
    SetMLKey(key);
}

void CMLStaticText::UpdateMLText() {
    long style = GetWindowStyleFlag();
    if (!IsCurrentPackRightToLeft())
        style &= ~long(wxALIGN_RIGHT);
    else if (!(style & (wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL)))
        style |= wxALIGN_RIGHT;
    SetWindowStyleFlag(style);
    if (GetMLLabelCount(*this) > 0) SetLabel(ToWxString(GetMLText(0)));
    ApplyMLTipAndHelp(*this, *this);
    ApplyMLLayoutDirection(*this);
    InvalidateBestSizes(*this);
}

CMLBitmapButton::CMLBitmapButton(wxWindow* parent, wxWindowID id, const wxBitmapBundle& bitmap,
                                 const wxPoint& pos, const wxSize& size, long style,
                                 const wxValidator& validator, const wxString& name)
    : wxBitmapButton(parent, id, bitmap, pos, size, style, validator, name) {}

void CMLBitmapButton::UpdateMLText() {
    ApplyMLTipAndHelp(*this, *this);
    ApplyMLLayoutDirection(*this);
    InvalidateBestSizes(*this);
}

CMLTextCtrl::CMLTextCtrl(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator,
                         const wxString& name)
    : wxTextCtrl(parent, id, wxEmptyString, pos, size, style, validator, name) {
    SetMLKey(key);
}

void CMLTextCtrl::UpdateMLText() {
    wxTextAttr attr = GetDefaultStyle();
    const wxTextAttrAlignment align =
        attr.HasAlignment() ? attr.GetAlignment() : wxTEXT_ALIGNMENT_DEFAULT;
    if (IsCurrentPackRightToLeft()) {
        if (align != wxTEXT_ALIGNMENT_CENTRE) attr.SetAlignment(wxTEXT_ALIGNMENT_RIGHT);
    } else if (align == wxTEXT_ALIGNMENT_RIGHT) {
        attr.SetAlignment(wxTEXT_ALIGNMENT_LEFT);
    }
    SetDefaultStyle(attr);
    ApplyMLTipAndHelp(*this, *this);
    // A relabel is no edit: no text event.
    if (GetMLPackLabelCount(*this) > 0) ChangeValue(ToWxString(GetMLText(0)));
    ApplyMLLayoutDirection(*this);
    // The field's best size is a width of text in its font, whatever it holds, and GTK measures
    // a field that has been laid out taller than it is (each relabel would grow it): the field
    // keeps the size it was measured at, only the windows around it are measured again.
    if (wxWindow* parent = GetParent()) InvalidateBestSizes(*parent);
}

CMLListBox::CMLListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       const stringEx& key, long style, const wxValidator& validator,
                       const wxString& name)
    : wxListBox(parent, id, pos, size, 0, nullptr, style, validator, name) {
    if (!key.empty()) SetMLKey(key);
}

void CMLListBox::UpdateMLText() {
    ApplyMLTipAndHelp(*this, *this);
    const int count = GetMLPackLabelCount(*this);
    if (count > 0) {
        wxArrayString items;
        for (int i = 0; i < count; ++i)
            items.Add(ToWxString(GetMLText(uint32_t(i))));
        Clear();
        Append(items);
    }
    ApplyMLLayoutDirection(*this);
    InvalidateBestSizes(*this);
}

int CMLListBox::DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos,
                              void** clientData, wxClientDataType type) {
    const int last = wxListBox::DoInsertItems(items, pos, clientData, type);
    _PlaceCursor();
    return last;
}

void CMLListBox::DoSetSelection(int n, bool select) {
    wxListBox::DoSetSelection(n, select);
    _PlaceCursor();
}

void CMLListBox::_PlaceCursor() {
#ifdef __WXGTK__
    // GTK's list selects its first row when it takes the focus without a cursor row (a Tab, a
    // click, the window coming back): with a cursor in place it leaves the selection alone,
    // and its arrow keys move on from the selected entry.
    if (HasMultipleSelection() || GetCount() == 0) return;
    const int selected = GetSelection();
    GtkTreeView* view = GTK_TREE_VIEW(m_treeview);
    GtkTreePath* row = gtk_tree_path_new_from_indices(selected == wxNOT_FOUND ? 0 : selected, -1);
    GTKDisableEvents(); // the selection the cursor takes along is no selection event
    gtk_tree_view_set_cursor(view, row, nullptr, FALSE);
    if (selected == wxNOT_FOUND) gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view));
    GTKEnableEvents();
    gtk_tree_path_free(row);
#endif
}

void CMLListBox::SetLayoutDirection(wxLayoutDirection dir) {
    wxListBox::SetLayoutDirection(dir);
#ifdef __WXGTK__
    // The entries live in a view inside the scrolled window that the toolkit turns.
    if (dir != wxLayout_Default && m_treeview)
        GTKSetLayout(reinterpret_cast<GtkWidget*>(m_treeview), dir);
#endif
}

} // namespace Dunmere::wxML
