// The main window under Xvfb: its layout and menus in the English pack, the release list and
// the game folder taken from a real volume and real settings, the help pane, quick help, a
// change of language, closing and minimising.
#include "app/tests/gui/frame_fixture.h"

#include "app/kovraneframe.h"

#include "wxml/htmlpage.h"
#include "wxml/mlcontrols.h"

#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Dunmere::Testing {
namespace {

namespace fs = std::filesystem;

// The heading the English licence page starts with; the tests look for it in the help pane to tell
// the licence from a release's text or a control's help.
const char kLicenceHeading[] = "Kovrane License";

// Copies the release list's entries, in the order the list holds them, as UTF-8 strings, so they
// compare directly with kDemoReleases or a literal vector.
std::vector<std::string> Entries(CKovraneFrm& frame) {
    std::vector<std::string> entries;
    for (const wxString& entry : frame.GetReleaseList()->GetStrings())
        entries.push_back(Utf8(entry));
    return entries;
}

std::string Tip(wxWindow& window) {
    return Utf8(window.GetToolTipText());
}

// Depth-first search in child order, each match placed before its own descendants; the parent
// itself is not included. Several static texts share ID_STATIC_TEXT, and FindWindowById would give
// only the first, so the tests collect them all here and rely on this order ("Path:" before
// "Version:").
std::vector<wxWindow*> ChildrenWithId(wxWindow& parent, int id) {
    std::vector<wxWindow*> found;
    for (wxWindow* child : parent.GetChildren()) {
        if (child->GetId() == id) found.push_back(child);
        std::vector<wxWindow*> below = ChildrenWithId(*child, id);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// Sends a command event of the given type with the control's id straight to the control's handler,
// so the frame's handler runs at once, with no real click, focus change or quick help involved.
void Press(wxWindow& control, wxEventType type) {
    wxCommandEvent event(type, control.GetId());
    event.SetEventObject(&control);
    control.GetEventHandler()->ProcessEvent(event);
}

// The native chooser tells the chosen file only while it is shown: shown for a moment, the
// file picked as a person would leave it, and OK.
int Pick(wxFileDialog& dialog, const std::filesystem::path& file) {
    // The path is set before the chooser is shown, so the native chooser opens with that file
    // already selected.
    dialog.SetPath(wxString::FromUTF8(file.string()));
    dialog.Show();
    // Pumping gives the native chooser time to come up; GetPath is read while it is still shown.
    PumpEvents(500);
    const std::string picked = Utf8(dialog.GetPath());
    dialog.Hide();
    // A chooser that did not take the file fails the test here, but OK is still given back so that
    // the frame's handler goes on as after a real choice.
    EXPECT_EQ(picked, file.string());
    return wxID_OK;
}

// Delivers the menu command to the frame as a chosen item would, synchronously; any box the
// handler opens is answered by what DialogAnswers was told to expect beforehand.
void Menu(wxFrame& frame, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&frame);
    frame.ProcessWindowEvent(event);
}

// --- layout and menus -------------------------------------------------------------------------

TEST_F(FrameTest, TheLayoutShowsEveryControlWithItsIdNameAndEnglishTexts) {
    // MakeFrame builds the window hidden, so layout and text checks need no pumping of events.
    CKovraneFrm& frame = MakeFrame();
    EXPECT_EQ(Utf8(frame.GetTitle()), "Kovrane");
    EXPECT_EQ(Utf8(frame.GetName()), "frame");
    // The minimum of 500 x 400 is also what the next test holds the window to when it is made
    // smaller.
    EXPECT_EQ(frame.GetMinSize(), wxSize(500, 400));
    EXPECT_FALSE(frame.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(frame.IsShown()); // built hidden; the program shows it

    EXPECT_EQ(Utf8(Find<wxPanel>(ID_PANEL).GetName()), "panel");
    EXPECT_TRUE(Find<wxPanel>(ID_PANEL).HasFlag(wxSUNKEN_BORDER));

    // Find throws when no window has the id or it is not of the asked type, which ends the test
    // with that message instead of a null dereference.
    auto& list = Find<wxML::CMLListBox>(ID_RELEASE_LIST);
    EXPECT_EQ(&list, frame.GetReleaseList());
    EXPECT_EQ(Utf8(list.GetName()), "listBox");
    EXPECT_FALSE(list.HasFlag(wxLB_SORT));
    EXPECT_FALSE(list.HasFlag(wxLB_MULTIPLE) || list.HasFlag(wxLB_EXTENDED));
    EXPECT_EQ(Tip(list), "Single-Click to Select; Double-Click to Switch and Run");

    // Both fields show values only; neither may be edited by the user.
    for (int id : {ID_PATH_FIELD, ID_VERSION_FIELD}) {
        auto& field = Find<wxML::CMLTextCtrl>(id);
        EXPECT_EQ(Utf8(field.GetName()), "text") << id;
        EXPECT_FALSE(field.IsEditable()) << id;
    }
    EXPECT_EQ(Utf8(Find<wxTextCtrl>(ID_VERSION_FIELD).GetHelpText()),
              "Displaying the current version of StarCraft");

    // A 20 x 20 button holding a 15 x 15 picture, its key in the pack being "bbtn.refresh".
    auto& refresh = Find<wxML::CMLBitmapButton>(ID_REFRESH);
    EXPECT_EQ(Utf8(refresh.GetName()), "button");
    EXPECT_EQ(refresh.GetSize(), wxSize(20, 20));
    EXPECT_EQ(refresh.GetBitmapLabel().GetSize(), wxSize(15, 15));
    EXPECT_EQ(Text(refresh.GetMLKey()), "bbtn.refresh");
    EXPECT_EQ(Tip(refresh), "Identify Version");
    EXPECT_EQ(Utf8(refresh.GetHelpText()), "Identifying the Version of StarCraft.");

    auto& pane = Find<wxML::CHtmlPane>(ID_HELP_PANE);
    EXPECT_EQ(&pane, frame.GetHelpPane());
    EXPECT_EQ(Utf8(pane.GetName()), "htmlWindow");

    struct BUTTON {
        int id;
        const char* label;
        const char* tip;
    };
    for (const BUTTON& b : {BUTTON{ID_SWITCH, "&Switch", "Switch between Versions"},
                            BUTTON{ID_SWITCH_AND_RUN, "Switch and &Run",
                                   "Switch to the Selected Version and launch StarCraft"}}) {
        auto& button = Find<wxML::CMLButton>(b.id);
        EXPECT_EQ(Utf8(button.GetLabel()), b.label);
        EXPECT_EQ(Utf8(button.GetName()), "button");
        EXPECT_EQ(Tip(button), b.tip);
    }
    // With "Switch and Run" as the default item, Enter in the window presses it.
    EXPECT_EQ(frame.GetDefaultItem(), &Find<wxButton>(ID_SWITCH_AND_RUN));

    std::vector<std::string> statics;
    // ChildrenWithId walks the whole tree, so the labels come in creation order: the path label
    // before the version label.
    for (wxWindow* w : ChildrenWithId(frame, ID_STATIC_TEXT)) {
        statics.push_back(Utf8(dynamic_cast<wxStaticText&>(*w).GetLabel()));
        EXPECT_EQ(Utf8(w->GetName()), "staticText");
    }
    EXPECT_EQ(statics, (std::vector<std::string>{"Path:", "Version:"}));

    std::vector<std::string> boxes;
    // Only the panel's direct children are searched, and only the static boxes among them count;
    // their order is the panel's child order.
    for (wxWindow* w : Find<wxPanel>(ID_PANEL).GetChildren())
        if (auto* box = dynamic_cast<wxStaticBox*>(w)) boxes.push_back(Utf8(box->GetLabel()));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Select Version", "Current Status", "Quick Help"}));

    wxStatusBar* bar = frame.GetStatusBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetId(), ID_STATUS_BAR);
    EXPECT_EQ(Utf8(bar->GetName()), "statusBar");
    // A single status field, where the menus' help texts are shown.
    EXPECT_EQ(bar->GetFieldsCount(), 1);
}

// The frame is shown so that the size request goes through the toolkit's size hints; the asked 300
// x 200 is below the minimum, so at least 500 x 400 must result.
TEST_F(FrameTest, TheWindowCannotBeMadeSmallerThanItsMinimum) {
    CKovraneFrm& frame = ShowFrame();
    frame.SetSize(300, 200);
    PumpEvents(200);
    EXPECT_GE(frame.GetSize().x, 500);
    EXPECT_GE(frame.GetSize().y, 400);
}

// At the size a first start gives it, the list shows every release and the help pane several
// lines of its text; a taller window gives both of them more.
TEST_F(FrameTest, TheDefaultSizeShowsEveryReleaseAndSeveralLinesOfHelp) {
    CKovraneFrm& frame = MakeFrame();
    // The default size is applied before showing, as a first start with no saved "Position" would
    // do.
    frame.UseDefaultSize();
    frame.Show();
    PumpEvents(400);
    Screenshot(frame, ScreenshotFolder() + "/frame-default-size.png");
    wxListBox& list = *frame.GetReleaseList();
    wxWindow& pane = *frame.GetHelpPane();
    // The pane's character height is the unit for "lines of help": at least six of them must fit
    // its client area.
    const int lineHeight = pane.GetCharHeight();
    EXPECT_GE(frame.GetSize().x, 710);
    EXPECT_GE(frame.GetSize().y, 520);
    // The list must show all 13 demo releases at once, without scrolling.
    EXPECT_GE(list.GetCountPerPage(), int(kDemoReleases.size()));
    EXPECT_GE(pane.GetClientSize().y, 6 * lineHeight);

    const int listBefore = list.GetSize().y;
    const int paneBefore = pane.GetSize().y;
    // Two hundred more pixels of height: both the list and the pane must grow by at least 60 each,
    // so neither takes all of the extra room.
    frame.SetSize(frame.GetSize() + wxSize(0, 200));
    PumpEvents(400);
    EXPECT_GE(list.GetSize().y - listBefore, 60);
    EXPECT_GE(pane.GetSize().y - paneBefore, 60);
}

TEST_F(FrameTest, TheMenusCarryTheirLabelsAndStatusHelp) {
    CKovraneFrm& frame = MakeFrame();
    wxMenuBar* bar = frame.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    // An assertion, since the label checks below index the three menus directly.
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(Utf8(bar->GetMenuLabel(0)), "&File");
    EXPECT_EQ(Utf8(bar->GetMenuLabel(1)), "&Language");
    EXPECT_EQ(Utf8(bar->GetMenuLabel(2)), "&Help");

    struct ITEM {
        int id; // wxID_SEPARATOR for a separator
        const char* label;
        const char* help;
    };
    // One inner vector per menu, in the menu bar's order; each entry matches one menu item in that
    // menu's order.
    const std::vector<std::vector<ITEM>> menus = {
        {{ID_MENU_CHANGE_PATH, "&Change Path", "Specifying the directory of StarCraft manually"},
         {wxID_SEPARATOR, "", ""},
         {ID_MENU_SHORTCUT_DESKTOP, "Create a ShortCut on &Desktop",
          "Create ShortCuts on Desktop for Each Version of StarCraft"},
         {ID_MENU_SHORTCUT_START_MENU, "Create a ShortCut in the &Applications Menu",
          "Create ShortCuts in the Applications Menu for Each Version of StarCraft"},
         {wxID_SEPARATOR, "", ""},
         {ID_MENU_EXIT, "&Exit", "Close the Switcher and leave the program"}},
        {{ID_MENU_SELECT_LANGUAGE, "&Select Language", "Pick a Language for User Interface."}},
        {{ID_MENU_COMMAND_LINE, "&CLI Help", "Help about Command Line Parameters"},
         {ID_MENU_ABOUT, "&About", "Show the version of the Switcher and information about it"}},
    };
    // Items are matched to the table by position; a count mismatch stops that menu, since the
    // table would otherwise be indexed past its end.
    for (size_t m = 0; m < menus.size(); ++m) {
        const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
        ASSERT_EQ(items.size(), menus[m].size()) << "menu " << m;
        size_t i = 0;
        for (wxMenuItem* item : items) {
            // i is advanced here, so the separator message below names the item counting from one.
            const ITEM& want = menus[m][i++];
            // A separator is checked only as a separator; its id and texts are not compared.
            if (want.id == wxID_SEPARATOR) {
                EXPECT_TRUE(item->IsSeparator()) << m << "/" << i;
                continue;
            }
            EXPECT_EQ(item->GetId(), want.id);
            EXPECT_EQ(Utf8(item->GetItemLabel()), want.label);
            EXPECT_EQ(Utf8(item->GetHelp()), want.help);
        }
    }
}

// --- the release list and the game folder -----------------------------------------------------

TEST_F(FrameTest, TheListHoldsTheVolumesReleasesInItsOrder) {
    // At start nothing is selected, and the selected release reads as an empty string.
    CKovraneFrm& frame = MakeFrame();
    EXPECT_EQ(Entries(frame), kDemoReleases);
    EXPECT_EQ(frame.GetReleaseList()->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Utf8(frame.GetSelectedRelease()), "");
}

// The game folders hold real demo programs (1.15 and 1.16.1), so the frame's identification gives
// those release names.
TEST_F(FrameTest, TheGameFolderAtStart) {
    const fs::path recent = GameFolder("recent", "1.15");
    const fs::path installed = GameFolder("installed", "1.16.1");
    const fs::path empty = _dir / "empty";
    fs::create_directories(empty);
    struct CASE {
        const char* what;
        fs::path recentPath;  // empty: no value
        fs::path installPath; // empty: no registry entry
        std::string path, version, recentAfter;
    };
    // Each case: the saved "RecentPath", the installation folder in the machine registry, then the
    // path and release the frame shows and what "RecentPath" holds after the start.
    const CASE cases[] = {
        {"the recent folder first", recent, installed, recent.string(), "1.15", recent.string()},
        {"a recent folder that is gone gives the installation folder", _dir / "gone", installed,
         installed.string(), "1.16.1", installed.string()},
        {"an installation folder without the game", {}, empty, empty.string(), "Unknown", ""},
        {"an installation folder that is gone", {}, _dir / "gone", "", "Unknown", ""},
        {"nothing", {}, {}, "", "Unknown", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh host with a new, empty settings file for each case, so a "RecentPath" written in
        // one case cannot reach the next.
        UseVolume(DemoVolume());
        if (!c.recentPath.empty()) SetSetting(u"RecentPath", c.recentPath);
        if (c.installPath.empty())
            NoInstallPath();
        else
            SetInstallPath(c.installPath);
        CKovraneFrm& frame = MakeFrame();
        EXPECT_EQ(Utf8(frame.GetGamePath()), c.path);
        EXPECT_EQ(Utf8(frame.GetShownRelease()), c.version);
        EXPECT_EQ(Setting(u"RecentPath"), c.recentAfter);
        // The frame is destroyed before the next case, since MakeFrame overwrites _frame and
        // TearDown destroys only the last one; the pump lets the destruction complete.
        frame.Destroy();
        _frame = nullptr;
        PumpEvents(0);
    }
}

TEST_F(FrameTest, RefreshIdentifiesTheFolderAgainAndKeepsAPathThatIsGone) {
    const fs::path game = GameFolder("game", "1.15");
    SetSetting(u"RecentPath", game);
    CKovraneFrm& frame = MakeFrame();
    EXPECT_EQ(Utf8(frame.GetShownRelease()), "1.15");

    // The folder's program is replaced by release 1.09's while the frame still shows 1.15; only
    // the refresh button makes the frame identify it again.
    fs::copy_file(DemoProgram("1.09"), game / "starcraft.exe",
                  fs::copy_options::overwrite_existing);
    Press(Find<wxWindow>(ID_REFRESH), wxEVT_BUTTON);
    EXPECT_EQ(Utf8(frame.GetShownRelease()), "1.09");

    // With the folder gone, refresh keeps the path it shows and gives "Unknown" as the release.
    fs::remove_all(game);
    Press(Find<wxWindow>(ID_REFRESH), wxEVT_BUTTON);
    EXPECT_EQ(Utf8(frame.GetGamePath()), game.string());
    EXPECT_EQ(Utf8(frame.GetShownRelease()), "Unknown");
}

// Two folders with different demo releases: the chooser must open in "RecentPath" (the first) and
// the second is picked.
TEST_F(FrameTest, ChangePathAsksForTheGameAndRemembersItsFolder) {
    const fs::path first = GameFolder("first", "1.13f");
    const fs::path second = GameFolder("second", "1.16.0");
    SetSetting(u"RecentPath", first);
    CKovraneFrm& frame = MakeFrame();

    DialogAnswers().Expect([&](wxDialog& dialog) {
        auto& file = dynamic_cast<wxFileDialog&>(dialog);
        EXPECT_EQ(Utf8(file.GetMessage()),
                  "Select starcraft.exe in the installation folder of StarCraft");
        EXPECT_EQ(Utf8(file.GetTitle()), "Locate StarCraft");
        EXPECT_EQ(Utf8(file.GetWildcard()), "StarCraft|starcraft.exe");
        // The chooser's starting folder is the remembered path, which is written without a
        // trailing slash here.
        EXPECT_EQ(Utf8(file.GetDirectory()), first.string());
        EXPECT_EQ(Utf8(file.GetFilename()), "starcraft.exe");
        EXPECT_TRUE(file.HasFlag(wxFD_OPEN));
        EXPECT_TRUE(file.HasFlag(wxFD_FILE_MUST_EXIST));
        return Pick(file, second / "starcraft.exe");
    });
    Menu(frame, ID_MENU_CHANGE_PATH);
    // A path taken from the chooser is shown and saved with a trailing slash, unlike the one set
    // directly.
    EXPECT_EQ(Utf8(frame.GetGamePath()), second.string() + "/");
    EXPECT_EQ(Utf8(frame.GetShownRelease()), "1.16.0");
    EXPECT_EQ(Setting(u"RecentPath"), second.string() + "/");

    // A folder without the game (another file of it picked) is remembered all the same; a
    // cancel changes nothing.
    const fs::path empty = _dir / "empty";
    fs::create_directories(empty);
    WriteFile(empty / "notes.txt", "no game here");
    DialogAnswers().Expect([&](wxDialog& dialog) {
        auto& file = dynamic_cast<wxFileDialog&>(dialog);
        // On the second run the chooser opens at the folder in the path field, which now ends with
        // a slash.
        EXPECT_EQ(Utf8(file.GetDirectory()), second.string() + "/"); // the path field
        return Pick(file, empty / "notes.txt");
    });
    Menu(frame, ID_MENU_CHANGE_PATH);
    EXPECT_EQ(Utf8(frame.GetShownRelease()), "Unknown");
    EXPECT_EQ(Setting(u"RecentPath"), empty.string() + "/");

    // A path field that is gone: the chooser opens at "RecentPath".
    fs::remove_all(empty);
    // The path field's folder is removed and "RecentPath" is set again, so the chooser must fall
    // back to that setting.
    SetSetting(u"RecentPath", first);
    DialogAnswers().Expect([&](wxDialog& dialog) {
        EXPECT_EQ(Utf8(dynamic_cast<wxFileDialog&>(dialog).GetDirectory()), first.string());
        return int(wxID_CANCEL);
    });
    Menu(frame, ID_MENU_CHANGE_PATH);
    // After a cancel the path field still shows the removed folder and "RecentPath" keeps the
    // value set just before.
    EXPECT_EQ(Utf8(frame.GetGamePath()), empty.string() + "/");
    EXPECT_EQ(Utf8(frame.GetShownRelease()), "Unknown");
    EXPECT_EQ(Setting(u"RecentPath"), first.string());
}

// A volume without releases cannot be shown: its failure leaves the window as it goes.
TEST_F(FrameTest, AVolumeWithoutReleasesRaisesWhileTheWindowIsBuilt) {
    // A volume with only the English pack and no releases, packed from a temporary tree.
    const fs::path tree = _dir / "tree";
    fs::create_directories(tree / "lpk");
    fs::copy_file(KOVRANE_ENGLISH_LPK, tree / "lpk" / "english.lpk");
    Tools::PackVolumeFile(WPath(tree), WPath(_dir / "bare.vol"), Tools::PACK_OPTIONS{});
    UseVolume(Tools::OpenPackedVolume(WPath(_dir / "bare.vol")));
    // The window's constructor throws, so MakeFrame never stores a pointer to it.
    EXPECT_THROW(MakeFrame(), dunmereExp);
    // _frame stays null so that TearDown has nothing to destroy.
    _frame = nullptr;
    PumpEvents(0);
}

// "1.08B" matches the entry "1.08b" with case ignored; the pane still shows the licence, since
// selecting this way sends no selection event.
TEST_F(FrameTest, SelectVersionIgnoresCaseAndRaisesNoSelectionEvent) {
    CKovraneFrm& frame = MakeFrame();
    EXPECT_TRUE(frame.SelectVersion("1.08B"));
    EXPECT_EQ(Utf8(frame.GetSelectedRelease()), "1.08b");
    EXPECT_NE(PaneText(frame).find(kLicenceHeading), std::string::npos);
    // An unknown release gives false and leaves the earlier selection as it was.
    EXPECT_FALSE(frame.SelectVersion("9.99"));
    EXPECT_EQ(Utf8(frame.GetSelectedRelease()), "1.08b");
}

// --- the help pane ----------------------------------------------------------------------------

TEST_F(FrameTest, TheLicenceShowsAtStartAndASelectedReleaseShowsItsText) {
    CKovraneFrm& frame = ShowFrame();
    EXPECT_NE(PaneText(frame).find(kLicenceHeading), std::string::npos) << PaneText(frame);

    wxListBox& list = *frame.GetReleaseList();
    // Index 9 is "1.15" in kDemoReleases; SetSelection raises no event, so the event is sent by
    // hand below.
    list.SetSelection(9);
    // The index comes with the event, as with the toolkit's own selection events.
    wxCommandEvent event(wxEVT_LISTBOX, ID_RELEASE_LIST);
    event.SetEventObject(&list);
    event.SetInt(9);
    list.GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(PaneText(frame), "StarCraft version 1.15.\nRelease notes");
}

// An empty text gives an empty pane, and markup is dropped from the text read back: "a <b>bold</b>
// word" reads "a bold word".
TEST_F(FrameTest, AReleaseWithoutATextShowsAnEmptyPage) {
    CKovraneFrm& frame = MakeFrame();
    frame.ShowHtmlText("");
    EXPECT_EQ(PaneText(frame), "");
    frame.ShowHtmlText("a <b>bold</b> word");
    EXPECT_EQ(PaneText(frame), "a bold word");
}

// Real clicks go through the X server, so quick help comes from focus and mouse handling as a user
// would see it.
TEST_F(FrameTest, QuickHelpShowsAClickedControlsHelpButNotThePanes) {
    CKovraneFrm& frame = ShowFrame();
    // The click also switches: with nothing selected, that is the box asking for a release.
    DialogAnswers().Expect("Select Version", wxID_OK);
    ClickCentre(Find<wxWindow>(ID_SWITCH));
    EXPECT_EQ(PaneText(frame), "Switch StarCraft to the Selected Version");
    ClickCentre(Find<wxWindow>(ID_PATH_FIELD));
    EXPECT_EQ(PaneText(frame), "Displaying the installation path of StarCraft. Switching writes "
                               "the selected version into this path.");
    // A click on the help pane itself leaves the path field's help in place.
    ClickCentre(*frame.GetHelpPane());
    EXPECT_EQ(PaneText(frame), "Displaying the installation path of StarCraft. Switching writes "
                               "the selected version into this path.");
    // The window shown last shows nothing new, even when another text was put there since.
    frame.ShowHtmlText("other");
    // The path field is the window shown last, so asking for it again leaves "other" in the pane;
    // the version field is a different window and shows its help.
    frame.ShowHelp(&Find<wxWindow>(ID_PATH_FIELD));
    EXPECT_EQ(PaneText(frame), "other");
    frame.ShowHelp(&Find<wxWindow>(ID_VERSION_FIELD));
    EXPECT_EQ(PaneText(frame), "Displaying the current version of StarCraft");
}

// A real click on the panel's empty strip below the buttons, which has no help of its own
// nor any of its parents, keeps the help the pane shows; the next control clicked shows its
// own.
TEST_F(FrameTest, AClickWhereNoControlIsKeepsTheQuickHelp) {
    CKovraneFrm& frame = ShowFrame();
    const wxWindow& button = Find<wxWindow>(ID_SWITCH_AND_RUN);
    const wxWindow& panel = Find<wxWindow>(ID_PANEL);
    ClickCentre(Find<wxWindow>(ID_PATH_FIELD));
    const std::string pathHelp = PaneText(frame);
    ASSERT_FALSE(pathHelp.empty());
    // Below the buttons, inside the panel's border around their row.
    const wxRect buttonRect = button.GetScreenRect();
    // Forty pixels left of the button's left edge and three below its bottom; the assertion makes
    // sure that point belongs to the panel itself, not to a control.
    const wxPoint strip(buttonRect.GetLeft() - 40, buttonRect.GetBottom() + 3);
    ASSERT_EQ(wxFindWindowAtPoint(strip), &panel) << "no empty strip there";
    ClickAt(strip);
    Screenshot(frame, ScreenshotFolder() + "/quickhelp-strip.png");
    EXPECT_EQ(PaneText(frame), pathHelp);
    ClickCentre(Find<wxWindow>(ID_VERSION_FIELD));
    EXPECT_EQ(PaneText(frame), "Displaying the current version of StarCraft");
}

// --- language, closing, minimising ------------------------------------------------------------

// Answers the chooser with the entry of that English name.
void Choose(const std::string& name, int code = wxID_OK) {
    // Name and code are copied, since the answer runs later, inside the modal call that Menu
    // triggers.
    DialogAnswers().Expect([name, code](wxDialog& dialog) {
        auto& chooser = dynamic_cast<wxSingleChoiceDialog&>(dialog);
        wxListBox* list = nullptr;
        // The last list box among the chooser's direct children is the one used.
        for (wxWindow* child : dialog.GetChildren())
            if (auto* l = dynamic_cast<wxListBox*>(child)) list = l;
        if (!list) {
            ADD_FAILURE() << "the chooser has no list";
            return int(wxID_CANCEL);
        }
        // Every entry whose text contains the name is selected in turn, so the last matching entry
        // is the one chosen; with a cancel the selection does not matter.
        for (unsigned i = 0; i < list->GetCount(); ++i)
            if (Utf8(list->GetString(i)).find(name) != std::string::npos)
                chooser.SetSelection(int(i));
        return code;
    });
}

// A volume of two releases with the English pack and a second pack for the same program.
class LanguageTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Every test of this fixture starts on a volume with releases 1.15 and 1.16.1, the English
        // pack and the pirate pack.
        UseTwoReleaseVolume("pirate.lpk", PiratePack());
    }

    // Every text the window shows, in another language.
    static std::string PiratePack() {
        struct REC {
            uint32_t id;
            const char* key;
            const char* label;
            const char* help;
        };
        const REC records[] = {
            {110000, "Kovrane", "Kovrane Ahoy", ""},
            {120100, "Select Version", "Pick Yer Version", ""},
            {120110, "list.version", "", ""}, // a translation keeps the list's record
            {120120, "Current Status", "How She Lies", ""},
            {120180, "Help Info", "Wise Words", ""},
            {120190, "&Switch", "&Swap", "Swap the game, matey"},
            {120140, "txt.path", "", "Where she lies at anchor"},
            {120160, "txt.version", "", "Which ship she be"},
            {120210, "&File", "&Chest", ""},
            {120215, "&Change Path...", "&Move Anchorage", ""},
            {900080, "info.license", "", "<html><body><h3>Pirate Code</h3></body></html>"},
        };
        std::string body;
        // Field 1 always holds the key; fields 2 and 4 are added only when the label or help is
        // not empty, each as a one-item list.
        for (const REC& r : records) {
            std::string fields = Field(1, r.key);
            if (*r.label) fields += Field(2, List({r.label}));
            if (*r.help) fields += Field(4, List({r.help}));
            body += BodyEntry(Record(r.id, fields));
        }
        const std::string header = HeaderU32(1, kEngineVersion) + HeaderText(2, ",65001,") +
                                   HeaderText(3, "Pirate") + HeaderText(4, "Pirate") +
                                   HeaderText(5, ",en_PI,") + HeaderText(6, "UTF-8") +
                                   HeaderText(11, "Kovrane") + HeaderU32(12, 0x08000000);
        return Pack(header, body);
    }

};

// The switch button's English help is shown first, so the help shown again after the change can be
// told apart.
TEST_F(LanguageTest, AnotherPackRelabelsTheWindowAndShowsItsLicence) {
    CKovraneFrm& frame = ShowFrame();
    frame.ShowHelp(&Find<wxWindow>(ID_SWITCH));
    EXPECT_EQ(PaneText(frame), "Switch StarCraft to the Selected Version");

    Choose("Pirate");
    Menu(frame, ID_MENU_SELECT_LANGUAGE);
    PumpEvents(200);
    EXPECT_EQ(Utf8(frame.GetTitle()), "Kovrane Ahoy");
    EXPECT_EQ(Utf8(Find<wxButton>(ID_SWITCH).GetLabel()), "&Swap");
    EXPECT_EQ(Utf8(frame.GetMenuBar()->GetMenuLabel(0)), "&Chest");
    EXPECT_EQ(Utf8(frame.GetMenuBar()->FindItem(ID_MENU_CHANGE_PATH)->GetItemLabel()),
              "&Move Anchorage");
    EXPECT_EQ(PaneText(frame), "Pirate Code");
    // The setting holds the full file name of the loaded pack, and that name contains
    // "pirate.lpk".
    EXPECT_EQ(Setting(u"LangPack"), Utf8(ToWxString(GetLangPack()->GetFileName())));
    EXPECT_NE(Setting(u"LangPack").find("pirate.lpk"), std::string::npos);
    // The list and the fields keep what they showed.
    EXPECT_EQ(Entries(frame), (std::vector<std::string>{"1.15", "1.16.1"}));

    // The window shown last before the change shows its help again, in the new language.
    frame.ShowHelp(&Find<wxWindow>(ID_SWITCH));
    EXPECT_EQ(PaneText(frame), "Swap the game, matey");

    // Back to English, and the same pack once more: each time relabelled, with the licence.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // "before" is put in the pane first, so the licence found afterwards proves this change
        // rewrote it.
        frame.ShowHtmlText("before");
        // The second round chooses English while English is already loaded: loading the same pack
        // again must still relabel the window and show the licence.
        Choose("English");
        Menu(frame, ID_MENU_SELECT_LANGUAGE);
        EXPECT_EQ(Utf8(frame.GetTitle()), "Kovrane");
        EXPECT_EQ(Utf8(Find<wxButton>(ID_SWITCH).GetLabel()), "&Switch");
        EXPECT_NE(PaneText(frame).find(kLicenceHeading), std::string::npos);
        EXPECT_NE(Setting(u"LangPack").find("english.lpk"), std::string::npos);
    }
}

// The licence moves the focus to the list, so the list, not the control clicked before the
// change, is the one quick help holds afterwards.
TEST_F(LanguageTest, AfterAChangeTheNextClickedControlShowsItsHelpInTheNewLanguage) {
    CKovraneFrm& frame = ShowFrame();
    ClickCentre(Find<wxWindow>(ID_PATH_FIELD));
    EXPECT_EQ(PaneText(frame), "Displaying the installation path of StarCraft. Switching writes "
                               "the selected version into this path.");
    Choose("Pirate");
    Menu(frame, ID_MENU_SELECT_LANGUAGE);
    PumpEvents(200);
    EXPECT_EQ(PaneText(frame), "Pirate Code");
    // Below the two entries, so that no release's text comes up.
    const wxRect list = frame.GetReleaseList()->GetScreenRect();
    // Ten pixels above the list's bottom lies below its two entries, so no release is selected;
    // the list already has the focus, so quick help keeps the licence.
    ClickAt(wxPoint(list.x + list.width / 2, list.GetBottom() - 10));
    EXPECT_EQ(PaneText(frame), "Pirate Code");
    ClickCentre(Find<wxWindow>(ID_PATH_FIELD));
    EXPECT_EQ(PaneText(frame), "Where she lies at anchor");
    // After "other" is put in the pane, a click on the path field, the window shown last, leaves
    // it there; the version field then shows its own help.
    frame.ShowHtmlText("other");
    ClickCentre(Find<wxWindow>(ID_PATH_FIELD));
    EXPECT_EQ(PaneText(frame), "other");
    ClickCentre(Find<wxWindow>(ID_VERSION_FIELD));
    EXPECT_EQ(PaneText(frame), "Which ship she be");
}

TEST_F(LanguageTest, ACancelledChooserChangesNothing) {
    CKovraneFrm& frame = ShowFrame();
    // A cancel keeps the title in English, leaves "before" in the pane, and writes no "LangPack"
    // setting at all.
    frame.ShowHtmlText("before");
    Choose("Pirate", wxID_CANCEL);
    Menu(frame, ID_MENU_SELECT_LANGUAGE);
    EXPECT_EQ(Utf8(frame.GetTitle()), "Kovrane");
    EXPECT_EQ(PaneText(frame), "before");
    EXPECT_EQ(Setting(u"LangPack"), "");
}

// Every text of the window, as the pack of that file gives it; and every label fits its
// control at the window's default size.
void ExpectLabelledBy(CKovraneFrm& frame, const std::string& file) {
    SCOPED_TRACE(file);
    // The pack file is read as the build made it, independently of the window; a key missing from
    // it fails through the EXPECT in CPackTexts.
    CPackTexts pack(file);
    auto find = [&frame](int id) -> wxWindow& { return *wxWindow::FindWindowById(id, &frame); };
    // A control's label fits when its best width is not larger than the width the layout gave it.
    auto fits = [](wxWindow& control) {
        EXPECT_LE(control.GetBestSize().x, control.GetSize().x) << Utf8(control.GetLabel());
    };
    EXPECT_EQ(Utf8(frame.GetTitle()), pack.Label("Kovrane"));

    for (auto [id, key] : {std::pair{ID_SWITCH, "&Switch"}, {ID_SWITCH_AND_RUN, "Switch and &Run"}}) {
        wxWindow& button = find(id);
        EXPECT_EQ(Utf8(button.GetLabel()), pack.Label(key));
        EXPECT_EQ(Tip(button), pack.Desc(key));
        EXPECT_EQ(Utf8(button.GetHelpText()), pack.Help(key));
        fits(button);
    }
    EXPECT_EQ(Tip(find(ID_RELEASE_LIST)), pack.Desc("list.version"));
    EXPECT_EQ(Tip(find(ID_REFRESH)), pack.Desc("bbtn.refresh"));
    EXPECT_EQ(Utf8(find(ID_REFRESH).GetHelpText()), pack.Help("bbtn.refresh"));
    EXPECT_EQ(Utf8(find(ID_PATH_FIELD).GetHelpText()), pack.Help("txt.path"));
    EXPECT_EQ(Utf8(find(ID_VERSION_FIELD).GetHelpText()), pack.Help("txt.version"));

    std::vector<std::string> statics, staticHelp;
    for (wxWindow* w : ChildrenWithId(frame, ID_STATIC_TEXT)) {
        statics.push_back(Utf8(w->GetLabel()));
        staticHelp.push_back(Utf8(w->GetHelpText()));
        fits(*w);
    }
    EXPECT_EQ(statics, (std::vector<std::string>{pack.Label("Path:"), pack.Label("Version:")}));
    EXPECT_EQ(staticHelp, (std::vector<std::string>{pack.Help("Path:"), pack.Help("Version:")}));
    std::vector<std::string> boxes;
    for (wxWindow* w : find(ID_PANEL).GetChildren())
        if (auto* box = dynamic_cast<wxStaticBox*>(w)) {
            boxes.push_back(Utf8(box->GetLabel()));
            // A static box's label must be narrower than the box itself.
            EXPECT_LT(box->GetTextExtent(box->GetLabel()).x, box->GetSize().x);
        }
    EXPECT_EQ(boxes, (std::vector<std::string>{pack.Label("Select Version"),
                                               pack.Label("Current Status"),
                                               pack.Label("Help Info")}));

    wxMenuBar& bar = *frame.GetMenuBar();
    EXPECT_EQ(Utf8(bar.GetMenuLabel(0)), pack.Label("&File"));
    EXPECT_EQ(Utf8(bar.GetMenuLabel(1)), pack.Label("&Language"));
    EXPECT_EQ(Utf8(bar.GetMenuLabel(2)), pack.Label("&Help"));
    for (auto [id, key] : {std::pair{ID_MENU_CHANGE_PATH, "&Change Path..."},
                           {ID_MENU_SHORTCUT_DESKTOP, "Create ShortCut to &Desktop"},
                           {ID_MENU_SHORTCUT_START_MENU, "Create ShortCut to &Start Menu"},
                           {ID_MENU_EXIT, "&Exit"},
                           {ID_MENU_SELECT_LANGUAGE, "&Select Language"},
                           {ID_MENU_COMMAND_LINE, "&Command Line"},
                           {ID_MENU_ABOUT, "&About..."}}) {
        wxMenuItem* item = bar.FindItem(id);
        ASSERT_NE(item, nullptr) << key;
        EXPECT_EQ(Utf8(item->GetItemLabel()), pack.Label(key));
        EXPECT_EQ(Utf8(item->GetHelp()), pack.Desc(key));
    }

    // The licence of the pack, headed by its own title.
    const std::string licence = pack.Help("info.license");
    // The heading is the text between "<h3>" and "</h3>"; for a licence starting "<h3>Kovrane
    // License</h3>" it is "Kovrane License", and rfind with position 0 checks the pane text starts
    // with it.
    const size_t h3 = licence.find("<h3>") + 4;
    EXPECT_EQ(PaneText(frame).rfind(licence.substr(h3, licence.find("</h3>") - h3), 0), 0u);
    // The list and the fields keep what they showed.
    EXPECT_EQ(Entries(frame), kDemoReleases);
}

// The demo volume's own packs, chosen from the menu of a live window, one after the other.
TEST_F(FrameTest, EachShippedPackRelabelsTheWholeWindowAndEnglishComesBack) {
    CKovraneFrm& frame = ShowFrame();
    ExpectLabelledBy(frame, "english.lpk");
    struct STEP {
        const char* name;
        const char* file;
        const char* switchLabel;
    } steps[] = {
        {"Chinese (Simplified)", "chinese_simplified.lpk", "切换(&S)"},
        {"English", "english.lpk", "&Switch"},
        {"Chinese (Traditional)", "chinese_traditional.lpk", "切換(&S)"},
        {"English", "english.lpk", "&Switch"},
    };
    // Only the first three steps are photographed, named after the pack file without its
    // extension, for example "main-window-chinese_simplified.png".
    int round = 0;
    for (const STEP& step : steps) {
        Choose(step.name);
        Menu(frame, ID_MENU_SELECT_LANGUAGE);
        PumpEvents(300);
        EXPECT_EQ(Utf8(Find<wxButton>(ID_SWITCH).GetLabel()), step.switchLabel);
        ExpectLabelledBy(frame, step.file);
        EXPECT_NE(Setting(u"LangPack").find(step.file), std::string::npos);
        if (round++ < 3) {
            const std::string file = step.file;
            Screenshot(frame, ScreenshotFolder() + "/main-window-" +
                                  file.substr(0, file.find('.')) + ".png");
        }
    }
}

// Where every control of the window lies and how large it is, in the order of the windows.
std::vector<std::string> Geometry(wxWindow& window) {
    // Top-level children, such as dialogs, are skipped, so only the window's own controls are
    // listed: class name, place within the parent and size, parent before its descendants; two
    // windows of the same layout therefore give equal lists.
    std::vector<std::string> controls;
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel()) continue;
        const wxRect r = child->GetRect();
        controls.push_back(Utf8(child->GetClassInfo()->GetClassName()) + " " +
                           std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                           std::to_string(r.width) + "x" + std::to_string(r.height));
        std::vector<std::string> below = Geometry(*child);
        controls.insert(controls.end(), below.begin(), below.end());
    }
    return controls;
}

// A change of language lays the window out anew for its texts: every control then has the
// place and size a start in that language gives it, however many changes came before.
TEST_F(FrameTest, AfterAChangeOfLanguageEveryControlIsAsAStartInItMakesIt) {
    CKovraneFrm& frame = ShowFrame();
    struct STEP {
        const char* name;
        const char* file;
    } steps[] = {
        {"English", "english.lpk"},
        {"Chinese (Simplified)", "chinese_simplified.lpk"},
        {"Chinese (Simplified)", "chinese_simplified.lpk"},
        {"Chinese (Traditional)", "chinese_traditional.lpk"},
        {"English", "english.lpk"},
        {"English", "english.lpk"},
    };
    // The same pack chosen twice in a row is included, so a repeated change must not shift any
    // control either.
    for (const STEP& step : steps) {
        SCOPED_TRACE(step.file);
        Choose(step.name);
        Menu(frame, ID_MENU_SELECT_LANGUAGE);
        PumpEvents(300);
        ASSERT_NE(Setting(u"LangPack").find(step.file), std::string::npos);
        // The path field's height is taken after the change, to compare with a fresh window built
        // in that language.
        const int fieldHeight = Find<wxWindow>(ID_PATH_FIELD).GetSize().y;

        // A new window of the same size and style, built while the chosen pack is loaded, gives
        // the layout a start in that language would give.
        auto* fresh = new CKovraneFrm(nullptr, wxID_ANY, "Kovrane"_sx, wxDefaultPosition,
                                      frame.GetSize(), frame.GetWindowStyleFlag());
        fresh->Show();
        PumpEvents(300);
        const wxWindow* freshField = wxWindow::FindWindowById(ID_PATH_FIELD, fresh);
        EXPECT_EQ(fieldHeight, freshField->GetSize().y);
        EXPECT_EQ(Geometry(frame), Geometry(*fresh));
        // The fresh window is destroyed within each step, so only one extra window is alive at a
        // time.
        fresh->Destroy();
        PumpEvents(0);
    }
}

TEST_F(FrameTest, ClosingWritesTheOuterSize) {
    CKovraneFrm& frame = ShowFrame();
    // The outer size is read after the pump, since that is the size the frame writes; for 640 x
    // 480 the setting reads "640,480".
    frame.SetSize(640, 480);
    PumpEvents(200);
    const wxSize size = frame.GetSize();
    EXPECT_TRUE(frame.Close(false));
    // Close(false) may be vetoed, and its true result shows it was not; the toolkit then destroys
    // the frame, so TearDown must not.
    _frame = nullptr; // the toolkit destroys it
    PumpEvents(0);
    EXPECT_EQ(Setting(u"Position"), std::to_string(size.x) + "," + std::to_string(size.y));
}

TEST_F(FrameTest, ExitClosesTheWindow) {
    CKovraneFrm& frame = ShowFrame();
    // The exit item closes the window through the same path, so "Position" is written and no
    // top-level window remains afterwards.
    Menu(frame, ID_MENU_EXIT);
    _frame = nullptr;
    PumpEvents(0);
    EXPECT_NE(Setting(u"Position"), "");
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

// --- what the user sees -----------------------------------------------------------------------

TEST_F(FrameTest, ScreenshotOfTheMainWindowWithAReleasesNotes) {
    const fs::path game = GameFolder("StarCraft", "1.15");
    SetSetting(u"RecentPath", game);
    CKovraneFrm& frame = ShowFrame();
    // Index 10 is "1.15.3" in kDemoReleases; the event is sent by hand because SetSelection raises
    // none.
    frame.GetReleaseList()->SetSelection(10);
    wxCommandEvent event(wxEVT_LISTBOX, ID_RELEASE_LIST);
    event.SetEventObject(frame.GetReleaseList());
    event.SetInt(10);
    frame.GetReleaseList()->GetEventHandler()->ProcessEvent(event);
    PumpEvents(400);
    EXPECT_EQ(PaneText(frame), "StarCraft version 1.15.3.\nRelease notes");
    wxImage shot = Screenshot(frame, ScreenshotFolder() + "/main-window.png");
    // More than 2000 pixels differ from the frame's background, so the shot shows real content
    // rather than an empty window.
    EXPECT_GT(CountPixelsUnlike(shot, frame.GetBackgroundColour()), 2000u);
    // The refresh button shows its picture, not only its background.
    wxWindow& refresh = Find<wxWindow>(ID_REFRESH);
    // With a tolerance of 40, more than 20 pixels of the refresh button must differ from its
    // background colour.
    EXPECT_GT(CountPixelsUnlike(Screenshot(refresh), refresh.GetBackgroundColour(), 40), 20u);
}

} // namespace
} // namespace Dunmere::Testing
