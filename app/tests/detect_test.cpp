#include "app/detect.h"

#include "app/tests/app_fixtures.h"

#include "system/registry.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"

#include "platform/winreg.h"
#include "platform/tests/special_files.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Hex;
using Testing::Md5Of;
using Testing::Text;
using Testing::W;

// n bytes that differ from block to block, so that a chunk hashed twice or skipped changes the
// digest.
std::string Sample(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

// --- the digest of a file ---------------------------------------------------------------------

class CalcFileMD5Test : public Testing::CTempFolderTest {};

TEST_F(CalcFileMD5Test, DigestsOfLengthsAroundTheChunk) {
    EXPECT_EQ(Hex(CalcFileMD5(W(Put("empty", "")))), "d41d8cd98f00b204e9800998ecf8427e");
    for (size_t n : {size_t(1), size_t(0x3FFFF), size_t(0x40000), size_t(0x40001),
                     size_t(0x40000 * 2 + 123)}) {
        std::string bytes = Sample(n);
        byteEx digest = CalcFileMD5(W(Put("f" + std::to_string(n), bytes)));
        EXPECT_EQ(Hex(digest), Hex(Md5Of(bytes))) << n << " bytes";
    }
}

TEST_F(CalcFileMD5Test, AMissingFileRaises) {
    auto [code, message] =
        Testing::Raised<sysfileExp>([&] { CalcFileMD5(W(_dir / "missing.exe")); });
    EXPECT_EQ(code, 4);
}

// A file that gives fewer bytes than its size says (as one that shrinks while it is read):
// the digest ends at the first empty read instead of waiting for the size forever.
TEST_F(CalcFileMD5Test, AFileShorterThanItsSizeEnds) {
    const fs::path attribute = "/sys/devices/system/cpu/online"; // size 4096, a few bytes
    std::ifstream in(attribute, std::ios::binary);
    if (!in) GTEST_SKIP() << attribute << " is not there";
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_LT(bytes.size(), fs::file_size(attribute));
    EXPECT_EQ(Hex(CalcFileMD5(W(attribute))), Hex(Md5Of(bytes)));
}

// --- the registry's installation path ---------------------------------------------------------

// The hives of the test's own Wine prefix, whose drive C: is its drive_c folder.
class GameInstallPathTest : public Testing::CTempFolderTest {
protected:
    void SetUp() override {
        CTempFolderTest::SetUp();
        _folders.emplace(_dir);
        fs::create_directories(_dir / "prefix" / "dosdevices");
        fs::create_directories(_dir / "prefix" / "drive_c" / "Games" / "StarCraft");
        fs::create_directory_symlink("../drive_c", _dir / "prefix" / "dosdevices" / "c:");
        Platform::IMPL::ResetTestHives();
    }
    void TearDown() override {
        Platform::IMPL::ResetTestHives();
        _folders.reset();
        CTempFolderTest::TearDown();
    }

    // The machine hive of a 64-bit prefix in which a 32-bit installer wrote the game's key, with
    // the given value lines.
    static void SetMachineHive(const std::string& values) {
        Platform::IMPL::SetTestHive(
            HKEY_LOCAL_MACHINE,
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
            "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Starcraft] 1700000000\n"
            "#time=1da2f3e4c5b6a79\n" +
                values);
    }

    std::optional<Testing::CUserFolders> _folders;
};

TEST_F(GameInstallPathTest, TheInstallFolderAsANativePath) {
    Testing::CEnvVar games("KOVRANE_TEST_GAMES", "C:\\Games");
    const std::u16string installed =
        Text(W(fs::canonical(_dir / "prefix" / "drive_c" / "Games" / "StarCraft")));
    struct ROW {
        const char* hive;
        std::u16string path;
    };
    const ROW rows[] = {
        {"\"InstallPath\"=\"C:\\\\Games\\\\StarCraft\"\n", installed},
        {"\"installpath\"=\"c:\\\\games\\\\starcraft\"\n", installed},
        {"\"InstallPath\"=str(2):\"%KOVRANE_TEST_GAMES%\\\\StarCraft\"\n", installed},
        {"\"InstallPath\"=\"Z:\\\\opt\\\\StarCraft\"\n", u"/opt/StarCraft"},
    };
    for (const ROW& row : rows) {
        SetMachineHive(row.hive);
        EXPECT_EQ(Text(GetGameInstallPath()), row.path) << row.hive;
    }
}

// No key, no value, an empty text, or a value that is no text: no path, and no failure.
TEST_F(GameInstallPathTest, NoPathWithoutATextValue) {
    const char* const hives[] = {
        nullptr, // no key at all
        "",      // the key without values
        "\"Program\"=\"C:\\\\Games\\\\StarCraft\\\\StarCraft.exe\"\n",
        "\"InstallPath\"=\"\"\n",
        "\"InstallPath\"=dword:00000001\n",
        "\"InstallPath\"=hex:43,00,3a,00\n",
        "\"InstallPath\"=hex(7):43,00,00,00,00,00\n",
    };
    for (const char* hive : hives) {
        if (hive)
            SetMachineHive(hive);
        else
            Platform::IMPL::SetTestHive(HKEY_LOCAL_MACHINE, "WINE REGISTRY Version 2\n");
        EXPECT_EQ(Text(GetGameInstallPath()), u"") << (hive ? hive : "no key");
    }
}

// --- what the window shows --------------------------------------------------------------------

// Two releases in the volume, and game folders: one of each release, one whose program is none
// of them, one without the program.
class DetectTest : public Testing::CTempFolderTest {
protected:
    // The members' handles may raise as they close; the fixture, as gtest's, may not.
    ~DetectTest() noexcept override = default;
    void SetUp() override {
        CTempFolderTest::SetUp();
        _volume = PackReleases("releases.cv",
                               {{"1.15", "MZ release 1.15"}, {"1.16.1", "MZ release 1.16.1"}});
        Put("game115/starcraft.exe", "MZ release 1.15");
        Put("game1161/StarCraft.exe", "MZ release 1.16.1");
        Put("other/starcraft.exe", "MZ patched by hand");
        Put("bare/readme.txt", "no game here");
    }

    std::u16string P(const char* relative) { return Text(W(_dir / relative)); }

    std::optional<CVVolHandle> _volume;
};

struct VIEW {
    std::u16string path;
    std::u16string version;
    bool store;
};

void ExpectView(const GAME_FOLDER_VIEW& got, const VIEW& expected) {
    EXPECT_EQ(Text(got.path), expected.path);
    EXPECT_EQ(Text(got.version), expected.version);
    EXPECT_EQ(got.storeRecentPath, expected.store);
}

TEST_F(DetectTest, TheStartupFolder) {
    struct ROW {
        std::u16string recent, install;
        VIEW view;
        bool installAsked;
    };
    const ROW rows[] = {
        {P("game115"), P("game1161"), {P("game115"), u"1.15", true}, false},
        // shown as given: the separator stays, and the letter case resolves as under Wine
        {P("game115/"), u"", {P("game115/"), u"1.15", true}, false},
        {P("GAME1161"), u"", {P("GAME1161"), u"1.16.1", true}, false},
        // a program none of the releases has is still the game's folder
        {P("other"), u"", {P("other"), u"Unknown", true}, false},
        // a folder without the program is shown, not remembered
        {P("bare"), P("game115"), {P("bare"), u"Unknown", false}, false},
        {P("missing"), P("game1161"), {P("game1161"), u"1.16.1", true}, true},
        {u"", P("game115"), {P("game115"), u"1.15", true}, true},
        {u"", P("bare"), {P("bare"), u"Unknown", false}, true},
        {P("missing"), P("missing too"), {u"", u"Unknown", false}, true},
        {u"", u"", {u"", u"Unknown", false}, true},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ROW& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        bool asked = false;
        GAME_FOLDER_VIEW view = ChooseStartupGameFolder(Testing::Wide(row.recent), **_volume, [&] {
            asked = true;
            return Testing::Wide(row.install);
        });
        ExpectView(view, row.view);
        EXPECT_EQ(asked, row.installAsked);
    }
}

TEST_F(DetectTest, RefreshKeepsAPathThatIsNoFolder) {
    struct ROW {
        std::u16string field;
        VIEW view;
    };
    const ROW rows[] = {
        {P("game1161"), {P("game1161"), u"1.16.1", true}},
        {P("other"), {P("other"), u"Unknown", true}},
        {P("bare"), {P("bare"), u"Unknown", false}},
        {P("missing"), {P("missing"), u"Unknown", false}},
        {P("game115/starcraft.exe"), {P("game115/starcraft.exe"), u"Unknown", false}},
        {u"", {u"", u"Unknown", false}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ExpectView(RefreshGameFolder(Testing::Wide(rows[i].field), **_volume), rows[i].view);
    }
}

// The chosen file's folder, ending in a separator, is remembered even without the game in it.
TEST_F(DetectTest, AChangedPathIsTheChosenFilesFolder) {
    ExpectView(ChangeGameFolder(W(_dir / "game115" / "starcraft.exe"), **_volume),
               {P("game115/"), u"1.15", true});
    ExpectView(ChangeGameFolder(W(_dir / "bare" / "readme.txt"), **_volume),
               {P("bare/"), u"Unknown", true});
    ExpectView(ChangeGameFolder(Testing::Wide(P("game1161") + u"\\StarCraft.exe"), **_volume),
               {P("game1161/"), u"1.16.1", true});
}

// "/p:" may name the game's program, as "&Change Path..." asks for it: its folder is meant.
TEST_F(DetectTest, AGamePathSwitchNamingTheProgramMeansItsFolder) {
    Put("folder named so/starcraft.exe/readme.txt", "a folder, not the program");
    const std::pair<std::u16string, std::u16string> rows[] = {
        {P("game115/starcraft.exe"), P("game115/")},
        {P("game1161/StarCraft.exe"), P("game1161/")},
        {P("game1161/STARCRAFT.EXE"), P("game1161/")}, // names resolve in any case
        {P("game115"), P("game115")},
        {P("game115/"), P("game115/")},
        {P("bare/readme.txt"), P("bare/readme.txt")},             // another file: as given
        {P("missing/starcraft.exe"), P("missing/starcraft.exe")}, // no such file: as given
        {P("folder named so/starcraft.exe"), P("folder named so/starcraft.exe")},
        {u"", u""},
    };
    for (const auto& [value, folder] : rows)
        EXPECT_EQ(Text(GameFolderOfSwitch(Testing::Wide(value))), folder);
}

TEST_F(DetectTest, TheChooserStartsInTheShownFolderWhenThereIsOne) {
    const wstringEx recent = W(_dir / "bare");
    EXPECT_EQ(Text(ChangePathStartFolder(W(_dir / "game115"), recent)), P("game115"));
    EXPECT_EQ(Text(ChangePathStartFolder(W(_dir / "missing"), recent)), P("bare"));
    EXPECT_EQ(Text(ChangePathStartFolder(wstringEx(), recent)), P("bare"));
    EXPECT_EQ(Text(ChangePathStartFolder(wstringEx(), wstringEx())), u"");
}

// Run by an unprivileged user as well (see CMakeLists.txt), so that the permissions hold.
TEST_F(DetectTest, AnUnreadableGameProgramIsUnknown) {
    fs::permissions(_dir / "game115" / "starcraft.exe", fs::perms::none);
    if (std::ifstream(_dir / "game115" / "starcraft.exe").is_open())
        GTEST_SKIP() << "permissions do not hold for this user";
    ExpectView(DetectGameVersion(W(_dir / "game115"), **_volume), {P("game115"), u"Unknown", true});
}

// A game program that is no regular file is never opened for reading (a named pipe's open
// would wait for a writer for ever): it is no release, and the folder is the game's still.
TEST_F(DetectTest, AGameProgramThatIsNoRegularFileIsUnknown) {
    fs::create_directories(_dir / "piped");
    ASSERT_TRUE(Testing::MakePipe(_dir / "piped" / "starcraft.exe"));
    fs::create_directories(_dir / "folder" / "starcraft.exe");
    for (const char* folder : {"piped", "folder"}) {
        SCOPED_TRACE(folder);
        const GAME_FOLDER_VIEW view = DetectGameVersion(W(_dir / folder), **_volume);
        EXPECT_EQ(Text(view.version), u"Unknown");
    }
    CVVolHandle patch = (*_volume)->OpenDir(u"patch"_wx);
    EXPECT_EQ(Text(IdentifyGameProgram(*patch, W(_dir / "piped" / "starcraft.exe"))), u"Unknown");
    EXPECT_EQ(Text(IdentifyGameProgram(*patch, W(_dir / "game115" / "starcraft.exe"))), u"1.15");
}

} // namespace
} // namespace Dunmere
