/*
 * Hands the window to the nearest ancestor that implements IQuickHelper, on a left click or a
 * focus change; each event still goes on.
 */
#include "wxml/qhelpapp.h"

#include <wx/eventfilter.h>
#include <wx/window.h>

namespace Dunmere::wxML {

int CWxQHelpApp::FilterEvent(wxEvent& event) {
    if (!_enabled) return wxEventFilter::Event_Skip;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN)
        ShowQuickHelp(dynamic_cast<wxWindow*>(event.GetEventObject()));
    else if (type == wxEVT_SET_FOCUS)
        ShowQuickHelp(wxWindow::FindFocus());
    return wxEventFilter::Event_Skip;
}

void CWxQHelpApp::ShowQuickHelp(wxWindow* window) {
    // The same window twice in a row shows nothing; _lastWindow changes only when a helper is
    // found.
    if (!window || window == _lastWindow.get() || !_enabled) return;
    for (wxWindow* w = window; w; w = w->GetParent()) {
        if (auto* helper = dynamic_cast<IQuickHelper*>(w)) {
            helper->ShowHelp(window);
            _lastWindow = window;
            return;
        }
    }
}

} // namespace Dunmere::wxML
