// The tray icon, the two context menus, and the main window's hiding into the tray and coming
// back.
#include "app/systray.h"

#include "app/images.h"
#include "app/kovraneframe.h"

#include "wxml/langpack.h"
#include "wxml/mlcontrols.h"
#include "wxml/mlmenu.h"

#include "system/process.h"

#include "runtime/exceptions.h"

#include <wx/app.h>
#include <wx/iconbndl.h>

namespace Dunmere {

namespace {

// How long a host may take to embed the icon of a window hidden into it.
constexpr int kTrayEmbedWaitMs = 2000;

wxIcon IconOf(const wxImage& image) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

} // namespace

// --- the tray icon ----------------------------------------------------------------------------

// The toolkit reports a right click on the icon as a click (the tray's menu request) and a left
// click as a left press.
CSysTray::CSysTray() {
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &CSysTray::_OnLeftDown, this);
    Bind(wxEVT_TASKBAR_CLICK, &CSysTray::_OnRightUp, this);
    Bind(wxEVT_MENU, &CSysTray::_OnExit, this, ID_TRAY_EXIT);
    Bind(wxEVT_MENU, &CSysTray::_OnShowMainWindow, this, ID_TRAY_SHOW);
    Bind(wxEVT_MENU, &CSysTray::_OnHideMainWindow, this, ID_TRAY_HIDE);
}

CSysTray::~CSysTray() = default;

void CSysTray::_OnLeftDown(wxTaskBarIconEvent&) {
    CKovraneFrm* frame = FindMainWindow();
    if (!frame) return;
    if (frame->IsShown())
        frame->HideToTray();
    else
        frame->ShowMainWindow();
}

void CSysTray::_OnRightUp(wxTaskBarIconEvent&) {
    CKovraneFrm* frame = FindMainWindow();
    if (!frame) return;
    std::unique_ptr<wxML::CMLMenu> menu = MakeTrayMenu(frame->IsShown());
    PopupMenu(menu.get());
}

void CSysTray::_OnExit(wxCommandEvent&) {
    if (CKovraneFrm* frame = FindMainWindow()) frame->Close(false);
}

void CSysTray::_OnShowMainWindow(wxCommandEvent&) {
    if (CKovraneFrm* frame = FindMainWindow()) frame->ShowMainWindow();
}

void CSysTray::_OnHideMainWindow(wxCommandEvent&) {
    if (CKovraneFrm* frame = FindMainWindow()) frame->HideToTray();
}

// --- the release list's menu ------------------------------------------------------------------

CPopMenuHandle::CPopMenuHandle(CKovraneFrm* frame)
    : _frame(frame) {
    // The press is consumed: the toolkit's list would select the row under the pointer.
    Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
    Bind(wxEVT_RIGHT_UP, &CPopMenuHandle::_OnRightUp, this);
}

void CPopMenuHandle::_OnRightUp(wxMouseEvent&) {
    _frame->PopupVersionMenu();
}

CKovraneFrm* FindMainWindow() {
    return wxTheApp ? dynamic_cast<CKovraneFrm*>(wxTheApp->GetTopWindow()) : nullptr;
}

std::unique_ptr<wxML::CMLMenu> MakeTrayMenu(bool windowShown) {
    auto menu = std::make_unique<wxML::CMLMenu>();
    if (windowShown)
        menu->Append(ID_TRAY_HIDE, "Hide Main Window"_sx);
    else
        menu->Append(ID_TRAY_SHOW, "Show Main Window"_sx);
    menu->AppendSeparator();
    menu->Append(ID_TRAY_EXIT, "Exit Kovrane"_sx);
    return menu;
}

std::unique_ptr<wxML::CMLMenu> MakeVersionMenu(const CKovraneFrm& frame) {
    if (frame.GetReleaseList()->GetSelection() == wxNOT_FOUND) return nullptr;
    auto menu = std::make_unique<wxML::CMLMenu>();
    menu->Append(ID_LIST_SWITCH, "&Switch"_sx);
    menu->Append(ID_LIST_SWITCH_AND_RUN, "Switch and &Run"_sx);
    return menu;
}

// --- the main window's part -------------------------------------------------------------------

void CKovraneFrm::_InstallTrayIcon() {
    const wxIcon small = IconOf(GetIconImage16());
    wxIconBundle icons;
    icons.AddIcon(small);
    icons.AddIcon(IconOf(GetIconImage32()));
    SetIcons(icons);
    _tray.SetIcon(small, GetLangPack()->GainRecordId("Kovrane"_sx, true), 0);
}

void CKovraneFrm::HideToTray() {
    // Without a tray host a hidden window could not be found again on the screen: it is
    // minimised instead and stays in the task bar.
    if (!wxTaskBarIcon::IsAvailable()) {
        _Minimise();
        return;
    }
    // A hidden window reports only its inner size under a window manager: the size it had on
    // the screen is kept for the close.
    if (IsShown()) _shownSize = GetSize();
    Hide();
    // At a start the host has not taken the icon yet; one that never takes it leaves the window
    // without a way back: the window then comes back minimised.
    if (!_tray.IsShownInTray()) _trayCheck.StartOnce(kTrayEmbedWaitMs);
    _ShrinkMemory();
}

void CKovraneFrm::_Minimise() {
    Iconize(true);
    Show(); // a window not shown yet (a start with "snr") is mapped minimised
    _ShrinkMemory();
}

void CKovraneFrm::_OnTrayCheck(wxTimerEvent&) {
    if (!IsBeingDeleted() && !IsShown() && !_tray.IsShownInTray()) _Minimise();
}

void CKovraneFrm::_ShrinkMemory() {
    // Giving memory back is a courtesy to the system: its failure must never end the program.
    try {
        CProcess::GetCurrent().ShrinkMemUsage();
    } catch (const dunmereExp&) {
    } catch (const std::exception&) {
    }
}

void CKovraneFrm::ShowMainWindow() {
    // Always restored: a window the window manager minimised and the program then hid still
    // counts as minimised with the toolkit, which maps it minimised again, while the toolkit's
    // own flag no longer says so.
    Iconize(false);
    Show();
    Raise();
}

void CKovraneFrm::PopupVersionMenu() {
    if (std::unique_ptr<wxML::CMLMenu> menu = MakeVersionMenu(*this)) PopupMenu(menu.get());
}

} // namespace Dunmere
