/*
 * Checks the harness itself: queued answers end dialogs in order, an unexpected dialog fails the
 * test and is cancelled, a toolkit assertion becomes a failure, and a shown window really reaches
 * the screen.
 */
#include "wxml/tests/gui/gui_harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

using namespace Dunmere::Testing;

namespace {

TEST(GuiHarness, ExpectedDialogsAreAnsweredInOrder) {
    DialogAnswers().Expect("first", wxID_YES);
    DialogAnswers().Expect("second", wxID_NO);
    wxMessageDialog first(nullptr, "a", "first", wxYES_NO);
    wxMessageDialog second(nullptr, "b", "second", wxYES_NO);
    EXPECT_EQ(first.ShowModal(), wxID_YES);
    EXPECT_EQ(second.ShowModal(), wxID_NO);
    EXPECT_EQ(DialogAnswers().Answered(), (std::vector<std::string>{"first", "second"}));
}

TEST(GuiHarness, AnUnexpectedDialogFailsTheTestAndIsCancelled) {
    wxMessageDialog box(nullptr, "text", "surprise", wxOK | wxCANCEL);
    int code = 0;
    // EXPECT_NONFATAL_FAILURE requires the statement to add exactly one non-fatal failure whose
    // message contains the text, and keeps that failure from failing this test.
    EXPECT_NONFATAL_FAILURE(code = box.ShowModal(), "unexpected modal dialog \"surprise\"");
    EXPECT_EQ(code, wxID_CANCEL);
}

TEST(GuiHarness, AToolkitAssertionFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("broken"), "broken");
}

TEST(GuiHarness, AShownWindowIsOnTheScreen) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "harness", wxPoint(0, 0), wxSize(240, 120));
    frame->SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxButton(frame, wxID_ANY, "Press"), 0, wxALL, 20);
    frame->SetSizer(sizer);
    frame->Show();
    // 300 ms gives the frame time to be mapped, laid out and painted before the screen is
    // captured.
    PumpEvents(300);
    wxImage shot = Screenshot(*frame, ScreenshotFolder() + "/harness.png");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), frame->GetScreenRect().GetSize());
    // The white frame is painted, and the button and its text stand out from it.
    size_t unlike = CountPixelsUnlike(shot, *wxWHITE);
    // More than 200 unlike pixels shows the button and its text were drawn; fewer than half of the
    // shot shows the white background was painted too.
    EXPECT_GT(unlike, 200u);
    EXPECT_LT(unlike, size_t(shot.GetWidth() * shot.GetHeight() / 2));
}

} // namespace
