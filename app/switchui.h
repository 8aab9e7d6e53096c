// CBoxSwitchUI: the switcher's questions, error boxes and busy note (app/switcher.h) as the
// toolkit's message boxes and the busy dialog, over a window or, for a switch that no window
// shows, over none. The busy note comes up only once a switch has lasted kBusyNoteDelay, so a
// switch that is over sooner spends nothing on it; one that asks a question, waits for another
// program's switch or lasts longer shows it.
#pragma once

#include "app/switcher.h"

#include "wxml/mlbusydlg.h"

#include <chrono>
#include <memory>
#include <optional>

class wxWindow;

namespace Dunmere {

class CBoxSwitchUI : public ISwitchUI {
public:
    // How long a switch works before its busy note comes up: less than a player waits for a
    // sign that the program is at work.
    static constexpr std::chrono::milliseconds kBusyNoteDelay{250};

    // parent, when not null, centres the boxes and is held while the busy note is up.
    explicit CBoxSwitchUI(wxWindow* parent)
        : _parent(parent) {}

    void ShowError(const stringEx& key) override;
    void ShowWriteError(const stringEx& key, const WRITE_FAILURE& failure) override;
    void ShowStartError(const START_FAILURE& failure) override;
    bool AskEndRunningGame() override;
    void ShowBusy() override;
    void StillBusy(bool waiting) override;
    void HideBusy() noexcept override;

private:
    // The error box of key, with a message built from the pack's texts.
    void _ShowErrorText(const stringEx& key, const wstringEx& message);
    void _PutUpNote();

    wxWindow* _parent;
    std::optional<std::chrono::steady_clock::time_point> _busySince; // while the note is due
    std::unique_ptr<wxML::CMLBusyDialog> _busy;
};

} // namespace Dunmere
