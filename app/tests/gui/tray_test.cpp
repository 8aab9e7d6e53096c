// The main window's tray icon, its hiding and coming back, the two context menus, and the
// switch through the window with its boxes answered.
#include "app/tests/gui/frame_fixture.h"

#include "app/kovraneframe.h"
#include "app/switchui.h"
#include "app/systray.h"

#include "wxml/mlbusydlg.h"
#include "wxml/mlcontrols.h"
#include "wxml/mlmenu.h"

#include "system/process.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Dunmere::Testing {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
    return ReadFile(path);
}

// The items of a menu: id and label, a separator as {wxID_SEPARATOR, ""}.
std::vector<std::pair<int, std::string>> Items(const wxMenu& menu) {
    std::vector<std::pair<int, std::string>> items;
    for (const wxMenuItem* item : menu.GetMenuItems())
        items.emplace_back(item->GetId(),
                           item->IsSeparator() ? std::string() : Utf8(item->GetItemLabel()));
    return items;
}

// A shown note over the window: the busy note of a switch.
bool BusyNoteShown() {
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<wxML::CMLBusyDialog*>(window) && window->IsShown()) return true;
    return false;
}

// The main window as the application's top window, which the tray's handlers look for.
class TrayFrameTest : public FrameTest {
protected:
    ~TrayFrameTest() noexcept override {}
    CKovraneFrm& TopFrame() {
        CKovraneFrm& frame = ShowFrame();
        wxTheApp->SetTopWindow(&frame);
        return frame;
    }
    static void Send(wxEvtHandler& handler, wxEventType type) {
        wxTaskBarIconEvent event(type, nullptr);
        handler.SafelyProcessEvent(event);
    }
    static void Menu(wxEvtHandler& handler, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        handler.SafelyProcessEvent(event);
    }
};

// --- the tray menu and the left click -----------------------------------------------------------

TEST_F(TrayFrameTest, TheTrayMenuOffersHideOrShowNeverBoth) {
    EXPECT_EQ(Items(*MakeTrayMenu(true)),
              (std::vector<std::pair<int, std::string>>{{ID_TRAY_HIDE, "Hide Main Window"},
                                                        {wxID_SEPARATOR, ""},
                                                        {ID_TRAY_EXIT, "Exit Kovrane"}}));
    EXPECT_EQ(Items(*MakeTrayMenu(false)),
              (std::vector<std::pair<int, std::string>>{{ID_TRAY_SHOW, "Show Main Window"},
                                                        {wxID_SEPARATOR, ""},
                                                        {ID_TRAY_EXIT, "Exit Kovrane"}}));
}

TEST_F(TrayFrameTest, ALeftClickTogglesAndTheMenuCommandsHideShowAndExit) {
    CKovraneFrm& frame = TopFrame();
    CSysTray& tray = frame.GetTray();
    Send(tray, wxEVT_TASKBAR_LEFT_DOWN);
    EXPECT_FALSE(frame.IsShown());
    Send(tray, wxEVT_TASKBAR_LEFT_DOWN);
    EXPECT_TRUE(frame.IsShown());

    Menu(tray, ID_TRAY_HIDE);
    EXPECT_FALSE(frame.IsShown());
    Menu(tray, ID_TRAY_SHOW);
    EXPECT_TRUE(frame.IsShown());
    Menu(tray, ID_TRAY_HIDE);
    // Leaving from the tray while hidden closes the window normally: "Position" is saved.
    Menu(tray, ID_TRAY_EXIT);
    _frame = nullptr; // the toolkit destroys it
    PumpEvents(0);
    EXPECT_NE(Setting(u"Position"), "");
}

TEST_F(TrayFrameTest, WithoutTheMainWindowOnTopTheTrayDoesNothing) {
    CKovraneFrm& frame = ShowFrame();
    wxFrame* other = new wxFrame(nullptr, wxID_ANY, "other");
    wxTheApp->SetTopWindow(other);
    EXPECT_EQ(FindMainWindow(), nullptr);
    Send(frame.GetTray(), wxEVT_TASKBAR_LEFT_DOWN);
    Menu(frame.GetTray(), ID_TRAY_HIDE);
    EXPECT_TRUE(frame.IsShown());
    other->Destroy();
}

TEST_F(TrayFrameTest, HiddenComesBackShownAndMinimisedRestored) {
    CKovraneFrm& frame = TopFrame();
    frame.HideToTray();
    EXPECT_FALSE(frame.IsShown());
    frame.ShowMainWindow();
    EXPECT_TRUE(frame.IsShown());
    frame.Iconize(true);
    PumpEvents(200);
    frame.ShowMainWindow();
    PumpEvents(200);
    EXPECT_TRUE(frame.IsShown());
    EXPECT_FALSE(frame.IsIconized());
}

// The list takes the keyboard focus whenever the window comes back (and from a Tab, or the
// licence after a change of language): a focus selects nothing, so that the switch still asks
// for a release, and the quick help tells what the list is for.
TEST_F(TrayFrameTest, TheListTakesTheFocusButOnlyThePlayerSelects) {
    CKovraneFrm& frame = TopFrame();
    wxListBox& list = *frame.GetReleaseList();
    int selections = 0;
    list.Bind(wxEVT_LISTBOX, [&](wxCommandEvent& event) {
        ++selections;
        event.Skip();
    });
    ClickCentre(Find<wxWindow>(ID_PATH_FIELD));
    list.SetFocus();
    PumpEvents(300);
    EXPECT_EQ(list.GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(PaneText(frame), "Select a version to switch to");

    frame.HideToTray();
    PumpEvents(300);
    frame.ShowMainWindow();
    PumpEvents(500);
    frame.Iconize(true);
    PumpEvents(500);
    frame.ShowMainWindow();
    PumpEvents(500);
    EXPECT_EQ(list.GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(PaneText(frame), "Select a version to switch to");

    // The focus moved by the keyboard, from the path field back to the list.
    Find<wxWindow>(ID_PATH_FIELD).SetFocus();
    PumpEvents(200);
    wxUIActionSimulator keys;
    keys.Char(WXK_TAB, wxMOD_SHIFT);
    PumpEvents(300);
    EXPECT_EQ(list.GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(selections, 0);
    DialogAnswers().Expect("Select Version", wxID_OK);
    EXPECT_FALSE(frame.Switch(false));

    // The program's selection stays what it is when the focus comes.
    ASSERT_TRUE(frame.SelectVersion("1.15"));
    Find<wxWindow>(ID_SWITCH).SetFocus();
    PumpEvents(200);
    list.SetFocus();
    PumpEvents(200);
    EXPECT_EQ(frame.GetSelectedRelease(), "1.15");
    EXPECT_EQ(selections, 0);
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
}

// --- the release list's menu ------------------------------------------------------------------

TEST_F(TrayFrameTest, TheListMenuComesOnlyWithASelection) {
    CKovraneFrm& frame = TopFrame();
    EXPECT_EQ(MakeVersionMenu(frame), nullptr);
    // A right click over the empty selection pops nothing up (a pop-up would hang the test).
    wxMouseEvent rightUp(wxEVT_RIGHT_UP);
    rightUp.SetEventObject(frame.GetReleaseList());
    frame.GetReleaseList()->GetEventHandler()->SafelyProcessEvent(rightUp);

    ASSERT_TRUE(frame.SelectVersion("1.15"));
    std::unique_ptr<wxML::CMLMenu> menu = MakeVersionMenu(frame);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(*menu),
              (std::vector<std::pair<int, std::string>>{
                  {ID_LIST_SWITCH, "&Switch"}, {ID_LIST_SWITCH_AND_RUN, "Switch and &Run"}}));
    EXPECT_EQ(frame.GetSelectedRelease(), "1.15");
}

// A real right click on a row: the toolkit's list would select the row before the menu opens.
// With nothing selected nothing opens; a menu that opens all the same is closed by Escape, so
// that the test fails instead of waiting.
TEST_F(TrayFrameTest, ARightClickOnARowSelectsNothingAndOpensNoMenu) {
    CKovraneFrm& frame = TopFrame();
    wxListBox& list = *frame.GetReleaseList();
    ASSERT_EQ(list.GetSelection(), wxNOT_FOUND);
    wxUIActionSimulator mouse;
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { mouse.Char(WXK_ESCAPE); });
    closer.StartOnce(1500);
    mouse.MouseMove(list.ClientToScreen(wxPoint(20, 8)));
    PumpEvents(200);
    mouse.MouseClick(wxMOUSE_BTN_RIGHT);
    PumpEvents(500);
    EXPECT_EQ(list.GetSelection(), wxNOT_FOUND);
    // A left click still selects.
    mouse.MouseClick(wxMOUSE_BTN_LEFT);
    PumpEvents(300);
    EXPECT_EQ(frame.GetSelectedRelease(), "1.08b");
    EXPECT_EQ(PaneText(frame).rfind("StarCraft version 1.08b", 0), 0u) << PaneText(frame);
}

// --- the switch through the window ------------------------------------------------------------

class SwitchFrameTest : public TrayFrameTest {
protected:
    ~SwitchFrameTest() noexcept override {}
    void TearDown() override {
        if (_editor) {
            try {
                _editor->Terminate(0);
                _editor->Wait();
            } catch (const procExp&) {
                // ended by the switch
            }
        }
        TrayFrameTest::TearDown();
    }
    std::optional<CProcess> _editor;
};

// A switch that is over before kBusyNoteDelay shows no busy note; one that goes on past it, or
// waits for another program's switch of the folder, shows it, and the note goes with the
// switch.
TEST_F(SwitchFrameTest, TheBusyNoteComesOnlyForASwitchThatLasts) {
    CKovraneFrm& frame = TopFrame();
    CBoxSwitchUI quick(&frame);
    quick.ShowBusy();
    quick.StillBusy(false);
    EXPECT_FALSE(BusyNoteShown()) << "a switch only begun";
    quick.HideBusy();
    EXPECT_FALSE(BusyNoteShown());

    CBoxSwitchUI lasting(&frame);
    lasting.ShowBusy();
    const auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since <= CBoxSwitchUI::kBusyNoteDelay)
        wxMilliSleep(10);
    lasting.StillBusy(false);
    EXPECT_TRUE(BusyNoteShown()) << "a switch that has lasted";
    lasting.HideBusy();
    EXPECT_FALSE(BusyNoteShown());

    CBoxSwitchUI waiting(nullptr);
    waiting.ShowBusy();
    waiting.StillBusy(true);
    EXPECT_TRUE(BusyNoteShown()) << "a switch about to wait";
    waiting.HideBusy();
    EXPECT_FALSE(BusyNoteShown());
}

TEST_F(SwitchFrameTest, TheSwitchAsksThroughTheWindowsBoxesAndShowsTheRelease) {
    const fs::path game = GameFolder("game", "1.09");
    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    ASSERT_EQ(frame.GetShownRelease(), "1.09");

    DialogAnswers().Expect("Select Version", wxID_OK);
    EXPECT_FALSE(frame.Switch(false));

    // A running map editor: No leaves everything, Yes ends it and switches.
    fs::copy_file("/bin/sleep", game / "staredit.exe");
    _editor.emplace();
    _editor->Create(u"\""_wx + WPath(game / "staredit.exe") + u"\" 1000"_wx, {}, {},
                    kNoPriorityClass, false, false);
    ASSERT_TRUE(frame.SelectVersion("1.16.1"));
    bool busyWhileAsked = false;
    DialogAnswers().Expect([&](wxDialog& box) {
        EXPECT_EQ(Utf8(box.GetTitle()), "Game is Running");
        busyWhileAsked = BusyNoteShown();
        return wxID_NO;
    });
    EXPECT_FALSE(frame.Switch(false));
    EXPECT_TRUE(busyWhileAsked);
    EXPECT_FALSE(BusyNoteShown());
    EXPECT_EQ(frame.GetShownRelease(), "1.09");
    EXPECT_FALSE(_editor->Wait(0));
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram("1.09")));

    DialogAnswers().Expect("Game is Running", wxID_YES);
    EXPECT_TRUE(frame.Switch(false));
    EXPECT_TRUE(_editor->Wait(0));
    EXPECT_EQ(frame.GetShownRelease(), "1.16.1");
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram("1.16.1")));
    EXPECT_FALSE(BusyNoteShown());
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
}

// The busy note and the focus that comes back after it are no controls of the window: the
// pane keeps what it showed, the clicked button's help or, after a switch from the command
// line, the licence.
TEST_F(SwitchFrameTest, TheQuickHelpStaysThroughASwitch) {
    const fs::path game = GameFolder("game", "1.09");
    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    ASSERT_TRUE(frame.SelectVersion("1.15"));
    ClickCentre(Find<wxWindow>(ID_SWITCH));
    PumpEvents(300);
    EXPECT_EQ(frame.GetShownRelease(), "1.15");
    EXPECT_EQ(PaneText(frame), "Switch StarCraft to the Selected Version");

    frame.Destroy();
    PumpEvents(0);
    CKovraneFrm& hidden = MakeFrame();
    wxTheApp->SetTopWindow(&hidden);
    hidden.DetectVersion(ToWxString(WPath(game)));
    ASSERT_TRUE(hidden.SelectVersion("1.16.1"));
    ASSERT_TRUE(hidden.Switch(true));
    hidden.ShowMainWindow();
    PumpEvents(300);
    EXPECT_NE(PaneText(hidden).find("Kovrane License"), std::string::npos) << PaneText(hidden);
}

TEST_F(SwitchFrameTest, SwitchAndRunStartsTheGameAndHidesTheWindow) {
    const fs::path game = _dir / "game";
    fs::create_directories(game);
    WriteFile(game / "starcraft.exe", "MZ a Windows game");
    const fs::path record = _dir / "started";
    fs::create_directories(_dir / "bin");
    WriteFile(_dir / "bin" / "wine", "#!/bin/sh\npwd > '" + record.string() + "'\n");
    fs::permissions(_dir / "bin" / "wine", fs::perms::owner_all);
    CEnvVar path("PATH", (_dir / "bin").string());
    CEnvVar noWine("WINE", nullptr);

    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    ASSERT_TRUE(frame.SelectVersion("1.16.1"));
    frame.SetShownRelease("1.16.1"); // already installed: nothing is written
    wxCommandEvent click(wxEVT_BUTTON, ID_SWITCH_AND_RUN);
    frame.ProcessWindowEvent(click);
    EXPECT_FALSE(frame.IsShown());
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        PumpEvents(10);
    EXPECT_EQ(FileText(record), game.string() + "\n");
    EXPECT_EQ(FileText(game / "starcraft.exe"), "MZ a Windows game");
}

// --- the icon in a real tray ------------------------------------------------------------------

// A tray host (trayer) docked in the bottom left corner, 64 x 32 pixels, for this suite.
class TrayHostTest : public TrayFrameTest {
protected:
    ~TrayHostTest() noexcept override {}
    static void SetUpTestSuite() {
        ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "a tray host is already running";
        _host.emplace();
        _host->Create(u"trayer --edge bottom --align left --widthtype pixel --width 64 "
                      u"--heighttype pixel --height 32"_wx,
                      {}, {}, kNoPriorityClass, false, false);
        for (int i = 0; i < 100 && !wxTaskBarIcon::IsAvailable(); ++i)
            PumpEvents(50);
    }
    static void TearDownTestSuite() {
        if (_host) {
            _host->Terminate(0);
            _host->Wait(10000);
        }
        _host.reset();
    }
    static wxRect TrayRect() { return wxRect(0, wxGetDisplaySize().GetHeight() - 32, 64, 32); }

private:
    static inline std::optional<CProcess> _host;
};

TEST_F(TrayHostTest, TheWindowsIconSitsInTheTrayAndALeftClickToggles) {
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "trayer did not start";
    const wxImage empty = Screenshot(TrayRect());
    CKovraneFrm& frame = TopFrame();
    PumpEvents(500);
    EXPECT_TRUE(frame.GetTray().IsIconInstalled());
    EXPECT_EQ(frame.GetTray().GetMLId(), GetLangPack()->GainRecordId("Kovrane"_sx, false));
    const wxImage shown = Screenshot(TrayRect());
    EXPECT_GT(CountPixelsDiffering(shown, empty, 16), 40u) << "no icon in the tray";

    const wxIconBundle icons = frame.GetIcons();
    EXPECT_TRUE(icons.GetIcon(wxSize(16, 16), wxIconBundle::FALLBACK_NONE).IsOk());
    EXPECT_TRUE(icons.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NONE).IsOk());

    // A real left click on the icon hides the window; a second brings it back.
    wxUIActionSimulator mouse;
    const wxPoint onIcon = TrayRect().GetPosition() + wxPoint(8, 16);
    mouse.MouseMove(onIcon);
    PumpEvents(200);
    mouse.MouseClick();
    PumpEvents(500);
    EXPECT_FALSE(frame.IsShown());
    mouse.MouseClick();
    PumpEvents(500);
    EXPECT_TRUE(frame.IsShown());

    // Closed, the window takes its icon out of the tray.
    frame.Destroy();
    _frame = nullptr;
    PumpEvents(500);
    EXPECT_EQ(CountPixelsDiffering(Screenshot(TrayRect()), empty, 16), 0u);
}

} // namespace
} // namespace Dunmere::Testing
