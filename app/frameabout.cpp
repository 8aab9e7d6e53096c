// The main window's "&Help" boxes: the about box and the command-line help box.
#include "app/kovraneframe.h"

#include "app/aboutdlg.h"

namespace Dunmere {

// The boxes live on the stack: the about box's destructor takes its logo out of the memory
// file system at once, before a box opened next puts it back.
void CKovraneFrm::_OnAbout(wxCommandEvent&) {
    CAboutDlg dialog(this, ID_ABOUT_DIALOG, "About"_sx, wxDefaultPosition, wxSize(400, 300),
                     kAboutDlgStyle);
    dialog.ShowModal();
}

void CKovraneFrm::_OnCommandLine(wxCommandEvent&) {
    CCliDlg dialog(this, ID_CLI_DIALOG, "CLI Parameters"_sx, wxDefaultPosition, wxSize(800, 600),
                   kCliDlgStyle);
    dialog.ShowModal();
}

} // namespace Dunmere
