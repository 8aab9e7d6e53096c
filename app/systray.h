// The tray icon of the main window and the context menu of its release list. A left click on
// the icon hides or shows the window; a right click opens a menu to show or hide it or to
// leave the program.
#pragma once

#include "wxml/mltaskbar.h"

#include <wx/event.h>

#include <memory>

namespace Dunmere {

namespace wxML {
class CMLMenu;
}

class CKovraneFrm;

class CSysTray : public wxML::CMLTaskBarIcon {
public:
    CSysTray();
    ~CSysTray() override;

private:
    void _OnLeftDown(wxTaskBarIconEvent&);
    void _OnRightUp(wxTaskBarIconEvent&);
    void _OnExit(wxCommandEvent&);
    void _OnShowMainWindow(wxCommandEvent&);
    void _OnHideMainWindow(wxCommandEvent&);
};

// Pushed onto the release list's handlers: a right click over the list opens its context menu.
class CPopMenuHandle : public wxEvtHandler {
public:
    explicit CPopMenuHandle(CKovraneFrm* frame);

private:
    void _OnRightUp(wxMouseEvent&);
    CKovraneFrm* _frame;
};

// The main window when it is the toolkit's top window, else null.
CKovraneFrm* FindMainWindow();

// The menus the handlers pop up, built apart so that what they offer can be seen without a
// pop-up. The tray menu: "Hide Main Window" while the window is shown, else "Show Main
// Window", then "Exit Kovrane".
std::unique_ptr<wxML::CMLMenu> MakeTrayMenu(bool windowShown);
// The release list's menu, "&Switch" and "Switch and &Run"; none while nothing is selected.
std::unique_ptr<wxML::CMLMenu> MakeVersionMenu(const CKovraneFrm& frame);

} // namespace Dunmere
