// Stand-ins for switching and starting the game while their own source is not part of the
// build: the main window's buttons are bound to these.
#include "app/kovraneframe.h"

namespace Dunmere {

bool CKovraneFrm::Switch(bool) {
    return false;
}

bool CKovraneFrm::RunGame() {
    return false;
}

void CKovraneFrm::_OnSwitch(wxCommandEvent&) {}
void CKovraneFrm::_OnSwitchAndRun(wxCommandEvent&) {}

} // namespace Dunmere
