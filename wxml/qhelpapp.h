// Quick help: the application watches every event for left clicks and keyboard focus changes
// and hands the control concerned to the nearest window, among it and its parents, that shows
// help texts in a pane of its own. No help key or help mode is involved.
#pragma once

#include <wx/app.h>
#include <wx/weakref.h>

class wxWindow;

namespace Dunmere::wxML {

// Implemented by a window that shows the help of the controls it holds.
class IQuickHelper {
public:
    virtual ~IQuickHelper() = default;
    // window is the clicked or focused control (never null); the helper decides what to show.
    virtual void ShowHelp(wxWindow* window) = 0;
};

class CWxQHelpApp : public wxApp {
public:
    CWxQHelpApp() = default;

    // Always lets the event be processed normally (wxEventFilter::Event_Skip); a left button
    // press shows the help of the window it hit, a focus gain that of the focused window.
    int FilterEvent(wxEvent& event) override;

    // Hands window to the first IQuickHelper among it and its parents, unless it is the window
    // handed over last. Without such a helper nothing happens and the last window stays.
    virtual void ShowQuickHelp(wxWindow* window);

private:
    bool _enabled = true;
    // Weak: a window destroyed since may have its address taken by a new one, which must
    // still show its help on the first click.
    wxWeakRef<wxWindow> _lastWindow;
};

} // namespace Dunmere::wxML
