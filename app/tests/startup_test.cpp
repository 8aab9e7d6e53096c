#include "app/startup.h"

#include "app/tests/app_fixtures.h"

#include "runtime/exceptions.h"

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
// beside it (an older damaged copy replaced), and the next save writes a readable file again.
TEST_F(OpenSettingsFileTest, ADamagedFileIsMovedAsideAndTheTreeStartsEmpty) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no mark", "garbage that is no record"},
        {"mark only", "FR"},
        {"cut record", "FR\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(Cfg().parent_path());
        Testing::WriteFile(Damaged(), "older damaged copy");
        Testing::WriteFile(Cfg(), c.bytes);

        wstringEx moved;
        CFakeRegistry tree = OpenSettingsFile(W(Cfg()), moved);
        EXPECT_EQ(Text(moved), Text(W(Damaged())));
        EXPECT_EQ(tree.GetValueCount(), 0u);
        EXPECT_EQ(Testing::ReadFile(Damaged()), c.bytes);

        tree.WriteValue(u"StartPath"_wx, u"/bin/kovrane"_wx, false);
        tree.SaveIfChanged();
        wstringEx again;
        CFakeRegistry reread = OpenSettingsFile(W(Cfg()), again);
        EXPECT_TRUE(again.empty());
        EXPECT_TRUE(reread.IsValueExist(u"StartPath"_wx));
    }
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

// --- the window size ------------------------------------------------------------------------

TEST(ParseWindowSizeTest, DecimalFieldsOfPosition) {
    const struct {
        const char16_t* position;
        int32_t width, height;
    } cases[] = {
        {u"710,520", 710, 520}, {u"800,600", 800, 600}, {u"800", 800, 0},
        {u"", 0, 0},            {u"x,y", 0, 0},         {u"0x20,010", 0, 10},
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

TEST(FatalErrorTextTest, ThePacksFormatIsUsedOnlyWithExactlyOneTextDirective) {
    const struct {
        const char16_t* format;
        const char16_t* expected;
    } cases[] = {
        {u"A Critical Error Has Occureed:\n%s", u"A Critical Error Has Occureed:\nboom"},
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
        wstringEx text = FatalErrorText(u"Critical Error"_wx, wstringEx::FromLiteral(c.format),
                                        u"boom"_wx);
        EXPECT_EQ(Text(text), std::u16string(c.expected));
    }
}

TEST(FatalErrorTextTest, AMessageWithPercentSignsIsShownAsItIs) {
    wstringEx text = FatalErrorText(u"Fatal Error"_wx, u"Error:\n%s"_wx, u"50% of %s done"_wx);
    EXPECT_EQ(Text(text), u"Error:\n50% of %s done");
}

} // namespace
} // namespace Dunmere
