#include "wxml/qhelpapp.h"

#include "wxml/tests/gui/gui_harness.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <vector>

using namespace Dunmere::Testing;
using namespace Dunmere::wxML;

namespace {

CWxQHelpApp& App() {
    return static_cast<CWxQHelpApp&>(*wxTheApp);
}

// Records what it is asked to show.
template <class TWindow>
class CRecorder : public TWindow, public IQuickHelper {
public:
    using TWindow::TWindow;
    void ShowHelp(wxWindow* window) override { shown.push_back(window); }
    std::vector<wxWindow*> shown;
};

// Two buttons and a text field in a helper frame; each button counts its clicks.
class CHelpFrame : public CRecorder<wxFrame> {
public:
    explicit CHelpFrame(const wxPoint& where)
        : CRecorder(nullptr, wxID_ANY, "help", where, wxSize(300, 200)) {
        panel = new wxPanel(this);
        sizer = new wxBoxSizer(wxVERTICAL);
        a = AddButton("A");
        b = AddButton("B");
        text = new wxTextCtrl(panel, wxID_ANY);
        sizer->Add(text, 0, wxALL, 4);
        panel->SetSizer(sizer);
    }
    wxButton* AddButton(const char* label) {
        auto* button = new wxButton(panel, wxID_ANY, label);
        button->Bind(wxEVT_BUTTON, [this, button](wxCommandEvent&) { clicks.push_back(button); });
        sizer->Add(button, 0, wxALL, 4);
        return button;
    }
    wxPanel* panel;
    wxBoxSizer* sizer;
    wxButton *a, *b;
    wxTextCtrl* text;
    std::vector<wxWindow*> clicks;
};

// Clicks and keys go through the X server, as a person's would.
class QuickHelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new CHelpFrame(wxPoint(20, 20));
        outside = new wxFrame(nullptr, wxID_ANY, "outside", wxPoint(400, 20), wxSize(200, 100));
        c = new wxButton(outside, wxID_ANY, "C");
        c->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { frame->clicks.push_back(c); });
        frame->Show();
        outside->Show();
        PumpEvents(300);
        // Wherever the focus landed, the tests start from a window none of them clicks.
        App().ShowQuickHelp(frame->panel);
        frame->shown.clear();
    }

    void Click(wxWindow* window) { ClickCentre(*window, 150); }
    void Tab(int modifiers = wxMOD_NONE) {
        _input.Char(WXK_TAB, modifiers);
        PumpEvents(150);
    }

    CHelpFrame* frame;
    wxFrame* outside;
    wxButton* c;

private:
    wxUIActionSimulator _input;
};

using TWindows = std::vector<wxWindow*>;

TEST_F(QuickHelpTest, AClickShowsTheHelpOfANewControlOnceAndTheButtonStillActs) {
    Click(frame->a);
    Click(frame->a);
    EXPECT_EQ(frame->shown, (TWindows{frame->a}));
    Click(frame->b);
    Click(frame->a);
    Click(frame->text);
    EXPECT_EQ(frame->shown, (TWindows{frame->a, frame->b, frame->a, frame->text}));
    EXPECT_EQ(frame->clicks, (TWindows{frame->a, frame->a, frame->b, frame->a}));
}

TEST_F(QuickHelpTest, AControlOutsideAnyHelperShowsNothingAndKeepsTheLastWindow) {
    Click(frame->a);
    Click(c);
    EXPECT_EQ(frame->shown, (TWindows{frame->a}));
    Click(frame->a); // still the last window: nothing new
    EXPECT_EQ(frame->shown, (TWindows{frame->a}));
    Click(frame->b);
    EXPECT_EQ(frame->shown, (TWindows{frame->a, frame->b}));
    EXPECT_EQ(frame->clicks, (TWindows{frame->a, c, frame->a, frame->b}));
}

TEST_F(QuickHelpTest, MovingTheFocusShowsHelpLikeAClick) {
    Click(frame->a);
    Tab();
    EXPECT_EQ(wxWindow::FindFocus(), frame->b);
    EXPECT_EQ(frame->shown, (TWindows{frame->a, frame->b}));
    frame->b->Navigate(); // the navigation event a dialog's Tab handling sends
    PumpEvents(150);
    EXPECT_EQ(wxWindow::FindFocus(), frame->text);
    Tab(wxMOD_SHIFT);
    EXPECT_EQ(wxWindow::FindFocus(), frame->b);
    EXPECT_EQ(frame->shown, (TWindows{frame->a, frame->b, frame->text, frame->b}));
    EXPECT_EQ(frame->clicks, (TWindows{frame->a})); // moving the focus clicks nothing
}

// Events a program sends itself pass the application's filter as well: only a left press and
// a gained focus count, and a gained focus names the window that has the focus.
TEST_F(QuickHelpTest, InjectedEventsPassTheFilterToo) {
    Click(frame->a); // the focus is on A
    frame->shown.clear();
    int handled = 0;
    wxEvtHandler notAWindow;
    notAWindow.Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) { ++handled; });
    frame->text->Bind(wxEVT_RIGHT_DOWN, [&](wxMouseEvent&) { ++handled; });
    struct TCase {
        wxEventType type;
        wxEvtHandler* target;
    };
    const TCase cases[] = {
        {wxEVT_LEFT_DOWN, frame->b},        // shows B
        {wxEVT_RIGHT_DOWN, frame->text},    // nothing
        {wxEVT_LEFT_UP, frame->text},       // nothing
        {wxEVT_LEFT_DCLICK, frame->text},   // nothing
        {wxEVT_KILL_FOCUS, frame->text},    // nothing
        {wxEVT_SET_FOCUS, frame->text},     // shows A, which has the focus
        {wxEVT_LEFT_DOWN, &notAWindow},     // nothing, and the handler still runs
    };
    for (const TCase& e : cases) {
        if (e.type == wxEVT_SET_FOCUS || e.type == wxEVT_KILL_FOCUS) {
            wxFocusEvent event(e.type);
            event.SetEventObject(e.target);
            e.target->ProcessEvent(event);
        } else {
            wxMouseEvent event(e.type);
            event.SetEventObject(e.target);
            e.target->ProcessEvent(event);
        }
    }
    EXPECT_EQ(frame->shown, (TWindows{frame->b, frame->a}));
    EXPECT_EQ(handled, 2);
    App().ShowQuickHelp(nullptr);
    EXPECT_EQ(frame->shown.size(), 2u);
}

TEST_F(QuickHelpTest, TheNearestHelperShowsTheHelp) {
    auto* inner = new CRecorder<wxPanel>(frame->panel);
    auto* button = new wxButton(inner, wxID_ANY, "D");
    App().ShowQuickHelp(button);
    App().ShowQuickHelp(inner);
    EXPECT_EQ(inner->shown, (TWindows{button, inner}));
    EXPECT_TRUE(frame->shown.empty());
    App().ShowQuickHelp(frame);
    EXPECT_EQ(frame->shown, (TWindows{frame}));
}

// The allocator readily gives a new window the address of one just destroyed; that window is
// new and shows its help on the first click.
TEST_F(QuickHelpTest, AWindowDestroyedSinceIsNotTheLastWindow) {
    Click(frame->a);
    const void* old = frame->a;
    delete frame->a;
    frame->a = frame->AddButton("A2");
    frame->panel->Layout();
    PumpEvents(100);
    Click(frame->a);
    EXPECT_EQ(frame->shown.size(), 2u) << (old == frame->a ? "same address" : "new address");
    EXPECT_EQ(frame->shown.back(), frame->a);
}

} // namespace
