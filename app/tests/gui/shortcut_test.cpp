// The File menu's shortcuts under Xvfb: a real main window over the demo volume writes its
// entries into the desktop and Start-menu folders of a user kept in a temporary folder; the
// entries are read back as a launcher reads them and one is run against a fake program that
// records its arguments.
#include "app/tests/gui/frame_fixture.h"

#include "app/kovraneframe.h"

#include "wxml/mlcontrols.h"
#include "wxml/tests/lpk_writer.h"


#include "platform/process.h"
#include "platform/tests/desktop_entry.h"

#include <gtest/gtest.h>

#include <wx/choicdlg.h>
#include <wx/listbox.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace Dunmere::Testing {
namespace {

namespace fs = std::filesystem;

// The entry names the English pack gives for these releases, sorted.
std::vector<std::string> EnglishEntries(const std::vector<std::string>& releases) {
    std::vector<std::string> names = {"Kovrane.desktop"};
    for (const std::string& release : releases)
        names.push_back("StarCraft " + release + ".desktop");
    std::sort(names.begin(), names.end());
    return names;
}

// The host of the fixture with the program at another path, so that the entries start a
// program the test can run.
class CAppPathHost : public IKovraneHost {
public:
    CAppPathHost(IKovraneHost& host, const fs::path& appPath)
        : _host(host)
        , _appPath(WPath(appPath)) {}
    ~CAppPathHost() noexcept override {}
    CVVolHandle GetVolume() override { return _host.GetVolume(); }
    CFakeRegistry& GetSettings() override { return _host.GetSettings(); }
    wxString GetAppName() const override { return _host.GetAppName(); }
    uint32_t GetVersionCode() const override { return _host.GetVersionCode(); }
    wstringEx GetAppPath() const override { return _appPath; }

private:
    IKovraneHost& _host;
    wstringEx _appPath;
};

class ShortcutTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        _user.emplace(_dir / "user");
        _desktop = _dir / "user" / "home" / "Desktop";
        _applications = _dir / "user" / "home" / ".local" / "share" / "applications";
    }
    void TearDown() override {
        FrameTest::TearDown();
        _user.reset();
    }

    static void Menu(wxFrame& frame, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(&frame);
        frame.ProcessWindowEvent(event);
    }

    // The program the entries start: a script that writes its arguments, one a line, to record.
    fs::path FakeProgram(const fs::path& record) {
        const fs::path program = _dir / "my apps" / "kovrane";
        fs::create_directories(program.parent_path());
        WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               record.string() + "'\n");
        fs::permissions(program, fs::perms(0755));
        return program;
    }

    // Runs the entry's Exec line as a launcher does, without a shell, and gives the arguments
    // the program recorded.
    std::vector<std::string> Run(const fs::path& entry, const fs::path& record) {
        const Args args = ExecOf(ReadFile(entry));
        if (args.empty()) return {};
        Platform::PROCESS process;
        Platform::SPAWN_REQUEST request;
        request.path = args[0];
        request.args = args;
        if (!Platform::SpawnProcess(request, process)) {
            ADD_FAILURE() << "cannot start " << args[0];
            return {};
        }
        EXPECT_EQ(Platform::WaitProcess(process, 10000), Platform::EWaitResult::Signaled);
        Platform::CloseProcess(process);
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(record));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    std::optional<CUserFolders> _user;
    fs::path _desktop, _applications;
};

TEST_F(ShortcutTest, TheDesktopGetsOneEntryPerReleaseAndTheProgramsOwn) {
    const fs::path record = _dir / "args.txt";
    CAppPathHost host(*_host, FakeProgram(record));
    SetKovraneHost(&host);
    CKovraneFrm& frame = ShowFrame();
    ASSERT_EQ(frame.GetReleaseList()->GetCount(), kDemoReleases.size());

    Menu(frame, ID_MENU_SHORTCUT_DESKTOP);
    EXPECT_EQ(Names(_desktop), EnglishEntries(kDemoReleases));
    EXPECT_EQ(KeyValue(ReadFile(_desktop / "StarCraft 1.16.1.desktop"), "Name"),
              "StarCraft 1.16.1");
    for (const char* release : {"1.08b", "1.16.1"}) {
        EXPECT_EQ(Run(_desktop / ("StarCraft " + std::string(release) + ".desktop"), record),
                  (std::vector<std::string>{"/q", "/x", "/snr", std::string("/v:") + release}));
    }
    EXPECT_EQ(Run(_desktop / "Kovrane.desktop", record), std::vector<std::string>{});
    if (fs::exists(kValidator)) {
        for (const std::string& name : Names(_desktop))
            EXPECT_EQ(Validate(_desktop / name), "") << name;
    }
    // What the user sees afterwards: the window as it was (a box would have failed the test).
    Screenshot(frame, ScreenshotFolder() + "/shortcuts-written.png");

    // Once more: the same files, written again.
    WriteFile(_desktop / "Kovrane.desktop", "damaged");
    Menu(frame, ID_MENU_SHORTCUT_DESKTOP);
    EXPECT_EQ(Names(_desktop), EnglishEntries(kDemoReleases));
    EXPECT_EQ(KeyValue(ReadFile(_desktop / "Kovrane.desktop"), "Name"), "Kovrane");
    SetKovraneHost(&*_host);
}

// A desktop folder the user named elsewhere is the one that gets the entries.
TEST_F(ShortcutTest, TheDesktopIsTheUsersDesktopFolder) {
    const fs::path elsewhere = _dir / "user" / "home" / "Schreibtisch";
    fs::create_directories(_dir / "user" / "home" / ".config");
    WriteFile(_dir / "user" / "home" / ".config" / "user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    CKovraneFrm& frame = MakeFrame();
    Menu(frame, ID_MENU_SHORTCUT_DESKTOP);
    EXPECT_EQ(Names(elsewhere), EnglishEntries(kDemoReleases));
    EXPECT_FALSE(fs::exists(_desktop));
}

TEST_F(ShortcutTest, TheStartMenuGetsAGameFolderMadeWhenMissing) {
    CEnvVar data("XDG_DATA_HOME", (_dir / "data").string());
    fs::create_directories(_dir / "data" / "applications");
    CKovraneFrm& frame = MakeFrame();
    Menu(frame, ID_MENU_SHORTCUT_START_MENU);
    EXPECT_EQ(Names(_dir / "data" / "applications"), std::vector<std::string>{"StarCraft"});
    EXPECT_EQ(Names(_dir / "data" / "applications" / "StarCraft"), EnglishEntries(kDemoReleases));
    // The folder there already: written into again.
    Menu(frame, ID_MENU_SHORTCUT_START_MENU);
    EXPECT_EQ(Names(_dir / "data" / "applications" / "StarCraft"), EnglishEntries(kDemoReleases));
}

// The game's folder in the Start menu is the applications menu's StarCraft submenu, holding
// every shortcut, as the freedesktop menu parser reads the menus.
TEST_F(ShortcutTest, TheStartMenuShortcutsAreTheStarCraftSubmenu) {
    if (!HasMenuParser()) GTEST_SKIP() << "the menu parser (python3-xdg) is not installed";
    CEnvVar configDirs("XDG_CONFIG_DIRS", (_dir / "xdg").string());
    CEnvVar dataDirs("XDG_DATA_DIRS", (_dir / "no-system-data").string());
    CEnvVar prefix("XDG_MENU_PREFIX", nullptr);
    WriteSystemMenu(_dir / "xdg");
    CKovraneFrm& frame = MakeFrame();
    Menu(frame, ID_MENU_SHORTCUT_START_MENU);
    std::vector<std::string> expected;
    for (const std::string& entry : EnglishEntries(kDemoReleases)) {
        expected.push_back("Games||StarCraft-" + entry);
        expected.push_back("StarCraft|StarCraft|StarCraft-" + entry);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> menu = MenuEntries(_dir);
    std::sort(menu.begin(), menu.end());
    EXPECT_EQ(menu, expected);
}

// A fresh account has no applications folder yet: it is made with the game's folder in it.
TEST_F(ShortcutTest, AMissingStartMenuFolderIsMade) {
    CKovraneFrm& frame = MakeFrame();
    Menu(frame, ID_MENU_SHORTCUT_START_MENU);
    EXPECT_EQ(Names(_applications), std::vector<std::string>{"StarCraft"});
    EXPECT_EQ(Names(_applications / "StarCraft"), EnglishEntries(kDemoReleases));
}

// A volume of two releases with the English pack and one that names the game and the program
// otherwise.
class ShortcutLanguageTest : public ShortcutTest {
protected:
    void SetUp() override {
        ShortcutTest::SetUp();
        UseTwoReleaseVolume("chinese.lpk", ChinesePack());
    }

    static std::string ChinesePack() {
        std::string body;
        for (auto [id, key, label] : {std::tuple{110000u, "Kovrane", "版本切换器"},
                                      std::tuple{110010u, "StarCraft", "星际争霸"}})
            body += BodyEntry(Record(id, Field(1, key) + Field(2, List({label}))));
        const std::string header = HeaderU32(1, kEngineVersion) + HeaderText(2, ",65001,") +
                                   HeaderText(3, "Chinese Test") + HeaderText(4, "Chinese Test") +
                                   HeaderText(5, ",zh_CN,") + HeaderText(6, "UTF-8") +
                                   HeaderText(11, "Kovrane") + HeaderU32(12, 0x08000000);
        return Pack(header, body);
    }

    // Answers the language chooser with the entry holding name.
    static void Choose(const std::string& name) {
        DialogAnswers().Expect([name](wxDialog& dialog) {
            auto& chooser = dynamic_cast<wxSingleChoiceDialog&>(dialog);
            for (wxWindow* child : dialog.GetChildren())
                if (auto* list = dynamic_cast<wxListBox*>(child))
                    for (unsigned i = 0; i < list->GetCount(); ++i)
                        if (Utf8(list->GetString(i)).find(name) != std::string::npos)
                            chooser.SetSelection(int(i));
            return int(wxID_OK);
        });
    }
};

TEST_F(ShortcutLanguageTest, AfterALanguageChangeTheNamesAreTheNewPacks) {
    CEnvVar data("XDG_DATA_HOME", (_dir / "data").string());
    fs::create_directories(_dir / "data" / "applications");
    CKovraneFrm& frame = ShowFrame();
    Menu(frame, ID_MENU_SHORTCUT_DESKTOP);
    Choose("Chinese Test");
    Menu(frame, ID_MENU_SELECT_LANGUAGE);
    PumpEvents(200);
    ASSERT_EQ(Utf8(frame.GetTitle()), "版本切换器");

    Menu(frame, ID_MENU_SHORTCUT_DESKTOP);
    std::vector<std::string> expected = EnglishEntries({"1.15", "1.16.1"});
    for (const char* name :
         {"版本切换器.desktop", "星际争霸 1.15.desktop", "星际争霸 1.16.1.desktop"})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(_desktop), expected); // the English ones stay
    EXPECT_EQ(ExecOf(ReadFile(_desktop / "星际争霸 1.16.1.desktop")),
              (Args{"/opt/kovrane/kovrane", "/q", "/x", "/snr", "/v:1.16.1"}));
    EXPECT_EQ(KeyValue(ReadFile(_desktop / "版本切换器.desktop"), "Name"), "版本切换器");
    if (fs::exists(kValidator)) {
        EXPECT_EQ(Validate(_desktop / "星际争霸 1.16.1.desktop"), "");
    }

    Menu(frame, ID_MENU_SHORTCUT_START_MENU);
    EXPECT_EQ(Names(_dir / "data" / "applications"), std::vector<std::string>{"星际争霸"});
    EXPECT_EQ(Names(_dir / "data" / "applications" / "星际争霸"),
              (std::vector<std::string>{"星际争霸 1.15.desktop", "星际争霸 1.16.1.desktop",
                                        "版本切换器.desktop"}));
}

} // namespace
} // namespace Dunmere::Testing
