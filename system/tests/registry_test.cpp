#include "system/registry.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/syserror.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/winreg.h"

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Bytes;
using Testing::CEnvVar;
using Testing::Text;
using Testing::Wide;

const std::string kHeader = "WINE REGISTRY Version 2\n";

// The code and message of the regExp that f raises.
template <class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    return Testing::Raised<regExp>(std::forward<F>(f));
}

// The system lines of a message for error.
std::u16string SysLines(uint32_t error) {
    return u"\n  sys err num  = " + Text(wstringEx().AppendInt(int32_t(error))) +
           u"\n  sys err desc = " + Text(GetSysErrorText(error));
}

// A prefix, home and XDG folders of the test's own; the hives are the test's text unless a
// test writes files into the prefix.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = Testing::MakeTempFolder("registry");
        _folders.emplace(_dir);
        Platform::IMPL::ResetTestHives();
        Platform::IMPL::SetTestHive(HKEY_LOCAL_MACHINE, kHeader + kMachine);
        _openBefore = Platform::IMPL::CountOpenKeys();
    }
    void TearDown() override {
        EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore) << "a key was left open";
        Platform::IMPL::FailCallsAfter(0, 0);
        Platform::IMPL::ResetTestHives();
        _folders.reset();
        fs::remove_all(_dir);
    }

    static inline const std::string kMachine =
        "[Software\\\\Values]\n"
        "\"sz\"=\"C:\\\\Games\\\\StarCraft\"\n"
        "\"unterminated\"=hex(1):43,00,3a,00,5c,00,53,00,74,00,61,00,72,00,43,00,72,00,61,00,\\\n"
        "  66,00,74,00\n"
        "\"inner nul\"=hex(1):61,00,00,00,62,00,00,00\n"
        "\"empty\"=\"\"\n"
        "\"one byte\"=hex(1):41\n"
        "\"odd\"=hex(1):41,00,42\n"
        "\"no bytes\"=hex(1):\n"
        "\"expand\"=str(2):\"%SystemRoot%\\\\system32\"\n"
        "\"sz ref\"=\"%SystemRoot%\"\n"
        "\"dword\"=dword:00000001\n"
        "\"binary\"=hex:01,02,03\n"
        "\"none\"=hex(0):\n"
        "@=\"default\"\n"
        "[Software\\\\Values\\\\Sub]\n\"v\"=\"in sub\"\n"
        "[Software\\\\Locked]\n";

    CRegistry Values() { return CRegistry(HKEY_LOCAL_MACHINE, u"Software\\Values"_wx, KEY_READ); }

    fs::path _dir;
    std::optional<Testing::CUserFolders> _folders;
    size_t _openBefore = 0;
};

std::u16string ReadText(CRegistry& key, const std::u16string& name, bool expand = false) {
    wstringEx text = u"unchanged"_wx;
    key.ReadValue(Wide(name), text, expand);
    return Text(text);
}

// --- reading values ---------------------------------------------------------------------------

TEST_F(RegistryTest, TheInstallFolderOfA32BitInstallerInA64BitPrefix) {
    Platform::IMPL::ResetTestHives();
    fs::create_directories(_dir / "prefix");
    Testing::WriteFile(_dir / "prefix" / "system.reg",
                       kHeader + ";; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
                                 "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Starcraft] "
                                 "1700000000\n#time=1da2f3e4c5b6a79\n"
                                 "\"InstallPath\"=\"C:\\\\Games\\\\StarCraft\"\n");
    CRegistry game(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Blizzard Entertainment\\Starcraft"_wx, KEY_READ);
    ASSERT_TRUE(game.IsValueExist(u"InstallPath"_wx));
    EXPECT_EQ(ReadText(game, u"InstallPath"), u"C:\\Games\\StarCraft");
    EXPECT_EQ(ReadText(game, u"installpath", true), u"C:\\Games\\StarCraft");
}

TEST_F(RegistryTest, TextValuesEndAtTheirFirstNul) {
    CEnvVar root("SystemRoot", "/windows");
    struct Case {
        std::u16string name;
        bool expand;
        std::u16string text;
    };
    const Case cases[] = {
        {u"sz", false, u"C:\\Games\\StarCraft"},
        {u"unterminated", false, u"C:\\StarCraft"}, // keeps its last character
        {u"inner nul", false, u"a"},
        {u"empty", false, u""},
        {u"one byte", false, u""},
        {u"odd", false, u"A"},
        {u"no bytes", false, u""},
        {u"", false, u"default"},
        {u"expand", false, u"%SystemRoot%\\system32"},
        {u"expand", true, u"/windows\\system32"},
        {u"sz ref", true, u"%SystemRoot%"}, // REG_SZ is never expanded
    };
    CRegistry values = Values();
    for (const Case& c : cases) EXPECT_EQ(ReadText(values, c.name, c.expand), c.text) << c.expand;
}

TEST_F(RegistryTest, ValuesOfOtherTypesAreNoText) {
    CRegistry values = Values();
    for (const auto& [name, type] : {std::pair{u"dword", 4}, {u"binary", 3}, {u"none", 0}}) {
        wstringEx text = u"unchanged"_wx;
        auto [code, message] = Raised([&, n = name] { values.ReadValue(Wide(n), text, true); });
        EXPECT_EQ(code, 11);
        EXPECT_EQ(message, u"CRegistry::ReadValue - value type missmatch\n"
                           u"  expect type  = T_STRING or T_EXP_STR\n"
                           u"  value's type = " + Text(wstringEx().AppendInt(type)));
        EXPECT_EQ(Text(text), u"unchanged");
    }
}

TEST_F(RegistryTest, AMissingValueIsCode11WithNotFound) {
    CRegistry values = Values();
    wstringEx text;
    auto raised = Raised([&] { values.ReadValue(u"missing"_wx, text, false); });
    EXPECT_EQ(raised.first, 11);
    EXPECT_EQ(raised.second, u"CRegistry::ReadRawValue - failed get value\n"
                             u"  value name   = missing" + SysLines(ENOENT));
}

TEST_F(RegistryTest, ValuesExistUnlessMissingOrOfTypeNone) {
    CRegistry values = Values();
    EXPECT_TRUE(values.IsValueExist(u"SZ"_wx));
    EXPECT_TRUE(values.IsValueExist(u"dword"_wx));
    EXPECT_TRUE(values.IsValueExist(u"no bytes"_wx));
    EXPECT_TRUE(values.IsValueExist(u""_wx));
    EXPECT_FALSE(values.IsValueExist(u"none"_wx));
    EXPECT_FALSE(values.IsValueExist(u"missing"_wx));
}

TEST_F(RegistryTest, RawValuesFillAPrivateBufferOfExactlyTheirSize) {
    CRegistry values = Values();
    byteEx data = Bytes("a longer buffer");
    byteEx other = data;
    uint32_t type = 0;
    values.ReadRawValue(u"binary"_wx, data, type);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(Text(data), "\x01\x02\x03");
    EXPECT_EQ(Text(other), "a longer buffer");

    data = Bytes("x");
    values.ReadRawValue(u"dword"_wx, data, type);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(Text(data), std::string("\x01\0\0\0", 4));
    values.ReadRawValue(u"sz"_wx, data, type);
    EXPECT_EQ(data.size(), 2u * (18 + 1));
    values.ReadRawValue(u"none"_wx, data, type);
    EXPECT_EQ(type, REG_NONE);
    EXPECT_TRUE(data.empty());
}

TEST_F(RegistryTest, AFailedSecondQueryIsReported) {
    CRegistry values = Values();
    byteEx data;
    uint32_t type = 0;
    Platform::IMPL::FailCallsAfter(2, EIO); // the query for the data
    auto raised = Raised([&] { values.ReadRawValue(u"binary"_wx, data, type); });
    EXPECT_EQ(raised.first, 11);
    EXPECT_EQ(raised.second, u"CRegistry::ReadRawValue - failed get value\n"
                             u"  value name   = binary" + SysLines(EIO));
}

// --- keys -------------------------------------------------------------------------------------

TEST_F(RegistryTest, OpeningFailuresNameTheKeyAndTheError) {
    struct Case {
        bool create;
        std::u16string path;
        int32_t code;
        uint32_t error;
    };
    const Case cases[] = {
        {false, u"Software\\Missing", 4, ENOENT},
        {true, u"Software\\Missing", 6, EACCES}, // nothing can be created
        {false, u"\\Software", 4, EINVAL},
    };
    for (const Case& c : cases) {
        auto [code, message] = Raised([&] {
            if (c.create)
                CRegistry(HKEY_LOCAL_MACHINE, Wide(c.path), KEY_READ, REG_OPTION_NON_VOLATILE, nullptr);
            else
                CRegistry(HKEY_LOCAL_MACHINE, Wide(c.path), KEY_READ);
        });
        EXPECT_EQ(code, c.code);
        std::u16string head = c.create ? u"CRegistry::ReBindNewKey - failed create or open reg key"
                                       : u"CRegistry::ReBind - failed open reg key";
        EXPECT_EQ(message, head + u"\n  sub key      = " + c.path + SysLines(c.error));
    }
}

TEST_F(RegistryTest, AHandleThatFailedToOpenReportsEveryLaterCall) {
    CRegistry key = Values();
    EXPECT_THROW(key.ReBind(HKEY_LOCAL_MACHINE, u"Software\\Missing"_wx, KEY_READ), regExp);
    EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore); // the old key was closed
    EXPECT_FALSE(key.IsValueExist(u"sz"_wx));
    EXPECT_FALSE(key.IsSubkeyExist(u"Sub"_wx));
    wstringEx text;
    auto raised = Raised([&] { key.ReadValue(u"sz"_wx, text, false); });
    EXPECT_EQ(raised.first, 11);
    EXPECT_EQ(raised.second, u"CRegistry::ReadRawValue - failed get value\n"
                             u"  value name   = sz" + SysLines(EBADF));

    key.ReBind(HKEY_LOCAL_MACHINE, u"Software\\Values"_wx, KEY_READ);
    EXPECT_EQ(ReadText(key, u"sz"), u"C:\\Games\\StarCraft");
}

TEST_F(RegistryTest, SubkeysThatMayNotBeOpenedStillExist) {
    Platform::IMPL::DenyTestKey(HKEY_LOCAL_MACHINE, u"Software\\Locked");
    CRegistry software(HKEY_LOCAL_MACHINE, u"Software"_wx, KEY_READ);
    EXPECT_TRUE(software.IsSubkeyExist(u"values\\SUB"_wx));
    EXPECT_TRUE(software.IsSubkeyExist(u"Locked"_wx));
    EXPECT_FALSE(software.IsSubkeyExist(u"Missing"_wx));
    EXPECT_TRUE(software.IsSubkeyExist(u""_wx)); // the key itself
    EXPECT_TRUE(software.IsSubkeyExist(Wide(std::u16string(u"Values\0Junk", 11))));

    auto locked = Raised([&] { software.ObtainSubkey(u"Locked"_wx, KEY_READ, 0, nullptr); });
    EXPECT_EQ(locked.first, 6);
    EXPECT_EQ(locked.second, u"CRegistry::ReBindNewKey - failed create or open reg key\n"
                             u"  sub key      = Locked" + SysLines(EACCES));

    auto missing = Raised([&] { software.ObtainSubkey(u"Missing"_wx, KEY_READ, 0, nullptr); });
    EXPECT_EQ(missing.first, 19);
    EXPECT_EQ(missing.second, u"CRegistry::ObtainSubkey - can not find specified subkey\n"
                              u"  subkey = Missing");

    CRegistry sub = software.ObtainSubkey(u"Values\\Sub"_wx, KEY_READ, 0, nullptr);
    EXPECT_EQ(ReadText(sub, u"v"), u"in sub");
}

TEST_F(RegistryTest, ShellFoldersAnswerTheXdgFolders) {
    fs::create_directories(_dir / "home" / ".config");
    Testing::WriteFile(_dir / "home" / ".config" / "user-dirs.dirs",
                       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    CRegistry shell(HKEY_CURRENT_USER,
                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"_wx,
                    KEY_READ);
    std::u16string home = (_dir / "home").u16string();
    EXPECT_EQ(ReadText(shell, u"Desktop"), home + u"/Bureau");
    EXPECT_EQ(ReadText(shell, u"Start Menu"), home + u"/.local/share/applications");
}

// --- sharing and closing ------------------------------------------------------------------------

TEST_F(RegistryTest, CopiesShareOneKeyClosedByTheLast) {
    // Not in a standard holder: those may not run a destructor that can throw.
    CRegistry* first = new CRegistry(Values());
    EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore + 1);
    {
        CRegistry copy(*first);
        CRegistry other(HKEY_LOCAL_MACHINE, u"Software\\Values\\Sub"_wx, KEY_READ);
        EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore + 2);
        other = copy; // the last holder of Sub closes it
        EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore + 1);
        CRegistry& same = other;
        other = same;
        delete first;
        EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore + 1);
        EXPECT_EQ(ReadText(other, u"sz"), u"C:\\Games\\StarCraft");
        // Binding one copy anew leaves the others on the shared key.
        copy.ReBind(HKEY_LOCAL_MACHINE, u"Software\\Values\\Sub"_wx, KEY_READ);
        EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore + 2);
        EXPECT_EQ(ReadText(other, u"sz"), u"C:\\Games\\StarCraft");
        EXPECT_EQ(ReadText(copy, u"v"), u"in sub");
    }
    EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore);
}

TEST_F(RegistryTest, AFailedCloseIsRaisedUnlessAnotherFailureUnwinds) {
    auto released = Raised([&] {
        CRegistry key = Values();
        Platform::IMPL::FailCallsAfter(1, EIO);
    });
    EXPECT_EQ(released.first, 7);
    EXPECT_EQ(released.second, u"CRegistry::__Release - failed close registry key" + SysLines(EIO));

    EXPECT_THROW(
        {
            CRegistry key = Values();
            Platform::IMPL::FailCallsAfter(1, EIO);
            throw std::runtime_error("first");
        },
        std::runtime_error);
    EXPECT_EQ(Platform::IMPL::CountOpenKeys(), _openBefore);

    CRegistry values = Values();
    Platform::IMPL::FailCallsAfter(2, EIO); // the open passes, the close fails
    auto probed = Raised([&] { values.IsSubkeyExist(u"Sub"_wx); });
    EXPECT_EQ(probed.first, 7);
    EXPECT_EQ(probed.second, u"CRegistry::IsSubkeyExist - failed close reg key\n"
                             u"  subkey name  = Sub" + SysLines(EIO));
}

} // namespace
} // namespace Dunmere
