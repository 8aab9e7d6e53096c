// The shortcuts without a window: which files a list of releases and a pack's labels give, names
// from outside made into file names, release names that reach the program whole, and one
// shortcut written and read back as a launcher reads it.
#include "app/shortcuts.h"

#include "app/tests/app_fixtures.h"

#include "system/process.h"

#include "platform/tests/desktop_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Text;
using Testing::W;
using Testing::Wide;

std::vector<wstringEx> Releases(const std::vector<std::u16string>& names) {
    std::vector<wstringEx> releases;
    for (const std::u16string& name : names)
        releases.push_back(Wide(name));
    return releases;
}

// The arguments a program started with the command line receives, its own name first.
std::vector<std::u16string> Received(const wstringEx& arguments) {
    std::vector<std::u16string> args;
    for (const wstringEx& arg : IMPL::SplitCommandLine(u"kovrane "_wx + arguments))
        args.push_back(Text(arg));
    return args;
}

TEST(ShortcutListTest, OneShortcutPerReleaseInListOrderThenTheProgramsOwn) {
    const std::vector<std::u16string> names = {
        u"1.08b", u"1.09", u"1.10", u"1.11b",  u"1.12b",  u"1.13d",  u"1.13e",
        u"1.13f", u"1.14", u"1.15", u"1.15.3", u"1.16.0", u"1.16.1",
    };
    const std::vector<SHORTCUT> shortcuts =
        ListShortcuts(Releases(names), u"StarCraft"_wx, u"Kovrane"_wx);
    ASSERT_EQ(shortcuts.size(), 14u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Text(shortcuts[i].fileName), u"StarCraft " + names[i] + u".lnk");
        EXPECT_EQ(Text(shortcuts[i].arguments), u"/q /x /snr /v:" + names[i]);
    }
    EXPECT_EQ(Text(shortcuts.back().fileName), u"Kovrane.lnk");
    EXPECT_EQ(Text(shortcuts.back().arguments), u"");

    // Another pack's labels name the same shortcuts; the arguments stay.
    const std::vector<SHORTCUT> other =
        ListShortcuts(Releases({u"1.16.1"}), u"星际争霸"_wx, u"版本切换"_wx);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(Text(other[0].fileName), u"星际争霸 1.16.1.lnk");
    EXPECT_EQ(Text(other[0].arguments), u"/q /x /snr /v:1.16.1");
    EXPECT_EQ(Text(other[1].fileName), u"版本切换.lnk");
}

TEST(ShortcutListTest, NamesFromOutsideBecomeNamesInTheFolder) {
    struct {
        std::u16string release, gameLabel, appLabel;
        std::u16string releaseFile, appFile;
    } const cases[] = {
        {u"../../x", u"StarCraft", u"Kovrane", u"StarCraft .._.._x.lnk", u"Kovrane.lnk"},
        {u"..\\x", u"StarCraft", u"..", u"StarCraft .._x.lnk", u"__.lnk"},
        {u"/etc/passwd", u"a/b", u".", u"a_b _etc_passwd.lnk", u"_.lnk"},
        {std::u16string(u"nul\0x", 5), u"StarCraft", u"", u"StarCraft nul_x.lnk", u"_.lnk"},
        {u"", u"", u"...", u" .lnk", u"___.lnk"},
    };
    for (const auto& c : cases) {
        const std::vector<SHORTCUT> shortcuts =
            ListShortcuts({Wide(c.release)}, Wide(c.gameLabel), Wide(c.appLabel));
        ASSERT_EQ(shortcuts.size(), 2u);
        EXPECT_EQ(Text(shortcuts[0].fileName), c.releaseFile);
        EXPECT_EQ(Text(shortcuts[1].fileName), c.appFile);
    }
    // The Start-menu folder is named the same way.
    EXPECT_EQ(Text(MakeFileName(u"StarCraft"_wx)), u"StarCraft");
    EXPECT_EQ(Text(MakeFileName(u"../up"_wx)), u".._up");
    EXPECT_EQ(Text(MakeFileName(u".."_wx)), u"__");
    EXPECT_EQ(Text(MakeFileName(u".hidden."_wx)), u".hidden.");
}

TEST(ShortcutListTest, AReleaseNameReachesTheProgramAsOneArgument) {
    const std::u16string names[] = {
        u"1.16.1", u"1.16 beta", u"say \"hi\"", u"tab\there", u"end\\", u"C:\\dir\\",
        u"a\\\"b", u"\\\\\"",    u"",           u" ",         u"\"",    u"q\"\"q",
    };
    for (const std::u16string& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const std::vector<SHORTCUT> shortcuts =
            ListShortcuts({Wide(name)}, u"StarCraft"_wx, u"Kovrane"_wx);
        EXPECT_EQ(Received(shortcuts[0].arguments),
                  (std::vector<std::u16string>{u"kovrane", u"/q", u"/x", u"/snr", u"/v:" + name}));
    }
    EXPECT_EQ(Text(QuoteArgument(u"plain\\path"_wx)), u"plain\\path");
    EXPECT_EQ(Text(QuoteArgument(u"a b\\"_wx)), u"\"a b\\\\\"");
}

class CreateShellLinkTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = fs::canonical(Testing::MakeTempFolder("shortcut")); }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path _dir;
};

TEST_F(CreateShellLinkTest, TheEntryStartsTheTargetWithTheSplitArguments) {
    const fs::path target = _dir / "my games" / "kovrane";
    const fs::path link = _dir / "StarCraft 1.16 beta.lnk";
    ASSERT_TRUE(CreateShellLink(W(link), W(target), u"/q /x /snr \"/v:1.16 beta\" \"\" a\\\"b"_wx,
                                wstringEx()));
    const fs::path entry = _dir / "StarCraft 1.16 beta.desktop";
    const std::string text = Testing::ReadFile(entry);
    EXPECT_EQ(Testing::ExecOf(text),
              (Testing::Args{target.string(), "/q", "/x", "/snr", "/v:1.16 beta", "", "a\"b"}));
    EXPECT_EQ(Testing::KeyValue(text, "Name"), "StarCraft 1.16 beta");
    EXPECT_NE(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(Testing::Names(_dir), (std::vector<std::string>{"StarCraft 1.16 beta.desktop"}));

    // No arguments: the program alone.
    ASSERT_TRUE(CreateShellLink(W(_dir / "Kovrane.lnk"), W(target), wstringEx(), wstringEx()));
    EXPECT_EQ(Testing::ExecOf(Testing::ReadFile(_dir / "Kovrane.desktop")),
              (Testing::Args{target.string()}));
}

// As everywhere else, a folder spelled in another case is the folder that is there.
TEST_F(CreateShellLinkTest, TheFolderIsFoundWithoutRegardToCase) {
    fs::create_directories(_dir / "Desktop");
    ASSERT_TRUE(
        CreateShellLink(W(_dir / "DESKTOP" / "Kovrane.lnk"), u"/k"_wx, wstringEx(), wstringEx()));
    EXPECT_EQ(Testing::Names(_dir), (std::vector<std::string>{"Desktop"}));
    EXPECT_EQ(Testing::Names(_dir / "Desktop"), (std::vector<std::string>{"Kovrane.desktop"}));
}

TEST_F(CreateShellLinkTest, AShortcutThatCannotBeWrittenIsFalse) {
    EXPECT_FALSE(
        CreateShellLink(W(_dir / "missing" / "Kovrane.lnk"), u"/k"_wx, wstringEx(), wstringEx()));
    // A release name or a label with a control character no entry can hold (from a volume or
    // a pack), and a name with bytes that are no UTF-8 (an undecodable file name).
    EXPECT_FALSE(CreateShellLink(W(_dir / "StarCraft 1.15.lnk"), u"/k"_wx, u"/v:1.15\u0001"_wx,
                                 wstringEx()));
    EXPECT_FALSE(CreateShellLink(W(_dir / "Star\x1b"
                                          "Craft.lnk"),
                                 u"/k"_wx, wstringEx(), wstringEx()));
    EXPECT_FALSE(CreateShellLink(W(_dir) + u"/\xDC80.lnk"_wx, u"/k"_wx, wstringEx(), wstringEx()));
    EXPECT_TRUE(fs::is_empty(_dir));
}

// Menus file the shortcuts with the games.
TEST_F(CreateShellLinkTest, TheEntryIsAGame) {
    ASSERT_TRUE(CreateShellLink(W(_dir / "Kovrane.lnk"), u"/k"_wx, wstringEx(), wstringEx()));
    EXPECT_EQ(Testing::KeyValue(Testing::ReadFile(_dir / "Kovrane.desktop"), "Categories"),
              "Game;");
}

} // namespace
} // namespace Dunmere
