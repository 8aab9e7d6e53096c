/*
 * Shows the switcher's errors and its question as modal boxes, and delays the busy note: ShowBusy
 * only records the start time, StillBusy or AskEndRunningGame puts the note up later, and HideBusy
 * clears both the time and the note.
 */
#include "app/switchui.h"

#include "wxml/langpack.h"
#include "wxml/mlwindows.h"

#include "runtime/wxbridge.h"

#include <wx/msgdlg.h>

namespace Dunmere {

void CBoxSwitchUI::ShowError(const stringEx& key) {
    wxML::CMLMessageDialog box(_parent, key, wxOK | wxICON_ERROR | wxCENTRE);
    box.ShowModal();
}

void CBoxSwitchUI::ShowWriteError(const stringEx& key, const WRITE_FAILURE& failure) {
    _ShowErrorText(key, WriteFailureText(key, failure));
}

void CBoxSwitchUI::ShowStartError(const START_FAILURE& failure) {
    _ShowErrorText("msg.nostart"_sx, StartFailureText(failure));
}

bool CBoxSwitchUI::AskEndRunningGame() {
    if (_busySince) _PutUpNote(); // the player's answer makes it last
    // No by default: a reflexive Enter keeps the game, which would end without being saved.
    wxML::CMLMessageDialog box(_parent, "msg.procrunning"_sx,
                               wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    return box.ShowModal() == wxID_YES;
}

void CBoxSwitchUI::ShowBusy() {
    _busySince = std::chrono::steady_clock::now();
}

void CBoxSwitchUI::StillBusy(bool waiting) {
    // Only while a switch is under way and no note is up: StillBusy(false) at 100 ms does nothing,
    // at 300 ms it shows the note, and StillBusy(true) shows it at once.
    if (_busySince && !_busy &&
        (waiting || std::chrono::steady_clock::now() - *_busySince >= kBusyNoteDelay))
        _PutUpNote();
}

void CBoxSwitchUI::HideBusy() noexcept {
    _busySince.reset();
    // Resetting the pointer destroys the busy dialog, so the note goes with the switch.
    _busy.reset();
}

void CBoxSwitchUI::_ShowErrorText(const stringEx& key, const wstringEx& message) {
    wxMessageDialog box(_parent, ToWxString(message), ToWxString(GetLangText(key)),
                        wxOK | wxICON_ERROR | wxCENTRE);
    box.ShowModal();
}

void CBoxSwitchUI::_PutUpNote() {
    // The note already up is kept, never replaced by a second dialog.
    if (_busy) return;
    _busy = std::make_unique<wxML::CMLBusyDialog>(_parent, "msg.switching"_sx);
    _busy->Show();
}

} // namespace Dunmere
