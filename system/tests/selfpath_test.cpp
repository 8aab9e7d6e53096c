#include "system/selfpath.h"

#include "system/dir.h"
#include "system/process.h"

#include "runtime/tests/text_helpers.h"

#include "platform/filename.h"

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Text;

// A text as UTF-8, for failure messages.
std::string N(const wstringEx& text) {
    return Platform::EncodeFileName(std::u16string_view(text.data(), text.size()));
}

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}
std::u16string U(const fs::path& path) {
    return Text(W(path));
}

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

// Sets a variable for the scope of a test and restores it.
class CEnvVar {
public:
    CEnvVar(const char* name, const std::string& value)
        : _name(name) {
        if (const char* old = getenv(name)) _old = old, _had = true;
        setenv(name, value.c_str(), 1);
    }
    ~CEnvVar() { _had ? setenv(_name, _old.c_str(), 1) : unsetenv(_name); }

private:
    const char* _name;
    std::string _old;
    bool _had = false;
};

class SelfPathFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937_64 random(std::random_device{}());
        do {
            _dir = fs::temp_directory_path() / ("selfpath-" + std::to_string(random()));
        } while (!fs::create_directory(_dir));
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
