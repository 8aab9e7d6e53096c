// The main window's switch and start of the game: the window's fields and the volume go to the
// switcher (app/switcher.h), whose questions and notes become the window's message boxes and
// busy note.
#include "app/kovraneframe.h"

#include "app/detect.h"
#include "app/host.h"
#include "app/switcher.h"
#include "app/switchui.h"

#include "runtime/wxbridge.h"

namespace Dunmere {

namespace {

// Counts what is under way for as long as it is.
class CUnderWay {
public:
    explicit CUnderWay(int& count)
        : _count(++count) {}
    ~CUnderWay() { --_count; }
    CUnderWay(const CUnderWay&) = delete;
    CUnderWay& operator=(const CUnderWay&) = delete;

private:
    int& _count;
};

} // namespace

bool CKovraneFrm::Switch(bool quiet) {
    const CUnderWay underWay(_switching);
    const SWITCH_REQUEST request{FromWxString(GetSelectedRelease()), FromWxString(GetGamePath()),
                                 quiet};
    CVVolHandle volume = GetKovraneHost().GetVolume();
    CVVolHandle patch = volume->OpenDir(wstringEx::FromLiteral(kPatchFolder));
    CBoxSwitchUI ui(this);
    const bool switched = SwitchRelease(request, *patch, ui);
    // What the folder holds now, whoever wrote it and however far the switch came.
    SetShownRelease(ToWxString(RefreshGameFolder(request.folder, *volume).version));
    return switched;
}

bool CKovraneFrm::RunGame() {
    const CUnderWay underWay(_switching);
    CBoxSwitchUI ui(this);
    return StartGame(FromWxString(GetGamePath()), ui);
}

void CKovraneFrm::_OnSwitch(wxCommandEvent&) {
    Switch(false);
}

void CKovraneFrm::_OnSwitchAndRun(wxCommandEvent&) {
    _RunSwitchAndRun();
}

void CKovraneFrm::_RunSwitchAndRun() {
    const CUnderWay underWay(_switching);
    if (Switch(false) && RunGame()) HideToTray();
}

} // namespace Dunmere
