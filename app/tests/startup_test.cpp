#include "app/startup.h"

#include "app/tests/app_fixtures.h"
#include "app/tests/typed_values.h"

#include "runtime/exceptions.h"
#include "runtime/textconv.h"

#include "platform/tests/file_systems.h"
#include "platform/tests/special_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Text;
using Testing::W;

// --- the settings file ----------------------------------------------------------------------

class OpenSettingsFileTest : public Testing::CTempFolderTest {
protected:
    fs::path Cfg() const { return _dir / "cfg" / "kovrane.cfg"; }
    fs::path Damaged() const { return _dir / "cfg" / "kovrane.cfg.damaged"; }

    // A settings file holding StartPath = text, written by the tree itself.
    void WriteGoodFile(const std::u16string& text) {
        CFakeRegistry tree;
        tree.WriteValue(u"StartPath"_wx, wstringEx(text.data(), uint32_t(text.size())), false);
        fs::create_directories(Cfg().parent_path());
        tree.Save(W(Cfg()), 0);
    }
};

TEST_F(OpenSettingsFileTest, AMissingFileGivesAnEmptyTreeThatIsWrittenOnSave) {
    wstringEx moved = u"stale"_wx;
    CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(tree.GetValueCount(), 0u);
    tree.WriteValue(u"Position"_wx, u"800,600"_wx, false);
    tree.SaveIfChanged();

    wstringEx moved2;
    CFakeRegistry again = OpenSettingsFile(W(Cfg()), moved2);
    wstringEx text;
    again.ReadValue(u"Position"_wx, text, false);
    EXPECT_EQ(Text(text), u"800,600");
    EXPECT_FALSE(fs::exists(Damaged()));
}

TEST_F(OpenSettingsFileTest, AGoodFileIsReadAndLeftInPlace) {
    WriteGoodFile(u"/opt/kovrane");
    wstringEx moved;
    CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
    EXPECT_TRUE(moved.empty());
    wstringEx text;
    tree.ReadValue(u"StartPath"_wx, text, false);
    EXPECT_EQ(Text(text), u"/opt/kovrane");
    EXPECT_FALSE(fs::exists(Damaged()));
}

// Whatever is wrong inside the file, the start goes on with empty settings, the bytes are kept
// beside it, every damaged copy under a name of its own (none replaced: each may hold settings
// the player wants back), and the next save writes a readable file again.
TEST_F(OpenSettingsFileTest, ADamagedFileIsMovedAsideAndTheTreeStartsEmpty) {
    const struct {
        const char* what;
        std::string bytes;
        const char* keptAs;
    } cases[] = {
        {"no mark", "garbage that is no record", ".damaged"},
        {"mark only", "FR", ".damaged.1"},
        {"cut record", "FR\x01", ".damaged.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(Cfg().parent_path());
        Testing::WriteFile(Cfg(), c.bytes);

        wstringEx moved;
        CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
        const fs::path kept = Cfg().string() + c.keptAs;
        EXPECT_EQ(Text(moved), Text(W(kept)));
        EXPECT_EQ(tree.GetValueCount(), 0u);
        EXPECT_EQ(Testing::ReadFile(kept), c.bytes);

        tree.WriteValue(u"StartPath"_wx, u"/bin/kovrane"_wx, false);
        tree.SaveIfChanged();
        wstringEx again;
        CFakeRegistry reread = OpenSettingsFile(W(Cfg()), again);
        EXPECT_TRUE(again.empty());
        EXPECT_TRUE(reread.IsValueExist(u"StartPath"_wx));
    }
    EXPECT_EQ(Testing::ReadFile(Damaged()), cases[0].bytes);
    EXPECT_EQ(Testing::ReadFile(Cfg().string() + ".damaged.1"), cases[1].bytes);
}

// A folder on a FUSE mount (a Windows partition through ntfs-3g), whose file system cannot be
// told not to replace: a damaged file and a folder under the settings file's name are moved
// aside all the same, each under a name of its own.
TEST_F(OpenSettingsFileTest, ADamagedEntryOnAFuseMountIsMovedAside) {
    Testing::CFuseMount mount(_dir / "below", Cfg().parent_path());
    if (!mount.IsMounted()) GTEST_SKIP() << mount.Why();
    Testing::WriteFile(Cfg(), "garbage that is no record");
    wstringEx moved;
    CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
    EXPECT_EQ(Text(moved), Text(W(Damaged())));
    EXPECT_EQ(Testing::ReadFile(Damaged()), "garbage that is no record");
    tree.WriteValue(u"StartPath"_wx, u"/bin/kovrane"_wx, false);
    tree.SaveIfChanged();
    EXPECT_TRUE(fs::is_regular_file(Cfg()));

    fs::remove(Cfg());
    fs::create_directory(Cfg());
    Testing::WriteFile(Cfg() / "inside", "kept");
    OpenSettingsFile(W(Cfg()), moved);
    EXPECT_EQ(Text(moved), Text(W(Cfg().string() + ".damaged.1")));
    EXPECT_EQ(Testing::ReadFile(Cfg().string() + ".damaged.1/inside"), "kept");
    EXPECT_EQ(Testing::ReadFile(Damaged()), "garbage that is no record");
}

// A name already taken by anything, a folder or a link that leads nowhere, is passed over.
TEST_F(OpenSettingsFileTest, ADamagedCopyTakesTheFirstFreeName) {
    fs::create_directories(Damaged());
    fs::create_symlink(_dir / "nowhere", Cfg().string() + ".damaged.1");
    Testing::WriteFile(Cfg().string() + ".damaged.3", "a later copy");
    Testing::WriteFile(Cfg(), "no record");
    wstringEx moved;
    OpenSettingsFile(W(Cfg()), moved);
    EXPECT_EQ(Text(moved), Text(W(Cfg().string() + ".damaged.2")));
    EXPECT_EQ(Testing::ReadFile(Cfg().string() + ".damaged.2"), "no record");
    EXPECT_TRUE(fs::is_directory(Damaged()));
    EXPECT_TRUE(fs::is_symlink(Cfg().string() + ".damaged.1"));
    EXPECT_EQ(Testing::ReadFile(Cfg().string() + ".damaged.3"), "a later copy");
}

// A pipe, a device or a folder under the settings file's name is never opened for reading (a
// pipe would block the start for ever): it is moved aside whole and the settings start afresh.
TEST_F(OpenSettingsFileTest, AnEntryThatIsNoRegularFileIsMovedAsideUnopened) {
    const struct {
        const char* what;
        void (*make)(const fs::path& at);
        bool (*isKept)(const fs::path& at);
    } cases[] = {
        {"pipe", [](const fs::path& at) { ASSERT_TRUE(Testing::MakePipe(at)); },
         [](const fs::path& at) { return fs::is_fifo(at); }},
        // A device node of its own (the null device's numbers; a folder stands in where the
        // user may make none), never a link to the system's: a save through such a link
        // would replace the system's device.
        {"device",
         [](const fs::path& at) {
             if (!Testing::MakeNullDevice(at)) fs::create_directory(at);
         },
         [](const fs::path& at) { return fs::is_character_file(at) || fs::is_directory(at); }},
        {"folder",
         [](const fs::path& at) {
             fs::create_directories(at);
             Testing::WriteFile(at / "inside", "kept");
         },
         [](const fs::path& at) { return Testing::ReadFile(at / "inside") == "kept"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(_dir / "cfg");
        fs::create_directories(_dir / "cfg");
        c.make(Cfg());
        // Should the pipe be opened after all, a writer comes along so that the test ends and
        // fails instead of hanging.
        Testing::CPipeRescue rescue(c.what == std::string("pipe") ? Cfg() : fs::path());

        wstringEx moved;
        CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
        EXPECT_FALSE(rescue.WasNeeded());
        EXPECT_EQ(Text(moved), Text(W(Damaged())));
        EXPECT_TRUE(c.isKept(Damaged()));
        EXPECT_EQ(tree.GetValueCount(), 0u);

        tree.WriteValue(u"StartPath"_wx, u"/bin/kovrane"_wx, false);
        tree.SaveIfChanged();
        EXPECT_TRUE(fs::is_regular_file(Cfg()));
    }
}

// A link that leads nowhere or into a loop can never be read: the link itself is moved aside
// (whatever it leads to stays as it is) and the settings start afresh in a file of their own.
// A link to a damaged file is moved the same way, its target kept.
TEST_F(OpenSettingsFileTest, ABrokenOrDamagedLinkIsMovedAsideItself) {
    const struct {
        const char* what;
        fs::path target; // relative to the settings folder
        fs::path other;  // a second link there, back to the settings name, when not empty
        const char* targetBytes; // written to the target when not null
    } cases[] = {
        {"dangling", "missing/x.cfg", "", nullptr},
        {"loop", "other.cfg", "other.cfg", nullptr},
        {"self", "kovrane.cfg", "", nullptr},
        {"to a damaged file", "real.cfg", "", "no record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = Cfg().parent_path();
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::create_symlink(c.target, Cfg());
        if (!c.other.empty()) fs::create_symlink("kovrane.cfg", folder / c.other);
        if (c.targetBytes) Testing::WriteFile(folder / c.target, c.targetBytes);

        wstringEx moved;
        CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
        EXPECT_EQ(Text(moved), Text(W(Damaged())));
        EXPECT_TRUE(fs::is_symlink(Damaged()));
        EXPECT_EQ(fs::read_symlink(Damaged()), c.target);
        EXPECT_EQ(tree.GetValueCount(), 0u);
        if (!c.other.empty()) {
            EXPECT_TRUE(fs::is_symlink(folder / c.other));
        }
        if (c.targetBytes) {
            EXPECT_EQ(Testing::ReadFile(folder / c.target), c.targetBytes);
        }
        EXPECT_FALSE(fs::exists(folder / "missing"));

        tree.WriteValue(u"StartPath"_wx, u"/bin/kovrane"_wx, false);
        tree.SaveIfChanged();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Cfg())));
        wstringEx again;
        CFakeRegistry reread = OpenSettingsFile(W(Cfg()), again);
        EXPECT_TRUE(again.empty());
        EXPECT_TRUE(reread.IsValueExist(u"StartPath"_wx));
    }
}

// A link to a sound settings file is read through, and a save keeps it a link.
TEST_F(OpenSettingsFileTest, ALinkToAGoodFileIsReadThrough) {
    WriteGoodFile(u"/opt/kovrane");
    const fs::path real = Cfg().parent_path() / "real.cfg";
    fs::rename(Cfg(), real);
    fs::create_symlink("real.cfg", Cfg());
    wstringEx moved;
    {
        CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
        EXPECT_TRUE(moved.empty());
        EXPECT_TRUE(tree.IsValueExist(u"StartPath"_wx));
        tree.WriteValue(u"Position"_wx, u"800,600"_wx, false);
    }
    EXPECT_TRUE(fs::is_symlink(Cfg()));
    CFakeRegistry reread = OpenSettingsFile(W(real), moved);
    EXPECT_TRUE(reread.IsValueExist(u"Position"_wx));
}

// A folder that cannot be had is no damaged file: nothing is moved and the failure passes on.
TEST_F(OpenSettingsFileTest, AFileThatCannotBeOpenedIsNotTakenForADamagedOne) {
    fs::create_directories(_dir / "cfg");
    Testing::WriteFile(_dir / "cfg" / "plain", "a file where a folder should be");
    fs::path cfg = _dir / "cfg" / "plain" / "kovrane.cfg";
    wstringEx moved;
    EXPECT_THROW(OpenSettingsFile(W(cfg), moved), regExp);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(Testing::ReadFile(_dir / "cfg" / "plain"), "a file where a folder should be");
}

// Settings whose file cannot be had (the application-data folder is a file): the start goes
// on with a tree that keeps nothing, and the player is told why on standard error.
TEST_F(OpenSettingsFileTest, SettingsThatCannotBeHadStartAfreshUnkept) {
    Testing::WriteFile(_dir / "config", "a file where a folder should be");
    const fs::path cfg = _dir / "config" / "kovrane.cfg";
    ::testing::internal::CaptureStderr();
    {
        CFakeRegistry tree = OpenSettings(W(cfg));
        EXPECT_EQ(tree.GetValueCount(), 0u);
        tree.WriteValue(u"StartPath"_wx, u"/bin/kovrane"_wx, false);
    } // the last handle would save a remembered file
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("cannot be kept"), std::string::npos) << told;
    EXPECT_NE(told.find(cfg.string()), std::string::npos) << told;
    EXPECT_EQ(Testing::ReadFile(_dir / "config"), "a file where a folder should be");
}

// A damaged file moved aside is told too.
TEST_F(OpenSettingsFileTest, AMovedFileIsTold) {
    fs::create_directories(Cfg().parent_path());
    Testing::WriteFile(Cfg(), "no record");
    ::testing::internal::CaptureStderr();
    CFakeRegistry tree = OpenSettings(W(Cfg()));
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(Damaged().string()), std::string::npos) << told;
    EXPECT_EQ(tree.GetValueCount(), 0u);
}

// --- values of another type -------------------------------------------------------------------

// Every text value the program reads, stored as each type that is not text (by hand or by
// another program): it counts as missing, the default applies, the player is told on standard
// error, and the next save writes the default as text. Other values stay as they were.
TEST_F(OpenSettingsFileTest, ATextSettingOfAnotherTypeCountsAsMissingAndIsSavedAsText) {
    const struct {
        const char16_t* name;
        const char16_t* def;
    } keys[] = {
        {u"LangPack", u""}, {u"Position", u"710,520"}, {u"RecentPath", u""}, {u"StartPath", u""}};
    for (const auto& key : keys) {
        for (uint32_t type : Testing::kNonTextTypes) {
            const wstringEx name = wstringEx::FromLiteral(key.name);
            SCOPED_TRACE(std::string(WCtoUtf8(name).c_str()) + " as " +
                         WCtoUtf8(wstringEx::FromLiteral(RegTypeName(type))).c_str());
            {
                CFakeRegistry tree;
                tree.WriteRawValue(name, Testing::SampleValue(type), type);
                tree.WriteValue(u"Other"_wx, u"kept"_wx, false);
                fs::create_directories(Cfg().parent_path());
                tree.Save(W(Cfg()), 0);
            }
            wstringEx moved;
            {
                CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
                ::testing::internal::CaptureStderr();
                wstringEx text = ReadTextSetting(tree, name, wstringEx::FromLiteral(key.def));
                const std::string told = ::testing::internal::GetCapturedStderr();
                EXPECT_EQ(Text(text), std::u16string(key.def));
                EXPECT_NE(told.find(WCtoUtf8(name).c_str()), std::string::npos) << told;
                EXPECT_NE(told.find("not text"), std::string::npos) << told;
            } // the last handle saves
            CFakeRegistry reread = OpenSettingsFile(W(Cfg()), moved);
            EXPECT_TRUE(moved.empty());
            EXPECT_EQ(reread.GetValueType(name), uint32_t(T_STRING));
            wstringEx text;
            reread.ReadValue(name, text, false);
            EXPECT_EQ(Text(text), std::u16string(key.def));
            reread.ReadValue(u"Other"_wx, text, false);
            EXPECT_EQ(Text(text), u"kept");
        }
    }
}

// A value written with the text it already holds leaves the file as it was: a start that
// changes nothing saves nothing. Any other write is saved, as text.
TEST_F(OpenSettingsFileTest, OnlyAChangedTextSettingIsSaved) {
    const struct {
        const char* what;
        const char16_t* written;
        bool saved;
    } cases[] = {
        {"the same text", u"/games/sc", false},
        {"another text", u"/games/bw", true},
        {"the same text in another case", u"/GAMES/sc", true},
        {"a new value", nullptr, true},
        {"the same text stored as expandable", u"/games/sc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool expandable = std::string(c.what).find("expandable") != std::string::npos;
        {
            CFakeRegistry tree;
            tree.WriteValue(u"RecentPath"_wx, u"/games/sc"_wx, expandable);
            fs::create_directories(Cfg().parent_path());
            tree.Save(W(Cfg()), 0);
        }
        // An old date that any save would replace.
        const fs::file_time_type before = fs::last_write_time(Cfg()) - std::chrono::hours(48);
        fs::last_write_time(Cfg(), before);
        {
            wstringEx moved;
            CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
            if (c.written)
                WriteTextSetting(tree, u"RecentPath"_wx, wstringEx::FromLiteral(c.written));
            else
                WriteTextSetting(tree, u"StartPath"_wx, u"/opt/kovrane"_wx);
        } // the last handle saves what changed
        EXPECT_EQ(fs::last_write_time(Cfg()) != before, c.saved);
        wstringEx moved;
        CFakeRegistry reread = OpenSettingsFile(W(Cfg()), moved);
        const char16_t* name = c.written ? u"RecentPath" : u"StartPath";
        EXPECT_EQ(reread.GetValueType(wstringEx::FromLiteral(name)),
                  uint32_t(c.saved || !expandable ? T_STRING : T_EXP_STR));
        wstringEx text;
        reread.ReadValue(wstringEx::FromLiteral(name), text, false);
        EXPECT_EQ(Text(text), std::u16string(c.written ? c.written : u"/opt/kovrane"));
    }
}

// --- the window size ------------------------------------------------------------------------

TEST(ParseWindowSizeTest, DecimalFieldsOfPosition) {
    const struct {
        const char16_t* position;
        int32_t width, height;
    } cases[] = {
        {u"710,520", 710, 520}, {u"800,600", 800, 600}, {u"800", 800, 0}, {u"", 0, 0},
        {u"x,y", 0, 0},         {u"0x20,010", 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::u16string(c.position).size());
        int32_t width = -1;
        int32_t height = -1;
        ParseWindowSize(wstringEx::FromLiteral(c.position), width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// --- the fatal-error text -------------------------------------------------------------------

TEST(BoxTextTest, ThePacksFormatIsUsedOnlyWithExactlyOneTextDirective) {
    const struct {
        const char16_t* format;
        const char16_t* expected;
    } cases[] = {
        {u"A Critical Error Has Occurred:\n%s", u"A Critical Error Has Occurred:\nboom"},
        {u"%s", u"boom"},
        {u"100%% sure: %s", u"100% sure: boom"},
        // Anything else a formatter would read falls back to the caption and the message.
        {u"no directive", u"Critical Error\nboom"},
        {u"%s and %s", u"Critical Error\nboom"},
        {u"%d: %s", u"Critical Error\nboom"},
        {u"%hs", u"Critical Error\nboom"},
        {u"%n%s", u"Critical Error\nboom"},
        {u"cut %", u"Critical Error\nboom"},
        {u"", u"Critical Error\nboom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::u16string(c.format).size());
        wstringEx text =
            BoxText(u"Critical Error"_wx, wstringEx::FromLiteral(c.format), u"boom"_wx);
        EXPECT_EQ(Text(text), std::u16string(c.expected));
    }
}

TEST(BoxTextTest, AMessageWithPercentSignsIsShownAsItIs) {
    wstringEx text = BoxText(u"Fatal Error"_wx, u"Error:\n%s"_wx, u"50% of %s done"_wx);
    EXPECT_EQ(Text(text), u"Error:\n50% of %s done");
}

} // namespace
} // namespace Dunmere
