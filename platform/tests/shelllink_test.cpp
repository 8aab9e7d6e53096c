// Shortcuts as desktop entries, read back as a launcher reads them: the string escapes undone,
// the Exec value split by its quoting rules and "%%" made "%" again. Every entry written is
// also given to the desktop-entry checker, and one is started by a real launcher.
#include "platform/shelllink.h"

#include "platform/syserror.h"
#include "platform/tests/desktop_entry.h"
#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Dunmere::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::Args;
using Testing::KeyValue;
using Testing::kValidator;
using Testing::SplitExec;
using Testing::UnescapeString;
using Testing::Validate;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsExecutable(const fs::path& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Programs and arguments that each need one of the quoting rules.
struct LINK_CASE {
    std::string program;
    Args args;
};
const LINK_CASE kLinkCases[] = {
    {"/opt/kovrane/kovrane", {"/q", "/x", "/snr", "/v:1.16.1"}},
    {"/opt/kovrane/kovrane", {}},
    {"/opt/my games/kovrane", {"/v:1.16 beta", " lead", "trail ", "tab\there", ""}},
    {"/opt/say \"hi\"/kovrane", {"say \"hi\"", "it's", "\"", "''"}},
    {"/opt/100%/kovrane", {"100%", "%f", "%%", "%", "a%b c"}},
    {"/opt/$HOME/`id`", {"$HOME", "`id`", "$(id)", "a b$c`d"}},
    {"/opt/back\\slash/kovrane", {"C:\\Games\\", "\\", "\\\\", "a\\\"b", "end\\ x\\"}},
    {"/opt/kovrane/kovrane", {"a;b|c&d", "<in>out", "~user", "*?#", "(x)", "line\nbreak", "cr\r"}},
    {"/opt/kovrane/kovrane", {"Ünïcödé 星际", "=", "x=y"}},
};

class ShellLinkTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = fs::canonical(Testing::MakeTempFolder("shelllink")); }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(_dir / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(_dir);
    }

    // Saves the case's shortcut as "<n>.lnk" and returns the entry written.
    fs::path Save(const std::string& name, const LINK_CASE& c, const std::string& comment = "") {
        const fs::path link = _dir / (name + ".lnk");
        EXPECT_TRUE(SaveShellLink(link.c_str(), SHELL_LINK{c.program, c.args, comment, {"Game"}}))
            << name << ": " << GetLastError();
        return _dir / (name + ".desktop");
    }

    fs::path _dir;
};

TEST_F(ShellLinkTest, ExecGivesBackTheProgramAndEveryArgument) {
    int n = 0;
    for (const LINK_CASE& c : kLinkCases) {
        SCOPED_TRACE(c.program);
        const fs::path entry = Save("case " + std::to_string(++n), c);
        const std::string text = ReadText(entry);
        std::optional<std::string> exec = KeyValue(text, "Exec");
        ASSERT_TRUE(exec) << text;
        Args expected = {c.program};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(SplitExec(UnescapeString(*exec)), expected) << *exec;
        EXPECT_TRUE(IsExecutable(entry));
    }
    // Nothing but the entries: no ".lnk", no file left from the writing.
    std::vector<std::string> names = Names(_dir);
    EXPECT_EQ(names.size(), std::size(kLinkCases));
    for (const std::string& name : names)
        EXPECT_TRUE(name.ends_with(".desktop")) << name;
}

TEST_F(ShellLinkTest, TheCheckerAcceptsEveryEntry) {
    if (!fs::exists(kValidator)) GTEST_SKIP() << "desktop-file-validate is not installed";
    int n = 0;
    for (const LINK_CASE& c : kLinkCases) {
        ++n;
        const fs::path entry = Save("case " + std::to_string(n), c, n % 2 ? "" : "a\tcomment");
        EXPECT_EQ(Validate(entry), "") << ReadText(entry);
    }
    // Names that need the string escapes.
    for (const char* name : {" leading blank", "tab\tand\\backslash", "100% 星"}) {
        const fs::path entry = Save(name, kLinkCases[0]);
        EXPECT_EQ(Validate(entry), "") << ReadText(entry);
        EXPECT_EQ(UnescapeString(KeyValue(ReadText(entry), "Name").value_or("")), name);
    }
}

// A launcher's own reading: the entry is started and the program records what it was given.
TEST_F(ShellLinkTest, ALauncherStartsTheProgramWithTheSameArguments) {
    if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio (the GLib launcher) is not installed";
    // Not "%" in the program's path: GLib looks for the program before it undoes "%%".
    const fs::path folder = _dir / "odd $dir `x` \\";
    fs::create_directories(folder);
    const fs::path recorder = folder / "record args";
    const fs::path record = _dir / "args.txt";
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"<$a>\"; done > '"
                            << record.string() << ".new'\nmv '" << record.string() << ".new' '"
                            << record.string() << "'\n";
    fs::permissions(recorder, fs::perms(0755));
    const Args args = {"/q", "/v:1.16 beta", "\"q\"", "$HOME", "`id`", "a\\b\\", "100%", ""};
    const fs::path entry = Save("launch", LINK_CASE{recorder.string(), args});

    Testing::CEnvVar noDisplay("DISPLAY", nullptr);
    ASSERT_EQ(std::system(("/usr/bin/gio launch '" + entry.string() + "'").c_str()), 0);
    for (int i = 0; i < 100 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string expected;
    for (const std::string& arg : args)
        expected += "<" + arg + ">\n";
    EXPECT_EQ(ReadText(record), expected);
}

TEST_F(ShellLinkTest, TheEntryHoldsTheKeysOfAnApplication) {
    const fs::path entry = Save("StarCraft 1.16.1", kLinkCases[0], "Starts 1.16.1");
    EXPECT_EQ(ReadText(entry), "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=StarCraft 1.16.1\n"
                               "Exec=\"/opt/kovrane/kovrane\" /q /x /snr /v:1.16.1\n"
                               "Comment=Starts 1.16.1\n"
                               "Categories=Game;\n"
                               "Terminal=false\n");
    // Without a description there is no comment.
    EXPECT_EQ(KeyValue(ReadText(Save("Kovrane", kLinkCases[1])), "Comment"), std::nullopt);
}

TEST(ShellLinkNameTest, TheEntryTakesDesktopInPlaceOfLnk) {
    struct {
        const char* path;
        const char* entry;
        const char* name;
    } const cases[] = {
        {"/d/StarCraft 1.16.1.lnk", "/d/StarCraft 1.16.1.desktop", "StarCraft 1.16.1"},
        {"/d/Kovrane.LNK", "/d/Kovrane.desktop", "Kovrane"},
        {"/d/Kovrane.desktop", "/d/Kovrane.desktop", "Kovrane"},
        {"/d/Kovrane", "/d/Kovrane.desktop", "Kovrane"},
        {"/d.lnk/a.b", "/d.lnk/a.b.desktop", "a.b"},
        {"Kovrane.lnk", "Kovrane.desktop", "Kovrane"},
        {"/d/.lnk", "/d/.desktop", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IMPL::DesktopEntryPath(c.path), c.entry) << c.path;
        EXPECT_EQ(IMPL::DesktopEntryName(c.path), c.name) << c.path;
    }
}

TEST_F(ShellLinkTest, AnExistingEntryIsReplacedWhole) {
    std::ofstream(_dir / "Kovrane.desktop") << "[Desktop Entry]\nType=Link\nName=old\nURL=x\n";
    fs::permissions(_dir / "Kovrane.desktop", fs::perms(0444));
    const fs::path entry = Save("Kovrane", kLinkCases[1]);
    EXPECT_EQ(KeyValue(ReadText(entry), "Name"), "Kovrane");
    EXPECT_EQ(KeyValue(ReadText(entry), "URL"), std::nullopt);
    EXPECT_TRUE(IsExecutable(entry));
    EXPECT_EQ(Names(_dir), (std::vector<std::string>{"Kovrane.desktop"}));
}

TEST_F(ShellLinkTest, AFailureReturnsFalseAndLeavesNothing) {
    const SHELL_LINK link{"/opt/kovrane/kovrane", {"/q"}, "", {}};
    struct {
        fs::path path;
        uint32_t error;
    } const cases[] = {
        {_dir / "missing" / "Kovrane.lnk", ENOENT},
        {_dir / "file" / "Kovrane.lnk", ENOTDIR},
        {_dir / "folder.lnk", EISDIR}, // folder.desktop is a folder
        {_dir / ".lnk", EINVAL},       // no name to show
    };
    std::ofstream(_dir / "file") << "x";
    fs::create_directory(_dir / "folder.desktop");
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(SaveShellLink(c.path.c_str(), link)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_EQ(Names(_dir), (std::vector<std::string>{"file", "folder.desktop"}));
    EXPECT_TRUE(fs::is_empty(_dir / "folder.desktop"));
}

// What the entry format cannot write (bytes that are no UTF-8, control characters without an
// escape, a category that is no plain word) is refused, not written for a checker or a
// launcher to reject.
TEST_F(ShellLinkTest, TextTheFormatCannotHoldIsRefused) {
    const SHELL_LINK good{"/opt/kovrane/kovrane", {"/v:1.15"}, "", {"Game"}};
    struct {
        const char* what;
        std::string name;
        SHELL_LINK link;
    } const cases[] = {
        {"name: escape", "Star\x1b[31mCraft", good},
        {"name: delete", "Star\x7f", good},
        {"name: no UTF-8", "Star\xff", good},
        {"argument: bell", "Kovrane", {good.target, {"/v:\x07"}, "", {"Game"}}},
        {"argument: NUL", "Kovrane", {good.target, {std::string("a\0b", 3)}, "", {"Game"}}},
        {"argument: cut UTF-8", "Kovrane", {good.target, {"\xe6\x98"}, "", {"Game"}}},
        {"program: form feed", "Kovrane", {"/opt/k\fk", {}, "", {"Game"}}},
        {"comment: backspace", "Kovrane", {good.target, {}, "a\bb", {"Game"}}},
        // C1 controls: some readers take U+0085 for a line break, which would start a line
        // of the comment's choosing
        {"comment: next line", "Kovrane",
         {good.target, {}, "Switch\xc2\x85" "Exec=/usr/bin/evil", {"Game"}}},
        {"name: first C1", "Star\xc2\x80", good},
        {"argument: last C1", "Kovrane", {good.target, {"/v:\xc2\x9f"}, "", {"Game"}}},
        {"category: list", "Kovrane", {good.target, {}, "", {"Game;Other"}}},
        {"category: empty", "Kovrane", {good.target, {}, "", {""}}},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        const fs::path link = _dir / (c.name + ".lnk");
        EXPECT_FALSE(SaveShellLink(link.c_str(), c.link)) << c.what;
        EXPECT_EQ(GetLastError(), uint32_t(EINVAL)) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(_dir));
    // U+FFFD written as such is text like any other, and so are the neighbours of the C1
    // controls.
    EXPECT_TRUE(SaveShellLink((_dir / "\xef\xbf\xbd.lnk").c_str(), good));
    EXPECT_TRUE(SaveShellLink((_dir / "Kovrane.lnk").c_str(),
                              {good.target, {"~\xc2\xa0"}, "\xc2\xa0", {"Game"}}));
}

// A folder of shortcuts in the user's applications folder is a submenu of the applications
// menu, as the Start menu shows one, the way the freedesktop menus make one: read back by a
// real parser of the menu files, over a system menu of the usual form (a Games menu, and an
// Other menu for what nothing else takes).
TEST_F(ShellLinkTest, AFolderOfTheApplicationsMenuIsASubmenu) {
    if (!Testing::HasMenuParser()) GTEST_SKIP() << "the menu parser (python3-xdg) is not installed";
    const fs::path data = _dir / "data", config = _dir / "config", system = _dir / "xdg";
    Testing::CEnvVar dataHome("XDG_DATA_HOME", data.string());
    Testing::CEnvVar configHome("XDG_CONFIG_HOME", config.string());
    Testing::CEnvVar configDirs("XDG_CONFIG_DIRS", system.string());
    Testing::CEnvVar dataDirs("XDG_DATA_DIRS", (_dir / "no-system-data").string());
    Testing::CEnvVar prefix("XDG_MENU_PREFIX", nullptr);
    Testing::WriteSystemMenu(system);
    const fs::path folder = data / "applications" / "StarCraft";
    fs::create_directories(folder);
    const SHELL_LINK game{"/opt/kovrane/kovrane", {"/v:1.16.1"}, "", {"Game"}};
    for (int run = 0; run < 2; ++run) // written again, the menu stays the same
        for (const char* name : {"StarCraft 1.16.1.lnk", "Kovrane.lnk", "A & <b>.lnk"})
            ASSERT_TRUE(SaveShellLink((folder / name).c_str(), game)) << GetLastError();
    // An entry beside the folder is no part of it.
    ASSERT_TRUE(SaveShellLink((data / "applications" / "Top.lnk").c_str(), game));

    std::vector<std::string> menu = Testing::MenuEntries(_dir);
    std::sort(menu.begin(), menu.end());
    EXPECT_EQ(menu, (std::vector<std::string>{
                        "Games||StarCraft-A & <b>.desktop",
                        "Games||StarCraft-Kovrane.desktop",
                        "Games||StarCraft-StarCraft 1.16.1.desktop",
                        "Games||Top.desktop",
                        "StarCraft|StarCraft|StarCraft-A & <b>.desktop",
                        "StarCraft|StarCraft|StarCraft-Kovrane.desktop",
                        "StarCraft|StarCraft|StarCraft-StarCraft 1.16.1.desktop",
                    }));
    if (fs::exists(Testing::kValidator)) {
        for (const fs::directory_entry& e : fs::directory_iterator(data / "desktop-directories"))
            EXPECT_EQ(Validate(e.path()), "") << ReadText(e.path());
    }
}

// The desktops' own menus (GNOME's, LXDE's, Xfce's, as Debian installs them) merge the folder
// named after their file, which $XDG_MENU_PREFIX names: each shows the submenu, beside the
// menu without a prefix.
TEST_F(ShellLinkTest, TheSessionsOwnMenuShowsTheSubmenu) {
    if (!Testing::HasMenuParser()) GTEST_SKIP() << "the menu parser (python3-xdg) is not installed";
    const fs::path data = _dir / "data", config = _dir / "config", plain = _dir / "xdg";
    Testing::WriteSystemMenu(plain);
    Testing::CEnvVar dataHome("XDG_DATA_HOME", data.string());
    Testing::CEnvVar configHome("XDG_CONFIG_HOME", config.string());
    const fs::path folder = data / "applications" / "StarCraft";
    fs::create_directories(folder);
    const SHELL_LINK game{"/opt/kovrane/kovrane", {"/v:1.16.1"}, "", {"Game"}};
    struct {
        const char* prefix;
        fs::path configDirs;
        const char* package;
    } const menus[] = {{"gnome-", "/etc/xdg", "gnome-menus"},
                       {"lxde-", "/etc/xdg", "lxmenu-data"},
                       {"xfce-", "/etc/xdg", "libgarcon-common"},
                       {"", plain, ""}};
    for (const auto& m : menus) {
        SCOPED_TRACE(m.prefix);
        const fs::path file =
            m.configDirs / "menus" / (std::string(m.prefix) + "applications.menu");
        ASSERT_TRUE(fs::exists(file)) << file << " is missing: install " << m.package;
        Testing::CEnvVar prefix("XDG_MENU_PREFIX", m.prefix);
        Testing::CEnvVar configDirs("XDG_CONFIG_DIRS", m.configDirs.string());
        ASSERT_TRUE(SaveShellLink((folder / "Kovrane.lnk").c_str(), game)) << GetLastError();
        std::vector<std::string> submenu;
        for (const std::string& line : Testing::MenuEntries(_dir, false))
            if (line.starts_with("StarCraft|")) submenu.push_back(line);
        EXPECT_EQ(submenu,
                  std::vector<std::string>{"StarCraft|StarCraft|StarCraft-Kovrane.desktop"});
    }
}

TEST_F(ShellLinkTest, AReadOnlyFolderReturnsFalseAndLeavesNothing) {
    fs::create_directory(_dir / "locked");
    fs::permissions(_dir / "locked", fs::perms(0555));
    std::ofstream(_dir / "locked" / "probe") << "x";
    if (fs::exists(_dir / "locked" / "probe"))
        GTEST_SKIP() << "permissions do not hold for this user";
    const fs::path link = _dir / "locked" / "Kovrane.lnk";
    EXPECT_FALSE(SaveShellLink(link.c_str(), SHELL_LINK{"/opt/kovrane/kovrane", {}, "", {}}));
    EXPECT_EQ(GetLastError(), uint32_t(EACCES));
    EXPECT_TRUE(fs::is_empty(_dir / "locked"));
}

TEST(ShellLinkEscapeTest, StringValuesEscapeWhatAReaderWouldChange) {
    struct {
        const char* value;
        const char* escaped;
    } const cases[] = {
        {"StarCraft 1.16.1", "StarCraft 1.16.1"},
        {" lead", "\\slead"},
        {"  two", "\\s two"},
        {"a\\b", "a\\\\b"},
        {"l1\nl2\tt\rr", "l1\\nl2\\tt\\rr"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMPL::EscapeString(c.value), c.escaped) << c.value;
}

} // namespace
} // namespace Dunmere::Platform
