#include "system/selfpath.h"

#include "system/dir.h"
#include "system/process.h"

#include "runtime/tests/text_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::CEnvVar;
using Testing::N;
using Testing::Text;
using Testing::U;
using Testing::W;

TEST(SelfPathTest, ProcessRecordGivesTheExecutable) {
    std::u16string path = Text(GetSelfBinFilePath(u"ignored.exe"));
    EXPECT_EQ(path, Text(CProcess::GetCurrent().GetBinFilePath()));
    EXPECT_EQ(path.substr(0, 1), u"/");
    EXPECT_TRUE(CDir::IsFileExist(Testing::Wide(path)));
    EXPECT_NE(path.find(u"system_tests"), std::u16string::npos) << N(Testing::Wide(path));
    EXPECT_EQ(Text(IMPL::SelfPathFromProcess(nullptr)), path);
    // Our own code is linked into the program.
    EXPECT_EQ(Text(GetOwnModulePath()), path);
}

class SelfPathFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = Testing::MakeTempFolder("selfpath");
        fs::create_directory(_dir / "bin");
        Testing::WriteFile(_dir / "Kovrane.exe", "x");
        Testing::WriteFile(_dir / "bin" / "kovtool.exe", "x");
        Testing::WriteFile(_dir / "bin" / "plain", "x");
    }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path _dir;
};

TEST_F(SelfPathFallbackTest, FirstArgumentCompletedAsTheLoaderWould) {
    CEnvVar path("PATH", (_dir / "bin").string() + ":/dunmere-none");
    const wstringEx quoted = u"\""_wx + W(_dir) + u"/kovrane.exe\" /q x"_wx;
    struct {
        const char* what;
        wstringEx commandLine;
        wstringEx programName;
        std::u16string expected;
    } cases[] = {
        {"existing file, found ignoring case", quoted, {}, U(_dir / "kovrane.exe")},
        {"\".exe\" added", W(_dir / "Kovrane") + u" -x"_wx, {}, U(_dir / "Kovrane.exe")},
        {"bare name in PATH", u"plain arg"_wx, {}, U(_dir / "bin" / "plain")},
        {"bare name in PATH with \".exe\"", u"kovtool"_wx, {}, U(_dir / "bin" / "kovtool.exe")},
        {"missing, with an extension", W(_dir / "gone.exe"), {}, u""},
        {"missing bare name", u"dunmere-gone"_wx, {}, u""},
        {"program name when there is no command line",
         {},
         W(_dir / "Kovrane"),
         U(_dir / "Kovrane.exe")},
        {"nothing at all", {}, {}, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(IMPL::SelfPathFromCommandLine(c.commandLine, c.programName)), c.expected)
            << c.what;
}

} // namespace
} // namespace Dunmere
