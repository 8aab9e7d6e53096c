// The GUI test harness: real windows in the X server the test command starts (Xvfb). The
// harness's main starts the toolkit, fails the running test on any toolkit assertion, keeps
// the log in a buffer instead of message boxes, and answers modal dialogs from a list of
// expected ones; a dialog nobody expected fails the test and is cancelled.
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

namespace Dunmere::Testing {

class CDialogAnswers : public wxModalDialogHook {
public:
    // Gets the dialog about to be shown modally; returns the code ShowModal gives back.
    using TAnswer = std::function<int(wxDialog& dialog)>;

    // The next modal dialog is answered by answer.
    void Expect(TAnswer answer);
    // The next modal dialog ends with code, after its title is checked.
    void Expect(const std::string& title, int code);
    // Expected dialogs that did not come; the list is emptied.
    size_t TakeUnanswered();
    // Titles of the dialogs answered so far, in order.
    const std::vector<std::string>& Answered() const noexcept { return _answered; }
    void ClearAnswered() { _answered.clear(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::deque<TAnswer> _expected;
    std::vector<std::string> _answered;
};

// The one installed by the harness.
CDialogAnswers& DialogAnswers();

// The log lines written since the last call (errors and warnings included).
std::vector<std::string> TakeLog();

// Runs the toolkit's pending events, idle handlers included, for at least ms milliseconds, so
// windows are mapped, laid out and painted.
void PumpEvents(int ms = 100);

// A real left click (through the X server) at a point of the screen, or at the centre of
// window, with the events it causes processed for settleMs afterwards.
void ClickAt(const wxPoint& screen, int settleMs = 200);
void ClickCentre(const wxWindow& window, int settleMs = 200);

// What the screen shows inside rect (screen coordinates), taken from the X server; saved as
// PNG under savePath when one is given.
wxImage Screenshot(const wxRect& rect, const std::string& savePath = {});
// The same for a window's whole area on screen.
wxImage Screenshot(const wxWindow& window, const std::string& savePath = {});
// How many pixels of image differ from colour by more than tolerance in any channel.
size_t CountPixelsUnlike(const wxImage& image, const wxColour& colour, int tolerance = 16);
// How many pixels of two images of the same size differ by more than tolerance in any channel;
// every pixel when the sizes differ.
size_t CountPixelsDiffering(const wxImage& a, const wxImage& b, int tolerance = 0);

// The folder screenshots are kept in (the test binary's folder + "/screenshots").
std::string ScreenshotFolder();

// A text of the toolkit in UTF-8, for messages and comparisons.
std::string Utf8(const wxString& text);

} // namespace Dunmere::Testing
