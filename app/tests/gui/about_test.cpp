// The about box and the command-line help box under Xvfb: opened from the main window's menu
// and built directly, their layout and pages in the English pack, the logo in the memory file
// system, the about page's length limit, and the ways each box is closed.
#include "app/tests/gui/frame_fixture.h"

#include "app/aboutdlg.h"

#include "wxml/htmlpage.h"
#include "wxml/memvfs.h"
#include "wxml/mlcontrols.h"

#include <gtest/gtest.h>

#include <wx/statline.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <string>

namespace Dunmere::Testing {
namespace {

constexpr char kLogoLocation[] = "memvfs://about/logo.bmp";
// The logo's shield is filled with this blue; nothing else on the black page is blue.
const wxColour kLogoBlue(0x3C, 0x78, 0xD2);
// What a box that did not end within its time gives back.
constexpr int kStillOpen = 4711;

void Menu(wxFrame& frame, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&frame);
    frame.ProcessWindowEvent(event);
}

std::string PageText(const wxDialog& dialog) {
    auto* pane = dynamic_cast<wxML::CHtmlPane*>(wxWindow::FindWindowById(ID_ABOUT_HTML, &dialog));
    return pane ? Utf8(pane->ToText()) : "<no pane>";
}

size_t PixelsLike(const wxImage& image, const wxColour& colour) {
    return size_t(image.GetWidth()) * size_t(image.GetHeight()) -
           CountPixelsUnlike(image, colour, 24);
}

// Whether the memory file system holds the logo now (a missing file is logged: taken away).
bool LogoStored() {
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile(kLogoLocation));
    TakeLog();
    return file != nullptr;
}

// The box shown for a moment as the user sees it, and what its pane shows then.
wxImage ShownPane(wxDialog& dialog, const std::string& shot) {
    dialog.Show();
    PumpEvents(400);
    const wxImage pane = Screenshot(*wxWindow::FindWindowById(ID_ABOUT_HTML, &dialog),
                                    shot.empty() ? std::string() : ScreenshotFolder() + "/" + shot);
    if (!shot.empty()) Screenshot(dialog, ScreenshotFolder() + "/box-" + shot);
    dialog.Hide();
    return pane;
}

// Runs the box modally for real; action runs once the modal loop is going. A box still open
// after five seconds is ended with kStillOpen.
int RunModal(wxDialog& dialog, std::function<void(wxDialog&)> action) {
    DialogAnswers().Expect([](wxDialog&) { return int(wxID_NONE); });
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (dialog.IsModal()) dialog.EndModal(kStillOpen);
    });
    guard.StartOnce(5000);
    dialog.CallAfter([&] {
        PumpEvents(300);
        action(dialog);
    });
    return dialog.ShowModal();
}

class AboutTest : public FrameTest {
protected:
    ~AboutTest() noexcept override {}
    void SetUp() override {
        FrameTest::SetUp();
        // The program registers the handler at start; the harness does not.
        static bool registered = false;
        if (!registered) wxFileSystem::AddHandler(new wxML::CWxMemVfs);
        registered = true;
    }
};

// --- the about box ----------------------------------------------------------------------------

TEST_F(AboutTest, TheMenuOpensTheAboutBoxModallyAndDestroysItAfterwards) {
    CKovraneFrm& frame = MakeFrame();
    bool asked = false;
    DialogAnswers().Expect([&](wxDialog& dialog) {
        asked = true;
        EXPECT_NE(dynamic_cast<CAboutDlg*>(&dialog), nullptr);
        EXPECT_EQ(dialog.GetId(), ID_ABOUT_DIALOG);
        EXPECT_EQ(Utf8(dialog.GetTitle()), "About...");
        EXPECT_EQ(dialog.GetParent(), &frame);
        EXPECT_TRUE(LogoStored());
        return int(wxID_OK);
    });
    Menu(frame, ID_MENU_ABOUT);
    EXPECT_TRUE(asked);
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
    EXPECT_FALSE(LogoStored());
    EXPECT_EQ(wxWindow::FindWindowById(ID_ABOUT_DIALOG), nullptr);
}

TEST_F(AboutTest, TheAboutBoxHasItsSizeStyleLayoutAndPage) {
    CAboutDlg dialog(nullptr);
    EXPECT_EQ(Utf8(dialog.GetTitle()), "About...");
    EXPECT_EQ(Text(dialog.GetMLKey()), "About");
    EXPECT_EQ(Utf8(dialog.GetName()), "dialog");
    // 400 x 300, and taller when the page needs it.
    EXPECT_EQ(dialog.GetSize().x, 400);
    EXPECT_GE(dialog.GetSize().y, 300);
    EXPECT_TRUE(dialog.HasFlag(wxCAPTION));
    EXPECT_TRUE(dialog.HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(dialog.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(dialog.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));

    wxML::CHtmlPane* pane = dialog.GetHtmlPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->GetId(), ID_ABOUT_HTML);
    EXPECT_EQ(Utf8(pane->GetName()), "htmlWindow");
    EXPECT_TRUE(pane->HasFlag(wxHW_NO_SELECTION));
    EXPECT_TRUE(pane->HasFlag(wxHW_SCROLLBAR_AUTO));
    EXPECT_EQ(pane->GetForegroundColour(), *wxWHITE);
    EXPECT_EQ(pane->GetBackgroundColour(), *wxBLACK);

    const std::string text = PageText(dialog);
    EXPECT_NE(text.find("Kovrane"), std::string::npos) << text;
    EXPECT_NE(text.find("Version: 1.0.13.0802"), std::string::npos) << text;
    EXPECT_NE(text.find("by Ostrevan"), std::string::npos) << text;
}

// The whole page fits in the pane, its last line ("Made in C++20 for Linux") included: the
// pane scrolls nothing.
TEST_F(AboutTest, TheAboutBoxIsTallEnoughForItsPage) {
    CAboutDlg dialog(nullptr);
    dialog.Show();
    PumpEvents(400);
    wxML::CHtmlPane& pane = *dialog.GetHtmlPane();
    Screenshot(dialog, ScreenshotFolder() + "/about-whole.png");
    ASSERT_NE(pane.GetInternalRepresentation(), nullptr);
    EXPECT_LE(pane.GetInternalRepresentation()->GetHeight(), pane.GetClientSize().y);
    EXPECT_LE(pane.GetVirtualSize().y, pane.GetClientSize().y);
    EXPECT_NE(PageText(dialog).find("Made in C++20 for Linux"), std::string::npos);
}

// The box's controls are the main window's children, but not its controls: focused or
// clicked, they leave the main window's quick help as it was.
TEST_F(AboutTest, TheBoxLeavesTheMainWindowsQuickHelpAlone) {
    CKovraneFrm& frame = ShowFrame();
    const std::string before = PaneText(frame);
    CAboutDlg dialog(&frame);
    frame.ShowHelp(wxWindow::FindWindowById(ID_ABOUT_ISEE, &dialog));
    frame.ShowHelp(&dialog);
    EXPECT_EQ(PaneText(frame), before);
}

TEST_F(AboutTest, TheLogoIsShownEachTimeTheBoxOpens) {
    CKovraneFrm& frame = MakeFrame();
    size_t blue[2] = {};
    for (int round = 0; round < 2; ++round) {
        DialogAnswers().Expect([&, round](wxDialog& dialog) {
            const std::string shot = round == 0 ? "about-first.png" : "about-second.png";
            blue[round] = PixelsLike(ShownPane(dialog, shot), kLogoBlue);
            return int(wxID_OK);
        });
        Menu(frame, ID_MENU_ABOUT);
        EXPECT_FALSE(LogoStored()) << "round " << round;
    }
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
    // The shield's blue fills most of its 56 x 86 pixels.
    EXPECT_GT(blue[0], 1500u);
    EXPECT_GT(blue[1], 1500u);
}

TEST_F(AboutTest, APageLongerThanItsLimitLeavesThePaneEmpty) {
    const size_t bare = MakeAboutPage({}, {}, {}, {}, {}).size();
    ASSERT_GT(bare, 0u);
    ASSERT_LT(bare, kAboutPageLimit);
    const std::string version = "1.0.13.0802"; // the host's version code
    struct CASE {
        size_t length; // of the whole page
        bool shown;
    };
    for (const CASE& c : {CASE{kAboutPageLimit, true}, CASE{kAboutPageLimit + 1, false}}) {
        // The product name makes up what the other places leave.
        const std::string product(c.length - bare - version.size() - 3 - 3, 'K');
        EXPECT_EQ(MakeAboutPage(ToWide(Narrow(product)), ToWide(Narrow("V: " + version)), u"P"_wx,
                                u"A"_wx, u"M"_wx)
                      .size(),
                  c.shown ? c.length : 0u)
            << c.length;

        Use(MakePack({{1, "About", {"About..."}},
                      {2, "Kovrane", {product}},
                      {3, "Version: %s", {"V: %s"}},
                      {4, "by Ostrevan", {"A"}},
                      {5, "The Kovrane Project", {"P"}},
                      {6, "Made in C++20 for Linux", {"M"}}}));
        CAboutDlg dialog(nullptr);
        const std::string text = PageText(dialog);
        EXPECT_EQ(!text.empty(), c.shown) << c.length << ": " << text.substr(0, 40);
        if (c.shown) {
            EXPECT_NE(text.find("V: " + version), std::string::npos) << text;
        }
    }
}

// --- the command-line help box ----------------------------------------------------------------

TEST_F(AboutTest, TheMenuOpensTheCommandLineBoxWithThePacksPage) {
    CKovraneFrm& frame = MakeFrame();
    bool asked = false;
    DialogAnswers().Expect([&](wxDialog& dialog) {
        asked = true;
        EXPECT_NE(dynamic_cast<CCliDlg*>(&dialog), nullptr);
        EXPECT_EQ(dialog.GetId(), ID_CLI_DIALOG);
        EXPECT_EQ(dialog.GetParent(), &frame);
        EXPECT_EQ(Utf8(dialog.GetTitle()), "Command Line Parameters");
        EXPECT_EQ(dialog.GetSize(), wxSize(800, 600));
        return int(wxID_OK);
    });
    Menu(frame, ID_MENU_COMMAND_LINE);
    EXPECT_TRUE(asked);
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
    EXPECT_EQ(wxWindow::FindWindowById(ID_CLI_DIALOG), nullptr);
}

TEST_F(AboutTest, TheCommandLineBoxHasItsSizeStyleLayoutAndPage) {
    CCliDlg dialog(nullptr);
    EXPECT_EQ(Utf8(dialog.GetTitle()), "Command Line Parameters");
    EXPECT_EQ(Text(dialog.GetMLKey()), "CLI Parameters");
    EXPECT_EQ(Utf8(dialog.GetName()), "dialog");
    EXPECT_EQ(dialog.GetSize(), wxSize(800, 600));
    EXPECT_EQ(dialog.GetMinSize(), wxSize(500, 350));
    for (long flag : {wxCAPTION, wxSYSTEM_MENU, wxMINIMIZE_BOX, wxMAXIMIZE_BOX, wxCLOSE_BOX})
        EXPECT_TRUE(dialog.HasFlag(flag)) << flag;
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));
    EXPECT_TRUE(dialog.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));

    wxML::CHtmlPane* pane = dialog.GetHtmlPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->GetId(), ID_ABOUT_HTML);
    EXPECT_EQ(Utf8(pane->GetName()), "htmlWindow");
    EXPECT_FALSE(pane->HasFlag(wxHW_NO_SELECTION));

    const std::string text = PageText(dialog);
    EXPECT_NE(text.find("Command Line Parameters"), std::string::npos) << text;
    EXPECT_NE(text.find("kovrane [switches]"), std::string::npos) << text;

    dialog.Show();
    PumpEvents(400);
    Screenshot(dialog, ScreenshotFolder() + "/cli-box.png");
    dialog.SetSize(300, 200);
    PumpEvents(200);
    EXPECT_GE(dialog.GetSize().x, 500);
    EXPECT_GE(dialog.GetSize().y, 350);
    dialog.Hide();
}

TEST_F(AboutTest, APackWithoutTheCommandLinePageGivesAnEmptyBox) {
    Use(MakePack({{1, "CLI Parameters", {"Command Line Parameters"}}}));
    CCliDlg dialog(nullptr);
    EXPECT_EQ(PageText(dialog), "");
}

// --- both boxes -------------------------------------------------------------------------------

struct BOX {
    const char* name;
    std::function<wxDialog*()> make;
};

const BOX kBoxes[] = {
    {"about", [] { return new CAboutDlg(nullptr); }},
    {"command line", [] { return new CCliDlg(nullptr); }},
};

TEST_F(AboutTest, BothBoxesEndWithTheirISeeButton) {
    for (const BOX& box : kBoxes) {
        std::unique_ptr<wxDialog> dialog(box.make());
        auto* button =
            dynamic_cast<wxML::CMLButton*>(wxWindow::FindWindowById(ID_ABOUT_ISEE, dialog.get()));
        ASSERT_NE(button, nullptr) << box.name;
        EXPECT_EQ(Utf8(button->GetLabel()), "&I See") << box.name;
        EXPECT_EQ(Utf8(button->GetToolTipText()), "Close the Dialog.") << box.name;
        EXPECT_EQ(Utf8(button->GetName()), "button") << box.name;
        EXPECT_EQ(dialog->GetDefaultItem(), button) << box.name;
        auto* line =
            dynamic_cast<wxStaticLine*>(wxWindow::FindWindowById(ID_ABOUT_LINE, dialog.get()));
        ASSERT_NE(line, nullptr) << box.name;
        EXPECT_EQ(Utf8(line->GetName()), "staticLine") << box.name;
        EXPECT_FALSE(line->IsVertical()) << box.name;

        // Modal: a real click ends it with OK.
        const int code = RunModal(*dialog, [button](wxDialog&) { ClickCentre(*button); });
        EXPECT_EQ(code, wxID_OK) << box.name;

        // Modeless: hidden, with OK as its return code.
        dialog->SetReturnCode(0);
        dialog->Show();
        PumpEvents(300);
        ClickCentre(*button);
        EXPECT_FALSE(dialog->IsShown()) << box.name;
        EXPECT_EQ(dialog->GetReturnCode(), wxID_OK) << box.name;
    }
}

TEST_F(AboutTest, EscapeAndTheCloseBoxEndEitherBox) {
    struct WAY {
        const char* name;
        std::function<void(wxDialog&)> close;
    };
    const WAY ways[] = {
        {"escape",
         [](wxDialog& dialog) {
             // The key goes through the X server to the box the pointer clicked into.
             ClickCentre(*wxWindow::FindWindowById(ID_ABOUT_HTML, &dialog));
             wxUIActionSimulator().Char(WXK_ESCAPE);
             PumpEvents(200);
         }},
        // What the toolkit does when the window manager's close box is pressed.
        {"close box", [](wxDialog& dialog) { dialog.Close(); }},
    };
    for (const BOX& box : kBoxes)
        for (const WAY& way : ways) {
            std::unique_ptr<wxDialog> dialog(box.make());
            // As "&I See" does: ended with OK.
            EXPECT_EQ(RunModal(*dialog, way.close), wxID_OK) << box.name << ", " << way.name;
            EXPECT_FALSE(dialog->IsShown()) << box.name << ", " << way.name;
        }
}

TEST_F(AboutTest, TheLogoLeavesTheMemoryFileSystemWithTheAboutBox) {
    auto dialog = std::make_unique<CAboutDlg>(nullptr);
    ASSERT_TRUE(LogoStored());
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile(kLogoLocation));
    ASSERT_NE(file, nullptr);
    wxImage logo(*file->GetStream(), wxBITMAP_TYPE_BMP);
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(logo.GetSize(), wxSize(56, 86));
    EXPECT_EQ(wxColour(logo.GetRed(10, 40), logo.GetGreen(10, 40), logo.GetBlue(10, 40)),
              kLogoBlue);
    dialog.reset();
    EXPECT_FALSE(LogoStored());
}

} // namespace
} // namespace Dunmere::Testing
