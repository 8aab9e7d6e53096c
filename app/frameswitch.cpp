// The main window's switch and start of the game: the window's fields and the volume go to the
// switcher (app/switcher.h), whose questions and notes become the window's message boxes and
// busy note.
#include "app/kovraneframe.h"

#include "app/detect.h"
#include "app/host.h"
#include "app/switcher.h"

#include "wxml/langpack.h"
#include "wxml/mlbusydlg.h"
#include "wxml/mlwindows.h"

#include "runtime/wxbridge.h"

#include <memory>

namespace Dunmere {

namespace {

// The switcher's user: boxes with the main window as parent, the busy note over it.
class CFrameSwitchUI : public ISwitchUI {
public:
    explicit CFrameSwitchUI(CKovraneFrm& frame)
        : _frame(frame) {}

    void ShowError(const stringEx& key) override {
        wxML::CMLMessageDialog box(&_frame, key, wxOK | wxICON_ERROR | wxCENTRE);
        box.ShowModal();
    }
    void ShowWriteError(const stringEx& key, const WRITE_FAILURE& failure) override {
        wxMessageDialog box(&_frame, ToWxString(WriteFailureText(key, failure)),
                            ToWxString(GetLangText(key)), wxOK | wxICON_ERROR | wxCENTRE);
        box.ShowModal();
    }
    bool AskEndRunningGame() override {
        wxML::CMLMessageDialog box(&_frame, "msg.procrunning"_sx,
                                   wxYES_NO | wxICON_QUESTION | wxCENTRE);
        return box.ShowModal() == wxID_YES;
    }
    void ShowBusy() override {
        _busy = std::make_unique<wxML::CMLBusyDialog>(&_frame, "msg.switching"_sx);
        _busy->Show();
    }
    void HideBusy() noexcept override { _busy.reset(); }

private:
    CKovraneFrm& _frame;
    std::unique_ptr<wxML::CMLBusyDialog> _busy;
};

} // namespace

bool CKovraneFrm::Switch(bool quiet) {
    const SWITCH_REQUEST request{FromWxString(GetSelectedRelease()), FromWxString(GetGamePath()),
                                 FromWxString(GetShownRelease()), quiet};
    CVVolHandle volume = GetKovraneHost().GetVolume();
    CVVolHandle patch = volume->OpenDir(wstringEx::FromLiteral(kPatchFolder));
    CFrameSwitchUI ui(*this);
    if (!SwitchRelease(request, *patch, ui)) return false;
    SetShownRelease(GetSelectedRelease());
    return true;
}

bool CKovraneFrm::RunGame() {
    CFrameSwitchUI ui(*this);
    return StartGame(FromWxString(GetGamePath()), ui);
}

void CKovraneFrm::_OnSwitch(wxCommandEvent&) {
    Switch(false);
}

void CKovraneFrm::_OnSwitchAndRun(wxCommandEvent&) {
    if (Switch(false) && RunGame()) HideToTray();
}

} // namespace Dunmere
