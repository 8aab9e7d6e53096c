// The program's other windows in each Chinese pack of the demo volume: the about and
// command-line boxes, the tray and list menus, the busy note, the message boxes and the
// change-folder dialog take their texts from the pack, fit them, and are kept as screenshots.
#include "app/tests/gui/frame_fixture.h"

#include "app/aboutdlg.h"
#include "app/kovraneframe.h"
#include "app/systray.h"

#include "wxml/htmlpage.h"
#include "wxml/memvfs.h"
#include "wxml/mlbusydlg.h"
#include "wxml/mlcontrols.h"
#include "wxml/mlmenu.h"
#include "wxml/mlwindows.h"

#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/html/htmlcell.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Dunmere::Testing {
namespace {

// Looks up the HTML pane by ID_ABOUT_HTML among the dialog's children and returns its plain text
// as UTF-8. Both the about box and the command-line box use it. A dialog without that pane yields
// "<no pane>", so the find() checks on the page fail with a message instead of dereferencing null.
std::string PageText(const wxDialog& dialog) {
    auto* pane = dynamic_cast<wxML::CHtmlPane*>(wxWindow::FindWindowById(ID_ABOUT_HTML, &dialog));
    return pane ? Utf8(pane->ToText()) : "<no pane>";
}

// Turns a menu into its item labels in order, with "-" for each separator, so a whole menu can be
// compared against one expected vector.
std::vector<std::string> Labels(const wxMenu& menu) {
    std::vector<std::string> labels;
    for (const wxMenuItem* item : menu.GetMenuItems())
        labels.push_back(item->IsSeparator() ? "-" : Utf8(item->GetItemLabel()));
    return labels;
}

// Fails when the control's best width is larger than the width it was given, which means the
// translated text is clipped. Only width is checked. The label is printed with the failure.
void ExpectFits(wxWindow& control) {
    EXPECT_LE(control.GetBestSize().x, control.GetSize().x) << Utf8(control.GetLabel());
}

class PackWindowsTest : public FrameTest, public ::testing::WithParamInterface<const char*> {
protected:
    ~PackWindowsTest() noexcept override {}
    void SetUp() override {
        FrameTest::SetUp();
        // SetUp runs once per test, so the static flag keeps the memory file system handler from
        // being added more than once in the process.
        static bool registered = false; // the program registers it at start
        if (!registered) wxFileSystem::AddHandler(new wxML::CWxMemVfs);
        registered = true;
        wstringEx file;
        file.AppendNarrow(std::string(GetParam()));
        // The pack named by the test parameter must load from the demo volume's lpk folder; the
        // ASSERT stops the test here if it does not.
        ASSERT_TRUE(LoadLangPackFromVolume(*DemoVolume()->OpenDir(u"lpk"_wx), file));
    }
    // chinese_simplified.png and the like, beside the other screenshots.
    std::string Shot(const std::string& window) {
        const std::string pack = GetParam();
        return ScreenshotFolder() + "/" + window + "-" + pack.substr(0, pack.find('.')) + ".png";
    }
    void ShowAndShoot(wxWindow& window, const std::string& name) {
        // Events are pumped between Show and the capture so the window is laid out and painted
        // before it is shot.
        window.Show();
        PumpEvents(400);
        Screenshot(window, Shot(name));
    }

    // Expected strings are read from the same pack file through CPackTexts, independently of what
    // the program loaded in SetUp.
    CPackTexts _pack{GetParam()};
};

TEST_P(PackWindowsTest, TheAboutAndCommandLineBoxes) {
    {
        // The block scope destroys the about box before the command-line box is built.
        CAboutDlg about(nullptr);
        EXPECT_EQ(Utf8(about.GetTitle()), _pack.Label("About"));
        wxWindow& button = *wxWindow::FindWindowById(ID_ABOUT_ISEE, &about);
        EXPECT_EQ(Utf8(button.GetLabel()), _pack.Label("&I See"));
        EXPECT_EQ(Utf8(button.GetToolTipText()), _pack.Desc("&I See"));
        const std::string page = PageText(about);
        for (const char* key :
             {"Kovrane", "by Ostrevan", "The Kovrane Project", "Made in C++20 for Linux"})
            EXPECT_NE(page.find(_pack.Label(key)), std::string::npos) << key << ": " << page;
        // The version line with the pack's own colon, and no English line left.
        std::string versionLine = _pack.Label("Version: %s");
        // The placeholder is filled with the version string the page is expected to show.
        versionLine.replace(versionLine.find("%s"), 2, "1.0.13.0802");
        EXPECT_NE(page.find(versionLine), std::string::npos) << page;
        // ": " is the ASCII colon and space, so a version line written with the pack's own colon
        // passes this check.
        for (const char* english : {"Version", ": ", "Project", "Made in"})
            EXPECT_EQ(page.find(english), std::string::npos) << english << ": " << page;
        ShowAndShoot(about, "about-box");
        ExpectFits(button);
        about.Hide();
    }
    CCliDlg cli(nullptr);
    EXPECT_EQ(Utf8(cli.GetTitle()), _pack.Label("CLI Parameters"));
    EXPECT_EQ(Utf8(wxWindow::FindWindowById(ID_ABOUT_ISEE, &cli)->GetLabel()),
              _pack.Label("&I See"));
    const std::string page = PageText(cli);
    // The English heading must be gone, while the switches below stay literal because they are
    // typed as shown.
    EXPECT_EQ(page.find("Command Line"), std::string::npos) << page;
    for (const char* shown : {"kovrane /q /x /snr /v:1.15", "/lpk", "/p:"})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    ShowAndShoot(cli, "cli-box");
    cli.Hide();
}

// The quick help shows Latin text a size smaller; CJK characters keep the pane's own size,
// small ones blur.
TEST_P(PackWindowsTest, TheQuickHelpDrawsCjkAtThePanesSize) {
    CKovraneFrm& frame = ShowFrame();
    // Shows the text in the help pane and walks its cell tree depth-first with an explicit stack.
    // Each popped cell is followed along its siblings, and any first child is pushed. The lambda
    // returns the height of the tallest word cell, or 0 if there are none.
    auto tallestWord = [&](const std::string& text) {
        frame.ShowHtmlText(wxString::FromUTF8(text));
        int tallest = 0;
        std::vector<const wxHtmlCell*> cells{frame.GetHelpPane()->GetInternalRepresentation()};
        while (!cells.empty()) {
            const wxHtmlCell* cell = cells.back();
            cells.pop_back();
            for (; cell; cell = cell->GetNext()) {
                if (dynamic_cast<const wxHtmlWordCell*>(cell))
                    tallest = std::max(tallest, cell->GetHeight());
                if (cell->GetFirstChild()) cells.push_back(cell->GetFirstChild());
            }
        }
        return tallest;
    };
    const int charHeight = frame.GetHelpPane()->GetCharHeight();
    // The translated help must reach the pane's character height; the Latin sentence on the next
    // line must stay below it.
    EXPECT_GE(tallestWord(_pack.Help("Switch and &Run")), charHeight);
    EXPECT_LT(tallestWord("Switch to the selected version"), charHeight);
}

TEST_P(PackWindowsTest, TheTrayAndListMenus) {
    // The tray menu's first item follows the flag: true gives "Hide Main Window", false gives
    // "Show Main Window".
    EXPECT_EQ(Labels(*MakeTrayMenu(true)),
              (std::vector<std::string>{_pack.Label("Hide Main Window"), "-",
                                        _pack.Label("Exit Kovrane")}));
    EXPECT_EQ(Labels(*MakeTrayMenu(false)),
              (std::vector<std::string>{_pack.Label("Show Main Window"), "-",
                                        _pack.Label("Exit Kovrane")}));
    CKovraneFrm& frame = MakeFrame();
    // The version menu is built for the selected release, so the selection is asserted first.
    ASSERT_TRUE(frame.SelectVersion("1.15"));
    EXPECT_EQ(Labels(*MakeVersionMenu(frame)),
              (std::vector<std::string>{_pack.Label("&Switch"), _pack.Label("Switch and &Run")}));
}

TEST_P(PackWindowsTest, TheBusyNoteAndTheMessageBoxes) {
    CKovraneFrm& frame = ShowFrame();
    {
        // Scoped so the busy note is gone before the message boxes open.
        wxML::CMLBusyDialog note(&frame, "msg.switching"_sx);
        auto* text = dynamic_cast<wxStaticText*>(note.FindWindow(ID_STATIC_TEXT));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(Utf8(text->GetLabel()), _pack.Desc("msg.switching"));
        ShowAndShoot(note, "busy-note");
        ExpectFits(*text);
    }
    // The boxes the switch shows, answered as they come: caption and message from the pack.
    for (const char* key : {"msg.invsel", "msg.invpath", "msg.invver", "msg.procrunning",
                            "msg.termproc"}) {
        SCOPED_TRACE(key);
        bool asked = false;
        // The handler answers the next dialog with wxID_OK after checking its caption and message.
        // The asked flag proves ShowModal actually reached it.
        DialogAnswers().Expect([&](wxDialog& dialog) {
            asked = true;
            auto& box = dynamic_cast<wxMessageDialog&>(dialog);
            EXPECT_EQ(Utf8(box.GetTitle()), _pack.Label(key));
            EXPECT_EQ(Utf8(box.GetMessage()), _pack.Desc(key));
            return int(wxID_OK);
        });
        // The key is passed as the message. The expectation above shows that the box looks up both
        // its caption and its text in the pack.
        wxML::CMLMessageDialog box(&frame, Narrow(key), wxOK | wxICON_ERROR | wxCENTRE);
        box.ShowModal();
        EXPECT_TRUE(asked);
    }
    // The switch itself asks with the first of them when nothing is selected.
    frame.GetReleaseList()->SetSelection(wxNOT_FOUND);
    // With no selection, Switch returns false after showing the invsel box. TakeUnanswered() being
    // 0 shows that this expected box was used up.
    DialogAnswers().Expect(_pack.Label("msg.invsel"), wxID_OK);
    EXPECT_FALSE(frame.Switch(false));
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
}

TEST_P(PackWindowsTest, TheChangeFolderDialog) {
    CKovraneFrm& frame = ShowFrame();
    bool asked = false;
    DialogAnswers().Expect([&](wxDialog& dialog) {
        asked = true;
        auto& file = dynamic_cast<wxFileDialog&>(dialog);
        EXPECT_EQ(Utf8(file.GetMessage()), _pack.Desc("msg.changedir"));
        EXPECT_EQ(Utf8(file.GetTitle()), _pack.Label("msg.changedir"));
        // The wildcard is not translated, so it is compared against the literal text.
        EXPECT_EQ(Utf8(file.GetWildcard()), "StarCraft|starcraft.exe");
        // The native dialog is a window of its own, not the toolkit's: the whole screen.
        file.Show();
        PumpEvents(500);
        // The whole client display area is captured rather than the dialog.
        Screenshot(wxGetClientDisplayRect(), Shot("change-folder"));
        file.Hide();
        // Cancel leaves the game folder unchanged.
        return int(wxID_CANCEL);
    });
    // Sends the change-path menu command through the frame's own event handling, as if the item
    // had been chosen.
    wxCommandEvent event(wxEVT_MENU, ID_MENU_CHANGE_PATH);
    frame.ProcessWindowEvent(event);
    EXPECT_TRUE(asked);
}

INSTANTIATE_TEST_SUITE_P(Chinese, PackWindowsTest,
                         ::testing::Values("chinese_simplified.lpk", "chinese_traditional.lpk"),
                         [](const auto& info) {
                             const std::string pack = info.param;
                             // The test names get the pack name without its extension, for example
                             // "chinese_traditional", since gtest allows only letters, digits and
                             // underscores in them.
                             return pack.substr(0, pack.find('.'));
                         });

} // namespace
} // namespace Dunmere::Testing
