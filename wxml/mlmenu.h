// Menus whose texts come from the current language pack: items that take their text and
// status-bar help from a key's record, menus that carry the record of their title, and a menu
// bar that titles each such menu from it and retitles them after a language change.
#pragma once

#include "wxml/mlobj.h"

#include "runtime/strings.h"

#include <wx/menu.h>

#include <cstdint>

namespace Dunmere::wxML {

// Item text: label 0 of the key's record; status-bar help: description 0.
class CMLMenuItem : public wxMenuItem, public CMLObj {
public:
    CMLMenuItem(wxMenu* parentMenu, int id, const stringEx& key, wxItemKind kind = wxITEM_NORMAL,
                wxMenu* subMenu = nullptr);

    void UpdateMLText() override;
};

// A menu bound to the record of its title. The title itself lives in the menu bar, so the menu
// never relabels itself; its items do.
class CMLMenu : public wxMenu, public CMLObj {
public:
    explicit CMLMenu(uint32_t id = 0, long style = 0);

    // Appends a CMLMenuItem of the key. help is not used: the item's help is the key's
    // description 0. Separators go through the toolkit's AppendSeparator. The toolkit's own
    // Append overloads, which take a text instead of a key, stay reachable through wxMenu&.
    wxMenuItem* Append(int id, const stringEx& key, const wxString& help = wxString(),
                       wxItemKind kind = wxITEM_NORMAL);

    void UpdateMLText() override {}
};

// Each operation binds the menu as its arguments say (by record id, by key, or keeping its
// binding), titles it with its label 0 and calls the toolkit's operation of the same name.
class CMLMenuBar : public wxMenuBar, public CMLObj {
public:
    CMLMenuBar() = default;

    using wxMenuBar::Append;
    using wxMenuBar::Insert;
    using wxMenuBar::Replace;

    virtual bool Append(CMLMenu* menu, uint32_t id);
    virtual bool Append(CMLMenu* menu, const stringEx& key);
    virtual bool Append(CMLMenu* menu);
    virtual bool Insert(size_t pos, CMLMenu* menu, uint32_t id);
    virtual bool Insert(size_t pos, CMLMenu* menu, const stringEx& key);
    virtual bool Insert(size_t pos, CMLMenu* menu);
    // Return the menu that was replaced; the caller owns it from then on.
    virtual wxMenu* Replace(size_t pos, CMLMenu* menu, uint32_t id);
    virtual wxMenu* Replace(size_t pos, CMLMenu* menu, const stringEx& key);
    virtual wxMenu* Replace(size_t pos, CMLMenu* menu);

    // Retitles every CMLMenu of the bar with its label 0; other menus keep their titles.
    void UpdateMLText() override;
};

} // namespace Dunmere::wxML
