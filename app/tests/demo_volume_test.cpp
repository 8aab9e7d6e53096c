#include "app/detect.h"

#include "app/tests/app_fixtures.h"

#include "tools/pack/readvolume.h"

#include "volume/vvoltail.h"

#include "system/fakereg.h"
#include "system/selfpath.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Dunmere {
namespace {

using Testing::Hex;
using Testing::Md5Of;
using Testing::Text;
using Testing::W;

const std::vector<std::u16string> kReleases = {
    u"1.08b", u"1.09", u"1.10", u"1.11b",  u"1.12b",  u"1.13d",  u"1.13e",
    u"1.13f", u"1.14", u"1.15", u"1.15.3", u"1.16.0", u"1.16.1",
};

std::vector<std::u16string> Folders(TVVolume& volume) {
    std::vector<std::u16string> names;
    CCookieHandle cookie;
    wstringEx name;
    while (volume.EnumDir(cookie, name))
        names.push_back(Text(name));
    return names;
}

std::string Bytes(TVVolume& volume, const std::u16string& path) {
    byteEx bytes;
    volume.ReadFile(Testing::Wide(path), bytes);
    return Text(bytes);
}

class DemoVolumeTest : public Testing::CTempFolderTest {
protected:
    void SetUp() override {
        CTempFolderTest::SetUp();
        _handle.emplace(Tools::OpenPackedVolume(W(KOVRANE_DEMO_VOLUME)));
    }
    TVVolume& Volume() { return **_handle; }

    std::optional<CVVolHandle> _handle;
};

TEST_F(DemoVolumeTest, ThirteenReleasesInTheirOrder) {
    EXPECT_EQ(Folders(*Volume().OpenDir(u"patch"_wx)), kReleases);
    EXPECT_EQ(Folders(*Volume().OpenDir(u"info"_wx)), kReleases);
}

// Each release's program is its own, and its meta data carry its digest, as the detection
// reads them.
TEST_F(DemoVolumeTest, EveryProgramCarriesItsOwnDigest) {
    std::set<std::string> digests;
    for (const std::u16string& release : kReleases) {
        SCOPED_TRACE(std::string(release.begin(), release.end()));
        const std::u16string path = u"patch/" + release + u"/starcraft.exe";
        const std::string program = Bytes(Volume(), path);
        byteEx stored;
        Volume().GetFileMetaData(Testing::Wide(path)).ReadValue(u"MD5"_wx, stored);
        EXPECT_EQ(Hex(stored), Hex(Md5Of(program)));
        digests.insert(Hex(stored));
        const std::string name(release.begin(), release.end());
        if (KOVRANE_DEMO_GAMES) {
            EXPECT_EQ(program.substr(0, 2), "MZ");
            EXPECT_NE(program.find("StarCraft " + name + " (Kovrane demo)"), std::string::npos);
        } else {
            EXPECT_NE(program.find("release " + name), std::string::npos);
        }
    }
    EXPECT_EQ(digests.size(), kReleases.size());
}

// The one file that takes either name carries the name the switch's rename rule leaves it with.
TEST_F(DemoVolumeTest, TheReleasesFilesAndNotes) {
    const std::set<std::u16string> newNaming = {u"1.15.3", u"1.16.0", u"1.16.1"};
    for (const std::u16string& release : kReleases) {
        SCOPED_TRACE(std::string(release.begin(), release.end()));
        CVVolHandle folder = Volume().OpenDir(Testing::Wide(u"patch/" + release));
        bool renamed = newNaming.count(release) != 0;
        EXPECT_TRUE(folder->IsFileExist(u"staredit.exe"_wx));
        EXPECT_EQ(folder->IsFileExist(u"BroodWar.mpq"_wx), renamed);
        EXPECT_EQ(folder->IsFileExist(u"Install.exe"_wx), !renamed);
        EXPECT_EQ(folder->GetFileCount(wstringEx()), 3);

        const std::string notes = Bytes(Volume(), u"info/" + release + u"/patch.htm");
        EXPECT_NE(notes.find("<h2>StarCraft " + std::string(release.begin(), release.end())),
                  std::string::npos);
        EXPECT_NE(notes.find("demo page"), std::string::npos);
    }
}

TEST_F(DemoVolumeTest, TheEnglishPack) {
    EXPECT_EQ(Volume().GetFileCount(u"lpk"_wx), 1);
    EXPECT_EQ(Bytes(Volume(), u"lpk/english.lpk"), Testing::ReadFile(KOVRANE_ENGLISH_LPK));
}

// Every program of the volume, written into a game folder, is detected as its own release.
TEST_F(DemoVolumeTest, EachInstalledProgramIsDetected) {
    for (const std::u16string& release : kReleases) {
        const std::u16string path = u"patch/" + release + u"/starcraft.exe";
        wstringEx target = W(_dir / "game" / "starcraft.exe");
        Volume().ExtractFile(Testing::Wide(path), target, true, true, wstringEx(), false);
        GAME_FOLDER_VIEW view = DetectGameVersion(W(_dir / "game"), Volume());
        EXPECT_EQ(Text(view.version), release);
    }
}

// The build appends the demo volume to this program as it does to the application, and
// appends it again whenever the demo volume changes.
TEST_F(DemoVolumeTest, ThisProgramCarriesTheVolume) {
    CVVolHandle own = CVVolTail(GetSelfBinFilePath(), true).LoadVolume();
    std::vector<Tools::VOLUME_ENTRY> carried = Tools::ListVolume(*own);
    std::vector<Tools::VOLUME_ENTRY> built = Tools::ListVolume(Volume());
    ASSERT_EQ(carried.size(), built.size());
    for (size_t i = 0; i < built.size(); ++i) {
        EXPECT_EQ(Text(carried[i].path), Text(built[i].path));
        EXPECT_EQ(carried[i].size, built[i].size) << i;
        EXPECT_EQ(Hex(carried[i].md5), Hex(built[i].md5)) << i;
    }
    EXPECT_EQ(Folders(*own->OpenDir(u"patch"_wx)), kReleases);
}

} // namespace
} // namespace Dunmere
