#include "wxml/mlmenu.h"

#include "runtime/wxbridge.h"

namespace Dunmere::wxML {

namespace {

// The toolkit refuses items without text, and the real text needs the registered part.
const char kPlaceholder[] = "?";

wxString _Title(const CMLMenu& menu) {
    return ToWxString(menu.GetMLText(0));
}

} // namespace

// --- CMLMenuItem ----------------------------------------------------------------------------

CMLMenuItem::CMLMenuItem(wxMenu* parentMenu, int id, const stringEx& key, wxItemKind kind,
                         wxMenu* subMenu)
    : wxMenuItem(parentMenu, id, kPlaceholder, wxString(), kind, subMenu) {
    SetMLKey(key);
}

void CMLMenuItem::UpdateMLText() {
    SetItemLabel(ToWxString(GetMLText(0)));
    SetHelp(ToWxString(GetMLDesc(0)));
}

// --- CMLMenu --------------------------------------------------------------------------------

CMLMenu::CMLMenu(uint32_t id, long style) : wxMenu(style) {
    _BindId(id);
}

wxMenuItem* CMLMenu::Append(int id, const stringEx& key, const wxString&, wxItemKind kind) {
    return wxMenu::Append(new CMLMenuItem(this, id, key, kind));
}

// --- CMLMenuBar -----------------------------------------------------------------------------

bool CMLMenuBar::Append(CMLMenu* menu, uint32_t id) {
    menu->SetMLId(id);
    return CMLMenuBar::Append(menu);
}

bool CMLMenuBar::Append(CMLMenu* menu, const stringEx& key) {
    menu->SetMLKey(key);
    return CMLMenuBar::Append(menu);
}

bool CMLMenuBar::Append(CMLMenu* menu) {
    return wxMenuBar::Append(menu, _Title(*menu));
}

bool CMLMenuBar::Insert(size_t pos, CMLMenu* menu, uint32_t id) {
    menu->SetMLId(id);
    return CMLMenuBar::Insert(pos, menu);
}

bool CMLMenuBar::Insert(size_t pos, CMLMenu* menu, const stringEx& key) {
    menu->SetMLKey(key);
    return CMLMenuBar::Insert(pos, menu);
}

bool CMLMenuBar::Insert(size_t pos, CMLMenu* menu) {
    return wxMenuBar::Insert(pos, menu, _Title(*menu));
}

wxMenu* CMLMenuBar::Replace(size_t pos, CMLMenu* menu, uint32_t id) {
    menu->SetMLId(id);
    return CMLMenuBar::Replace(pos, menu);
}

wxMenu* CMLMenuBar::Replace(size_t pos, CMLMenu* menu, const stringEx& key) {
    menu->SetMLKey(key);
    return CMLMenuBar::Replace(pos, menu);
}

wxMenu* CMLMenuBar::Replace(size_t pos, CMLMenu* menu) {
    return wxMenuBar::Replace(pos, menu, _Title(*menu));
}

void CMLMenuBar::UpdateMLText() {
    for (size_t i = 0, n = GetMenuCount(); i < n; ++i) {
        auto* menu = dynamic_cast<CMLMenu*>(GetMenu(i));
        if (!menu) continue;
        // A menu bound by key may not have taken its id in the new pack yet (the registry is
        // walked in no order), and the id the old pack made up for a key it lacked would
        // title the menu with nothing.
        if (const stringEx key = menu->GetMLKey(); !key.empty()) menu->SetMLKey(key);
        SetMenuLabel(i, _Title(*menu));
    }
    InvalidateBestSize();
}

} // namespace Dunmere::wxML
