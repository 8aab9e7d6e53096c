// Stand-ins for the tray icon and the list's context menu while their own sources are not part
// of the build: enough for the main window to be built, hidden and shown in the tests.
#include "app/kovraneframe.h"

#include <wx/app.h>

namespace Dunmere {

CSysTray::CSysTray() = default;
CSysTray::~CSysTray() = default;

CPopMenuHandle::CPopMenuHandle(CKovraneFrm* frame)
    : _frame(frame) {}

CKovraneFrm* FindMainWindow() {
    return dynamic_cast<CKovraneFrm*>(wxTheApp->GetTopWindow());
}

void CKovraneFrm::_InstallTrayIcon() {}

void CKovraneFrm::HideToTray() {
    Hide();
}

void CKovraneFrm::ShowMainWindow() {
    if (IsIconized()) Iconize(false);
    Show();
    Raise();
}

void CKovraneFrm::PopupVersionMenu() {}

} // namespace Dunmere
