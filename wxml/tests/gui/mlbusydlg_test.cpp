/*
 * Tests the busy note CMLBusyDialog under a small in-memory pack that the MLWidgetTest fixture
 * puts back after each test. The note is expected to show the hourglass on itself and on its
 * parent, and to leave the parent usable or disabled as asked. Deleting the note should restore
 * the parent's cursor, state and focus. Its text, in the child window 5105, is description zero of
 * its record, kept across language changes. The note must also die with its parent and be painted
 * as soon as Show returns.
 */
#include "wxml/mlbusydlg.h"

#include "wxml/tests/gui/ml_fixture.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stattext.h>

using namespace Dunmere;
using namespace Dunmere::Testing;
using namespace Dunmere::wxML;

namespace {

// A parent that counts how often it is given the keyboard focus.
class CParentFrame : public wxFrame {
public:
    // The hand cursor differs from the hourglass, so a restored cursor can be told apart from one
    // left behind.
    CParentFrame()
        : wxFrame(nullptr, wxID_ANY, "parent", wxPoint(0, 0), wxSize(400, 300)) {
        SetCursor(wxCursor(wxCURSOR_HAND));
        Show();
    }
    // Counted so the first test can expect exactly one focus call after a disabled parent and none
    // otherwise.
    void SetFocus() override {
        ++focusCalls;
        wxFrame::SetFocus();
    }
    int focusCalls = 0;
};

// A missing text window gives a marker string, so the failed expectation names the cause rather
// than crashing on a null cast.
std::string TextOf(const CMLBusyDialog& note) {
    auto* text = dynamic_cast<wxStaticText*>(note.FindWindow(5105));
    return text ? Utf8(text->GetLabel()) : "<no text 5105>";
}

class MLBusyDialogTest : public MLWidgetTest {
protected:
    // Record 100 has a label and a padded description; record 101 has only a label, which
    // ShowsOnlyDescriptionZero relies on.
    void SetUp() override {
        Use(MakePack({{100, "msg.switching", {"Switching"}, {"   Switching, please wait...   "}},
                      {101, "msg.silent", {"Silent"}}}));
    }
};

TEST_F(MLBusyDialogTest, PutsTheHourglassOnItselfAndItsParentAndGivesBackTheOldCursor) {
    // Each pass builds a fresh parent, so state left by the first pass cannot affect the second.
    for (bool disable : {true, false}) {
        SCOPED_TRACE(disable ? "disabling the parent" : "leaving the parent usable");
        auto* parent = new CParentFrame;
        const wxCursor before = parent->GetCursor();
        auto* note = new CMLBusyDialog(parent, Narrow("msg.switching"), disable);
        EXPECT_TRUE(parent->GetCursor().IsSameAs(*wxHOURGLASS_CURSOR));
        EXPECT_TRUE(note->GetCursor().IsSameAs(*wxHOURGLASS_CURSOR));
        EXPECT_EQ(parent->IsEnabled(), !disable);
        EXPECT_EQ(note->GetWindowStyleFlag() & wxRAISED_BORDER, wxRAISED_BORDER);
        EXPECT_FALSE(note->HasFlag(wxCAPTION));
        EXPECT_EQ(Utf8(note->GetName()), "dialog");
        EXPECT_EQ(TextOf(*note), "   Switching, please wait...   ");
        delete note;
        EXPECT_TRUE(parent->GetCursor().IsSameAs(before));
        EXPECT_TRUE(parent->IsEnabled());
        EXPECT_EQ(parent->focusCalls, disable ? 1 : 0);
        // Destroy only schedules the deletion; pumping with zero lets it run before the next pass.
        parent->Destroy();
        PumpEvents(0);
    }
}

// A disabled parent loses its focus: the control that had it gets it back, not the first one.
TEST_F(MLBusyDialogTest, TheFocusGoesBackToTheControlThatHadIt) {
    auto* parent = new CParentFrame;
    auto* first = new wxButton(parent, wxID_ANY, "first", wxPoint(10, 10));
    auto* second = new wxButton(parent, wxID_ANY, "second", wxPoint(10, 60));
    // Events run so the frame is shown and the focus settles before the assertion checks it.
    PumpEvents(300);
    second->SetFocus();
    PumpEvents(200);
    ASSERT_EQ(wxWindow::FindFocus(), second);
    auto* note = new CMLBusyDialog(parent, Narrow("msg.switching"));
    note->Show();
    PumpEvents(200);
    delete note;
    PumpEvents(200);
    EXPECT_EQ(wxWindow::FindFocus(), second) << "the focus went to " << wxWindow::FindFocus()
                                             << ", the first button is " << first;
    parent->Destroy();
    PumpEvents(0);
}

TEST_F(MLBusyDialogTest, WithoutParentNoOtherWindowChanges) {
    auto* other = new CParentFrame;
    const wxCursor before = other->GetCursor();
    // With a null parent only the note gets the hourglass; an unrelated frame keeps its cursor and
    // stays enabled.
    CMLBusyDialog note(nullptr, Narrow("msg.switching"));
    EXPECT_TRUE(note.GetCursor().IsSameAs(*wxHOURGLASS_CURSOR));
    EXPECT_TRUE(other->GetCursor().IsSameAs(before));
    EXPECT_TRUE(other->IsEnabled());
}

TEST_F(MLBusyDialogTest, ShowsOnlyDescriptionZero) {
    CMLBusyDialog silent(nullptr, Narrow("msg.silent"));
    EXPECT_EQ(TextOf(silent), ""); // the record has a label but no description
    // Unlike the multi-language controls, which show a missing key itself, the note stays empty.
    CMLBusyDialog unknown(nullptr, Narrow("msg.unknown"));
    EXPECT_EQ(TextOf(unknown), ""); // not the key
}

TEST_F(MLBusyDialogTest, KeepsItsTextAcrossALanguageChange) {
    CMLBusyDialog note(nullptr, Narrow("msg.switching"));
    note.Show();
    // SwitchTo relabels every live widget, yet the note keeps the first pack's wording.
    SwitchTo(MakePack({{100, "msg.switching", {"Wechsel"}, {"Bitte warten"}}}));
    EXPECT_EQ(TextOf(note), "   Switching, please wait...   ");
}

TEST_F(MLBusyDialogTest, AParentClosedUnderTheNoteTakesItAlong) {
    auto* parent = new CParentFrame;
    // The note counts as one live multi-language object, so the count returns to this value only
    // if deleting the parent took the note along.
    const size_t before = GetLiveMLObjCount();
    new CMLBusyDialog(parent, Narrow("msg.switching"));
    EXPECT_EQ(GetLiveMLObjCount(), before + 1);
    delete parent; // the note goes with it
    EXPECT_EQ(GetLiveMLObjCount(), before);
}

// The note is on the screen as soon as Show returns, before the caller lets any event run:
// that is when its owner starts the long work.
// Also during the program's start, when a switch from the command line runs before any event
// loop does, over a main window that is not shown yet.
TEST_F(MLBusyDialogTest, IsPaintedWhenShowReturns) {
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "in the event loop" : "before any event loop");
        auto* parent = new CParentFrame;
        if (started)
            PumpEvents(300);
        else
            parent->Hide();
        wxEventLoopBase* const loop = wxEventLoopBase::GetActive();
        // With no active loop the call looks like start-up; the saved loop is put back before any
        // ASSERT can leave the pass early.
        if (!started) wxEventLoopBase::SetActive(nullptr);
        auto* note = new CMLBusyDialog(parent, Narrow("msg.switching"));
        const bool shown = note->Show();
        wxWindow* text = note->FindWindow(5105);
        const std::string name = started ? "busy" : "busy-at-start";
        // The shot is taken right after Show, with no events pumped; a missing text window gives
        // an invalid image that the ASSERT below reports.
        const wxImage shot =
            text ? Screenshot(text->GetScreenRect(), ScreenshotFolder() + "/" + name + "-text.png")
                 : wxImage();
        Screenshot(note->GetScreenRect(), ScreenshotFolder() + "/" + name + "-note.png");
        wxEventLoopBase::SetActive(loop);
        EXPECT_TRUE(shown);
        ASSERT_TRUE(shot.IsOk());
        // The top-left pixel serves as background; more than 50 pixels beyond a tolerance of 48
        // count as drawn text.
        const wxColour background(shot.GetRed(0, 0), shot.GetGreen(0, 0), shot.GetBlue(0, 0));
        EXPECT_GT(CountPixelsUnlike(shot, background, 48), 50u) << "no text in the note";
        delete note;
        parent->Destroy();
        PumpEvents(0);
    }
}

} // namespace
