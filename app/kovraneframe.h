// The main window: the release list, the game folder and the installed release, the help pane
// for the licence, release notes and quick help, the two switch buttons, the menus and the tray
// icon. Every text comes from the current language pack, so the window relabels itself when
// the user picks another language.
//
// The window's sources: kovraneframe.cpp (layout, menus, help, language, close), framedetect.cpp
// (the release list and the game folder), frameswitch.cpp (switching and starting the game),
// frameshortcut.cpp (the shortcuts), frameabout.cpp (the about and command-line boxes),
// systray.cpp (the tray icon and the context menus).
#pragma once

#include "app/cmdtarget.h"
#include "app/systray.h"

#include "wxml/mlwindows.h"
#include "wxml/qhelpapp.h"

#include <wx/timer.h>
#include <wx/weakref.h>


namespace Dunmere {

namespace wxML {
class CMLListBox;
class CMLTextCtrl;
class CHtmlPane;
} // namespace wxML

// Ids of the window's controls and commands.
enum : int {
    ID_KOVRANE_FRAME = 10000,
    ID_MENU_EXIT = 10002,
    ID_MENU_SELECT_LANGUAGE = 10003,
    ID_MENU_ABOUT = 10004,
    ID_PANEL = 10005,
    ID_RELEASE_LIST = 10006,
    ID_PATH_FIELD = 10007,
    ID_VERSION_FIELD = 10008,
    ID_STATUS_BAR = 10009,
    ID_MENU_CHANGE_PATH = 10010,
    ID_HELP_PANE = 10011,
    ID_SWITCH = 10012,
    ID_SWITCH_AND_RUN = 10013,
    ID_STATIC_TEXT = 5105,
    ID_TRAY_EXIT = 30000,
    ID_TRAY_SHOW = 30001,
    ID_MENU_COMMAND_LINE = 30001,
    ID_TRAY_HIDE = 30002,
    ID_REFRESH = 30002,
    ID_MENU_SHORTCUT_DESKTOP = 30003,
    ID_MENU_SHORTCUT_START_MENU = 30004,
    ID_LIST_SWITCH = 30005,
    ID_LIST_SWITCH_AND_RUN = 30006,
};

class CKovraneFrm : public wxML::CMLFrame, public wxML::IQuickHelper, public ICommandLineTarget {
public:
    CKovraneFrm(wxWindow* parent, wxWindowID id, const stringEx& key,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_FRAME_STYLE);
    ~CKovraneFrm() override;

    // The size of a first start: the size the window was built with (710 x 520), grown where
    // the list needs it to show every release and the help pane several lines.
    void UseDefaultSize();

    // --- help pane
    // The text as a small page: "<html><body><font size="2"><p>" + text + "</font></body></html>".
    void ShowHtmlText(const wxString& text);
    // Focus on the release list and the licence page in the help pane.
    void ShowLicense();
    // The quick help of window w (of its nearest parent that has one when w has none), unless
    // w is the help pane or the window shown last; nothing for a window without any.
    void ShowHelp(wxWindow* window) override;

    // --- releases and the game folder (framedetect.cpp)
    // Selects the entry equal to name, case ignored, without a selection event; false when
    // there is none.
    bool SelectVersion(const wxString& name) override;
    // Shows the folder, identifies the release in it and remembers the folder.
    void DetectVersion(const wxString& folder);

    // --- switching (frameswitch.cpp)
    // True when the game folder holds the selected release afterwards; false when a check
    // failed or the user declined. quiet ends a running game without asking.
    bool Switch(bool quiet) override;
    // True when the game was started and became idle for input.
    bool RunGame() override;
    // A switch or a start of the game is under way, with its boxes and busy note: another
    // must wait until it is over.
    bool IsSwitching() const { return _switching > 0; }

    // --- shortcuts (frameshortcut.cpp)
    // Writes the release shortcuts and the program's own into the folder, creating it.
    void CreateShortcuts(const wstringEx& folder);

    // --- tray (systray.cpp)
    // Hides the window into the tray; where no tray host is present, minimises it instead.
    void HideToTray();
    void ShowMainWindow();
    void PopupVersionMenu();

    // What the fields and the list show, for the switch, the tray and the tests.
    wxString GetSelectedRelease() const;
    wxString GetGamePath() const;
    wxString GetShownRelease() const;
    void SetShownRelease(const wxString& release);
    wxML::CMLListBox* GetReleaseList() const { return _releaseList; }
    wxML::CHtmlPane* GetHelpPane() const { return _helpPane; }
    CSysTray& GetTray() { return _tray; }

private:
    void _Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                 const wxSize& size, long style);
    void _CreateControls();
    void _CreateMenus();
    void _FillVersionList();
    // The least heights of the list and the help pane: every release and several lines of
    // help for a first start, else what a small window keeps.
    void _SetLeastHeights(bool firstStart);
    void _InitGamePath();
    void _InstallTrayIcon();
    // Minimised, and mapped so when it was not shown yet: in the task bar, not lost.
    void _Minimise();
    void _ShrinkMemory();

    // Handlers.
    void _OnChangePath(wxCommandEvent&);
    void _OnExit(wxCommandEvent&);
    void _OnSelectLanguage(wxCommandEvent&);
    void _OnAbout(wxCommandEvent&);
    void _OnCommandLine(wxCommandEvent&);
    void _OnShortcutDesktop(wxCommandEvent&);
    void _OnShortcutStartMenu(wxCommandEvent&);
    void _OnSwitch(wxCommandEvent&);
    void _OnSwitchAndRun(wxCommandEvent&);
    // "Switch and Run": the switch, the game's start, and the window stepping aside.
    void _RunSwitchAndRun();
    void _OnRefresh(wxCommandEvent&);
    void _OnVersionSelected(wxCommandEvent&);
    // A double-click, Enter or Space on the list: one "Switch and Run" of the release the
    // player selected; nothing while none is.
    void _OnVersionActivated(wxCommandEvent&);
    void _OnReleaseListKey(wxKeyEvent&);
    void _OnIconize(wxIconizeEvent&);
    void _OnClose(wxCloseEvent&);
    // A window hidden while the tray host had not embedded the icon: still no icon, minimised.
    void _OnTrayCheck(wxTimerEvent&);

    wxML::CMLTextCtrl* _pathField = nullptr;
    wxML::CMLTextCtrl* _versionField = nullptr;
    wxML::CMLListBox* _releaseList = nullptr;
    wxML::CHtmlPane* _helpPane = nullptr;
    wxWeakRef<wxWindow> _lastHelpWindow; // a destroyed window is never taken for a new one
    CPopMenuHandle* _popMenu = nullptr; // pushed onto the list's handlers, popped on destruction
    wxSize _shownSize;                  // the outer size when the window was last hidden
    CSysTray _tray;
    wxTimer _trayCheck;
    int _switching = 0; // switches and starts of the game under way (frameswitch.cpp)
};

} // namespace Dunmere
