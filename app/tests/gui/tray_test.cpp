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

#include "platform/tests/process_helpers.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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

    // The run beside openbox says so: only a window manager minimises a window.
    static bool UnderWindowManager() { return wxGetenv("KOVRANE_TEST_WM") != nullptr; }
    // A minimise as the player makes it: the window manager's, or without one the event the
    // toolkit would send for it.
    static void Minimise(CKovraneFrm& frame) {
        if (UnderWindowManager()) {
            frame.Iconize(true);
            WaitIconized(frame);
            PumpEvents(300);
            return;
        }
        wxIconizeEvent minimise(frame.GetId(), true);
        frame.ProcessWindowEvent(minimise);
    }
    static bool WaitIconized(CKovraneFrm& frame) {
        for (int i = 0; i < 100 && !frame.IsIconized(); ++i)
            PumpEvents(20);
        return frame.IsIconized();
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

// Without a tray host a minimise stays a minimise, and so does the tray's hiding (Switch and
// Run's, a start's with "snr"): the window stays in the task bar, where the player finds it.
TEST_F(TrayFrameTest, WithoutATrayTheWindowIsMinimisedNeverHidden) {
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "a tray host is running";
    CKovraneFrm& frame = TopFrame();
    EXPECT_FALSE(frame.GetTray().IsShownInTray());
    Minimise(frame);
    EXPECT_TRUE(frame.IsShown());
    if (UnderWindowManager()) {
        EXPECT_TRUE(frame.IsIconized());
        Screenshot(wxRect(wxPoint(0, 0), wxGetDisplaySize()),
                   ScreenshotFolder() + "/notray-minimised.png");
    }
    frame.ShowMainWindow();
    PumpEvents(300);
    EXPECT_FALSE(frame.IsIconized());
    frame.HideToTray();
    EXPECT_TRUE(frame.IsShown());
    if (UnderWindowManager()) {
        EXPECT_TRUE(WaitIconized(frame));
    }
    frame.ShowMainWindow();
    PumpEvents(300);

    // A window not shown yet, as at a start with "snr", is mapped minimised.
    frame.Destroy();
    PumpEvents(0);
    CKovraneFrm& hidden = MakeFrame();
    wxTheApp->SetTopWindow(&hidden);
    hidden.HideToTray();
    PumpEvents(300);
    EXPECT_TRUE(hidden.IsShown());
    if (UnderWindowManager()) {
        EXPECT_TRUE(WaitIconized(hidden));
    }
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
        _path.reset();
        _noWine.reset();
        TrayFrameTest::TearDown();
    }

    // A game folder whose program is a Windows program of no known release, started by a fake
    // "wine" first on PATH that notes the folder it was started in: GameStarted() then holds.
    // A game folder whose program is program's copy, or else a Windows program of no release,
    // and a Wine that records where it was started.
    fs::path WindowsGame(const fs::path& program = {}) {
        const fs::path game = _dir / "game";
        fs::create_directories(game);
        if (program.empty())
            WriteFile(game / "starcraft.exe", "MZ a Windows game");
        else
            fs::copy_file(program, game / "starcraft.exe");
        fs::create_directories(_dir / "bin");
        WriteFile(_dir / "bin" / "wine", "#!/bin/sh\npwd >> '" + Started().string() + "'\n");
        fs::permissions(_dir / "bin" / "wine", fs::perms::owner_all);
        _path.emplace("PATH", (_dir / "bin").string());
        _noWine.emplace("WINE", nullptr);
        return game;
    }
    fs::path Started() const { return _dir / "started"; }
    bool WaitGameStarted() {
        for (int i = 0; i < 500 && !fs::exists(Started()); ++i)
            PumpEvents(10);
        return fs::exists(Started());
    }
    // How often the game was started, a line of the fake Wine's each.
    size_t Starts() const {
        const std::string text = fs::exists(Started()) ? FileText(Started()) : std::string();
        return size_t(std::count(text.begin(), text.end(), '\n'));
    }
    // The starts counted once they have come to at least count and a second one for the same
    // action has had the time to follow.
    size_t StartsAfter(size_t count) {
        for (int i = 0; i < 500 && Starts() < count; ++i)
            PumpEvents(10);
        PumpEvents(1000);
        return Starts();
    }

    std::optional<CProcess> _editor;

private:
    std::optional<CEnvVar> _path;
    std::optional<CEnvVar> _noWine;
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

// The window's switch decides from the folder, not from what the window showed: a release the
// window shows is written again when the folder no longer holds it (its program gone, as after
// a switch that stopped part way), and the window then shows what the folder holds.
TEST_F(SwitchFrameTest, TheSwitchDecidesFromTheFolderAndShowsWhatItHolds) {
    const fs::path game = GameFolder("game", "1.09");
    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    ASSERT_EQ(frame.GetShownRelease(), "1.09");
    fs::remove(game / "starcraft.exe");
    ASSERT_TRUE(frame.SelectVersion("1.09"));
    EXPECT_TRUE(frame.Switch(true));
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram("1.09")));
    EXPECT_EQ(frame.GetShownRelease(), "1.09");

    // Another copy wrote 1.16.1's program: the window, which showed 1.09, shows it after a switch
    // to 1.16.1 that had nothing to write.
    fs::copy_file(DemoProgram("1.16.1"), game / "starcraft.exe", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(frame.SelectVersion("1.16.1"));
    EXPECT_TRUE(frame.Switch(true));
    EXPECT_EQ(frame.GetShownRelease(), "1.16.1");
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

// Without a tray host the window is minimised, not hidden: it stays in the task bar.
TEST_F(SwitchFrameTest, SwitchAndRunStartsTheGameAndMinimisesTheWindowWithoutATray) {
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "a tray host is running";
    // The folder holds 1.16.1 already: the switch writes nothing.
    const fs::path game = WindowsGame(DemoProgram("1.16.1"));
    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    ASSERT_TRUE(frame.SelectVersion("1.16.1"));
    wxCommandEvent click(wxEVT_BUTTON, ID_SWITCH_AND_RUN);
    frame.ProcessWindowEvent(click);
    ASSERT_TRUE(WaitGameStarted());
    EXPECT_EQ(FileText(Started()), game.string() + "\n");
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram("1.16.1")));
    EXPECT_TRUE(frame.IsShown());
    if (UnderWindowManager()) {
        EXPECT_TRUE(WaitIconized(frame));
    }
}

// The activation keys of GTK's list (Enter, Space) select its cursor row, which sits on the
// first entry while nothing is selected, and activate it: they switch only to a release the
// player selected, and do nothing while none is. The keys are real key presses.
TEST_F(SwitchFrameTest, EnterAndSpaceInTheListActOnlyOnAReleaseThePlayerSelected) {
    const fs::path game = WindowsGame();
    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    wxListBox& list = *frame.GetReleaseList();
    list.SetFocus();
    PumpEvents(300);
    ASSERT_EQ(wxWindow::FindFocus(), &list);
    wxUIActionSimulator keys;
    for (int key : {int(WXK_RETURN), int(WXK_NUMPAD_ENTER), int(WXK_SPACE)}) {
        keys.Char(key);
        PumpEvents(300);
        EXPECT_EQ(list.GetSelection(), wxNOT_FOUND) << key;
    }
    // A double-click's activation without a selection (the toolkit's, for a row under the
    // pointer that it did not select) does nothing either.
    wxCommandEvent activation(wxEVT_LISTBOX_DCLICK, ID_RELEASE_LIST);
    activation.SetEventObject(&list);
    activation.SetInt(0);
    list.GetEventHandler()->ProcessEvent(activation);
    PumpEvents(300);
    EXPECT_FALSE(fs::exists(Started()));
    EXPECT_EQ(FileText(game / "starcraft.exe"), "MZ a Windows game");
    EXPECT_EQ(frame.GetShownRelease(), "Unknown");
    EXPECT_TRUE(frame.IsShown());

    // An arrow selects; Enter then runs "Switch and Run" of that release.
    keys.Char(WXK_DOWN);
    PumpEvents(300);
    const wxString chosen = frame.GetSelectedRelease();
    ASSERT_FALSE(chosen.empty());
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(WaitGameStarted());
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram(chosen.ToStdString())));
    EXPECT_EQ(frame.GetSelectedRelease(), chosen);
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
}

// Each way of activating a selected release runs one "Switch and Run": Enter, keypad Enter,
// Space and a double-click each start the game once. The toolkit's list answers Enter with its
// own activation and then the window's default button ("Switch and Run" too). Real key
// presses and clicks; the window comes back between them.
TEST_F(SwitchFrameTest, EachActivationOfTheListStartsTheGameOnce) {
    const fs::path game = WindowsGame();
    CKovraneFrm& frame = TopFrame();
    frame.DetectVersion(ToWxString(WPath(game)));
    wxListBox& list = *frame.GetReleaseList();
    wxUIActionSimulator input;
    const wxPoint firstRow = list.ClientToScreen(wxPoint(20, 8));
    const struct {
        const char* name;
        std::function<void()> act;
    } activations[] = {
        {"Enter", [&] { input.Char(WXK_RETURN); }},
        {"keypad Enter", [&] { input.Char(WXK_NUMPAD_ENTER); }},
        {"Space", [&] { input.Char(WXK_SPACE); }},
        {"double-click", [&] {
             input.MouseMove(firstRow);
             PumpEvents(200);
             input.MouseDblClick();
         }},
    };
    ASSERT_TRUE(frame.SelectVersion("1.13f"));
    size_t starts = 0;
    for (const auto& activation : activations) {
        frame.ShowMainWindow();
        PumpEvents(300);
        list.SetFocus();
        PumpEvents(200);
        ASSERT_EQ(wxWindow::FindFocus(), &list) << activation.name;
        activation.act();
        EXPECT_EQ(StartsAfter(starts + 1), starts + 1) << activation.name;
        starts = Starts();
    }
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram("1.08b")));
    EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u);
}

// --- the icon in a real tray ------------------------------------------------------------------

// A tray host (trayer) docked in the bottom left corner, 64 x 32 pixels, for this suite.
class TrayHostTest : public SwitchFrameTest {
protected:
    ~TrayHostTest() noexcept override {}
    static void SetUpTestSuite() {
        ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "a tray host is already running";
        _host.emplace();
        _hostId = _host->Create(u"trayer --edge bottom --align left --widthtype pixel --width 64 "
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
    // The window, shown, with its icon in the tray host.
    CKovraneFrm& TrayFrame() {
        CKovraneFrm& frame = TopFrame();
        for (int i = 0; i < 100 && !frame.GetTray().IsShownInTray(); ++i)
            PumpEvents(20);
        EXPECT_TRUE(frame.GetTray().IsShownInTray()) << "the icon did not dock";
        return frame;
    }

private:
    static inline std::optional<CProcess> _host;

protected:
    static inline uint32_t _hostId = 0;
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

// The tray's commands, with the icon in the tray.
TEST_F(TrayHostTest, ALeftClickTogglesAndTheMenuCommandsHideShowAndExit) {
    CKovraneFrm& frame = TrayFrame();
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

TEST_F(TrayHostTest, HiddenComesBackShownAndMinimisedRestored) {
    CKovraneFrm& frame = TrayFrame();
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

// With the icon in a tray, a minimise and Switch and Run hide the window into it.
TEST_F(TrayHostTest, WithATrayAMinimiseAndSwitchAndRunHideTheWindow) {
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "trayer did not start";
    // The folder holds 1.16.1 already: the switch writes nothing.
    const fs::path game = WindowsGame(DemoProgram("1.16.1"));
    CKovraneFrm& frame = TrayFrame();
    wxIconizeEvent restore(frame.GetId(), false);
    frame.ProcessWindowEvent(restore);
    EXPECT_TRUE(frame.IsShown());
    Minimise(frame);
    EXPECT_FALSE(frame.IsShown());
    frame.ShowMainWindow();
    PumpEvents(300);
    EXPECT_TRUE(frame.IsShown());
    EXPECT_FALSE(frame.IsIconized());

    frame.DetectVersion(ToWxString(WPath(game)));
    ASSERT_TRUE(frame.SelectVersion("1.16.1"));
    wxCommandEvent click(wxEVT_BUTTON, ID_SWITCH_AND_RUN);
    frame.ProcessWindowEvent(click);
    EXPECT_FALSE(frame.IsShown());
    ASSERT_TRUE(WaitGameStarted());
    EXPECT_EQ(FileText(Started()), game.string() + "\n");
    EXPECT_EQ(FileText(game / "starcraft.exe"), FileText(DemoProgram("1.16.1")));
    // Hidden with its icon in the tray, it stays hidden.
    PumpEvents(2500);
    EXPECT_FALSE(frame.IsShown());
}

// A host that does not take the icon (here a stopped one, which still holds the tray): a
// minimise stays a minimise, and the window that Switch and Run hid comes back minimised.
TEST_F(TrayHostTest, WhenTheHostDoesNotTakeTheIconTheWindowComesBackMinimised) {
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "trayer did not start";
    ASSERT_TRUE(Testing::HoldProcess(int(_hostId), true));
    CKovraneFrm& frame = TopFrame();
    EXPECT_TRUE(wxTaskBarIcon::IsAvailable());
    EXPECT_FALSE(frame.GetTray().IsShownInTray());
    Minimise(frame);
    EXPECT_TRUE(frame.IsShown());
    frame.ShowMainWindow();
    PumpEvents(300);
    frame.HideToTray();
    EXPECT_FALSE(frame.IsShown());
    for (int i = 0; i < 500 && !frame.IsShown(); ++i)
        PumpEvents(20);
    EXPECT_TRUE(frame.IsShown());
    if (UnderWindowManager()) {
        EXPECT_TRUE(WaitIconized(frame));
    }
    // Going on, the host takes the icon after all.
    ASSERT_TRUE(Testing::HoldProcess(int(_hostId), false));
    for (int i = 0; i < 250 && !frame.GetTray().IsShownInTray(); ++i)
        PumpEvents(20);
    EXPECT_TRUE(frame.GetTray().IsShownInTray());
}

} // namespace
} // namespace Dunmere::Testing
