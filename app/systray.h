// The tray icon of the main window and the context menu of its release list. A left click on
// the icon hides or shows the window; a right click opens a menu to show or hide it or to
// leave the program.
#pragma once

#include "wxml/mltaskbar.h"

#include <wx/event.h>

namespace Dunmere {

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

} // namespace Dunmere
