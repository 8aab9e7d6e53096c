// CBoxSwitchUI: the switcher's questions, error boxes and busy note (app/switcher.h) as the
// toolkit's message boxes and the busy dialog, over a window or, for a switch that no window
// shows, over none.
#pragma once

#include "app/switcher.h"

#include "wxml/mlbusydlg.h"

#include <memory>

class wxWindow;

namespace Dunmere {

class CBoxSwitchUI : public ISwitchUI {
public:
    // parent, when not null, centres the boxes and is held while the busy note is up.
    explicit CBoxSwitchUI(wxWindow* parent)
        : _parent(parent) {}

    void ShowError(const stringEx& key) override;
    void ShowWriteError(const stringEx& key, const WRITE_FAILURE& failure) override;
    bool AskEndRunningGame() override;
    void ShowBusy() override;
    void HideBusy() noexcept override { _busy.reset(); }

private:
    wxWindow* _parent;
    std::unique_ptr<wxML::CMLBusyDialog> _busy;
};

} // namespace Dunmere
