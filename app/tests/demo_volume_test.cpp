/*
 * Tests the demo volume the build writes, opened from KOVRANE_DEMO_VOLUME, and the application
 * code that reads it. The tests check that the volume's patch and info folders list the releases
 * in a fixed order, that each release's program matches the MD5 in its meta data, and that each
 * language pack equals the one in KOVRANE_LPK_DIR. They also cover choosing a pack from the
 * locale, from LANGUAGE or from the chooser, the texts shown when a write fails, detecting the
 * version of an extracted program, and the copy of the volume appended to this test binary.
 * DemoVolumeTest opens the volume in SetUp. DemoLanguageTest also installs a fake chooser UI and
 * restores the previous UI and pack in TearDown.
 */
#include "app/detect.h"
#include "app/startup.h"
#include "app/writefailure.h"

#include "wxml/langchoice.h"
#include "wxml/langpack.h"

#include "app/tests/app_fixtures.h"

#include "tools/pack/readvolume.h"

#include "volume/vvoltail.h"

#include "system/fakereg.h"
#include "system/selfpath.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// The releases in the order the volume's enumeration must give them; listings are compared with
// this vector as a whole, so a missing, extra or reordered release fails.
const std::vector<std::u16string> kReleases = {
    u"1.08b", u"1.09", u"1.10", u"1.11b",  u"1.12b",  u"1.13d",  u"1.13e",
    u"1.13f", u"1.14", u"1.15", u"1.15.3", u"1.16.0", u"1.16.1",
};

// The cookie carries the position between EnumDir calls, and the loop stops at the first call that
// returns false; entry names come back in the volume's own order.
std::vector<std::u16string> Folders(TVVolume& volume) {
    std::vector<std::u16string> names;
    CCookieHandle cookie;
    wstringEx name;
    while (volume.EnumDir(cookie, name))
        names.push_back(Text(name));
    return names;
}

// The whole file comes back in a std::string so that tests can compare it or search it as text.
std::string Bytes(TVVolume& volume, const std::u16string& path) {
    byteEx bytes;
    volume.ReadFile(Testing::Wide(path), bytes);
    return Text(bytes);
}

// Each test gets its own handle on the built demo volume, opened after the temporary folder
// exists.
class DemoVolumeTest : public Testing::CTempFolderTest {
protected:
    // The members' handles may raise as they close; the fixture, as gtest's, may not.
    ~DemoVolumeTest() noexcept override = default;
    void SetUp() override {
        CTempFolderTest::SetUp();
        // The handle lives in an optional so it is created in SetUp, after the base fixture,
        // rather than in the constructor.
        _handle.emplace(Tools::OpenPackedVolume(W(KOVRANE_DEMO_VOLUME)));
    }
    // Valid only after SetUp has filled the optional.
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
        // The stored MD5 is compared with the digest of the file's actual bytes, so the meta data
        // cannot drift from the program.
        Volume().GetFileMetaData(Testing::Wide(path)).ReadValue(u"MD5"_wx, stored);
        EXPECT_EQ(Hex(stored), Hex(Md5Of(program)));
        digests.insert(Hex(stored));
        const std::string name(release.begin(), release.end());
        // KOVRANE_DEMO_GAMES picks the kind of demo program: with it, each program needs an MZ
        // header and a release banner; without it, only the text "release <name>".
        if (KOVRANE_DEMO_GAMES) {
            EXPECT_EQ(program.substr(0, 2), "MZ");
            EXPECT_NE(program.find("StarCraft " + name + " (Kovrane demo)"), std::string::npos);
        } else {
            EXPECT_NE(program.find("release " + name), std::string::npos);
        }
    }
    // One digest per release proves that no two releases carry the same program.
    EXPECT_EQ(digests.size(), kReleases.size());
}

// The one file that takes either name carries the name the switch's rename rule leaves it with.
TEST_F(DemoVolumeTest, TheReleasesFilesAndNotes) {
    // Releases in this set carry BroodWar.mpq where earlier ones carry Install.exe, so every
    // folder holds exactly three files: the program, staredit.exe and one of those two.
    const std::set<std::u16string> newNaming = {u"1.15.3", u"1.16.0", u"1.16.1"};
    for (const std::u16string& release : kReleases) {
        SCOPED_TRACE(std::string(release.begin(), release.end()));
        CVVolHandle folder = Volume().OpenDir(Testing::Wide(u"patch/" + release));
        bool renamed = newNaming.count(release) != 0;
        EXPECT_TRUE(folder->IsFileExist(u"staredit.exe"_wx));
        EXPECT_EQ(folder->IsFileExist(u"BroodWar.mpq"_wx), renamed);
        EXPECT_EQ(folder->IsFileExist(u"Install.exe"_wx), !renamed);
        EXPECT_EQ(folder->GetFileCount(wstringEx()), 3);

        // The release notes live under info/<release>/patch.htm and must name their own release in
        // a heading.
        const std::string notes = Bytes(Volume(), u"info/" + release + u"/patch.htm");
        EXPECT_NE(notes.find("<h2>StarCraft " + std::string(release.begin(), release.end())),
                  std::string::npos);
        EXPECT_NE(notes.find("demo page"), std::string::npos);
    }
}

// Both the volume's lpk folder and KOVRANE_LPK_DIR must hold each of these names.
const char* const kPacks[] = {"english.lpk", "chinese_simplified.lpk", "chinese_traditional.lpk"};

TEST_F(DemoVolumeTest, TheApplicationsThreeLanguagePacks) {
    EXPECT_EQ(Volume().GetFileCount(u"lpk"_wx), 3);
    for (const std::string pack : kPacks) {
        SCOPED_TRACE(pack);
        EXPECT_EQ(Bytes(Volume(), u"lpk/" + std::u16string(pack.begin(), pack.end())),
                  Testing::ReadFile(std::string(KOVRANE_LPK_DIR) + "/" + pack));
    }
}

// The system's locale and code page as the tests set them; the chooser answered with an index.
class CFakeChoiceUi : public ILangChoiceUi {
public:
    // Records every offered item in order and returns the preset answer, which is -1 unless a test
    // sets it.
    int ChooseOne(const wstringEx&, const wstringEx&, const std::vector<wstringEx>& items,
                  int) override {
        for (const wstringEx& item : items)
            shown.push_back(Text(item));
        return answer;
    }
    void ShowError(const wstringEx& text, const wstringEx&) override {
        errors.push_back(Text(text));
    }
    void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& loc) override {
        // 65001 is the UTF-8 code page, so only the locale string varies between cases.
        codePage = 65001;
        loc = Testing::Narrow(locale);
    }
    std::vector<stringEx> GetSysPreferredLocales() override {
        std::vector<stringEx> list;
        for (const std::string& name : preferred)
            list.push_back(Testing::Narrow(name));
        return list;
    }
    std::string locale = "en_US";
    // Stands for the LANGUAGE list and is tried ahead of the locale.
    std::vector<std::string> preferred; // LANGUAGE
    int answer = -1;
    std::vector<std::u16string> shown;
    std::vector<std::u16string> errors;
};

// SetUp installs the fake UI and keeps the previous one; TearDown puts back both the UI and the
// pack, so no test leaks its choice into the next.
class DemoLanguageTest : public DemoVolumeTest {
protected:
    ~DemoLanguageTest() noexcept override {}
    void SetUp() override {
        DemoVolumeTest::SetUp();
        _savedUi = SetLangChoiceUi(&_ui);
    }
    void TearDown() override {
        SetLangChoiceUi(_savedUi);
        SetLangPack(_savedPack);
        DemoVolumeTest::TearDown();
    }
    CVVolHandle Lpk() { return Volume().OpenDir(u"lpk"_wx); }
    // Keeps only the part after the last '/'. For example, "/x/lpk/english.lpk" gives
    // "english.lpk". With no '/', rfind's npos plus one wraps to 0 and the whole name is kept.
    static std::string CurrentFile() {
        std::u16string path = Text(GetLangPack()->GetFileName());
        return std::string(path.begin() + path.rfind(u'/') + 1, path.end());
    }

    CFakeChoiceUi _ui;

private:
    ILangChoiceUi* _savedUi = nullptr;
    // Captured when the fixture is constructed, before SetUp or any test changes the current pack.
    CLangPackHandle _savedPack = GetLangPack();
};

TEST_F(DemoLanguageTest, TheSystemsLocaleChoosesThePack) {
    struct CASE {
        const char* locale;
        const char* pack;
        const char16_t* switchLabel;
    } cases[] = {
        {"zh_CN", "chinese_simplified.lpk", u"切换(&S)"},
        {"zh_SG", "chinese_simplified.lpk", u"切换(&S)"},
        {"zh_TW", "chinese_traditional.lpk", u"切換(&S)"},
        {"zh_HK", "chinese_traditional.lpk", u"切換(&S)"},
        {"zh_MO", "chinese_traditional.lpk", u"切換(&S)"},
        {"en_US", "english.lpk", u"&Switch"},
        {"en_IN", "english.lpk", u"&Switch"}, // another English locale
        {"fr_FR", "english.lpk", u"&Switch"}, // no pack of its own
    };
    // Each case starts from an empty pack, and the translated "&Switch" label checks that the
    // pack's texts really loaded, not just its file name.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.locale);
        _ui.locale = c.locale;
        SetLangPack(CLangPackHandle(new CLangPack));
        EXPECT_TRUE(AutoSelectLangPack("Kovrane", 0x08006B22, *Lpk()));
        EXPECT_EQ(CurrentFile(), c.pack);
        EXPECT_EQ(Text(GetLangText(Testing::Narrow("&Switch"))), c.switchLabel);
    }
    // The locale alone decides, so no error is reported and no chooser list is shown.
    EXPECT_TRUE(_ui.errors.empty());
    EXPECT_TRUE(_ui.shown.empty());
}

// The boxes of a folder or file that cannot be written speak each pack's language: a caption
// of their own, a text naming the path and the reason, and a reason of its own for each kind
// of failure. A pack without the texts still names both.
TEST_F(DemoLanguageTest, EachPackSaysWhatCouldNotBeWrittenAndWhy) {
    const wstringEx path = u"/home/p/Games/StarCraft/patch.mpq"_wx;
    // Zero is included too; every value must map to a non-empty reason different from all the
    // others.
    const uint32_t errors[] = {EROFS, EACCES, EPERM, ENOSPC, EISDIR, 0};
    for (const std::string pack : kPacks) {
        SCOPED_TRACE(pack);
        SetLangPack(CLangPackHandle(new CLangPack)); // the pack loads into the current one
        ASSERT_TRUE(LoadLangPackFromVolume(*Lpk(), W(pack)));
        std::set<std::u16string> reasons;
        for (const uint32_t error : errors) {
            const std::u16string reason = Text(GetLangDesc(WriteFailureReasonKey(error)));
            EXPECT_FALSE(reason.empty()) << error;
            reasons.insert(reason);
            // For both captions, the caption must differ from the bare key, the description takes
            // two directives, and the finished text holds the path, a blank line and the reason,
            // with no "%s" left over.
            for (const stringEx& key : {"msg.nowrite"_sx, "msg.writefailed"_sx}) {
                EXPECT_NE(Text(GetLangText(key)), Text(LpkToWC(key))) << "a caption of its own";
                EXPECT_TRUE(HasTextDirectives(GetLangDesc(key), 2));
                const std::u16string text = Text(WriteFailureText(key, {path, error}));
                EXPECT_NE(text.find(Text(path) + u"\n\n" + reason), std::u16string::npos) << error;
                EXPECT_EQ(text.find(u"%s"), std::u16string::npos);
            }
        }
        EXPECT_EQ(reasons.size(), std::size(errors)) << "a reason of its own for each";
        // EDQUOT is given ENOSPC's reason rather than one of its own.
        EXPECT_EQ(Text(GetLangDesc(WriteFailureReasonKey(EDQUOT))),
                  Text(GetLangDesc(WriteFailureReasonKey(ENOSPC))))
            << "a used-up quota is a full disk";
        EXPECT_NE(
            Text(WriteFailureText("msg.nowrite"_sx, {path, EISDIR})).find(u"Is a directory (21)"),
            std::u16string::npos)
            << "another reason is the system's own";
        // A release that would not fit says how much room it needs and how much there is.
        const std::u16string room =
            Text(WriteFailureText("msg.nowrite"_sx, {path, ENOSPC, (10 << 20) + (1 << 19), 1000}));
        // The needed size is (10 << 20) + (1 << 19) = 11010048 bytes, which shows as 10.5 MB, and
        // the 1000 bytes of room show as 1 KB; with sizes given, the "why.noroom" reason replaces
        // "why.full".
        EXPECT_NE(room.find(u"10.5 MB"), std::u16string::npos);
        EXPECT_NE(room.find(u"1 KB"), std::u16string::npos);
        EXPECT_EQ(room.find(Text(GetLangDesc("why.full"_sx))), std::u16string::npos);
        EXPECT_TRUE(HasTextDirectives(GetLangDesc("why.noroom"_sx), 2));
        // the largest sizes are told as they are, without wrapping
        const std::u16string most = Text(WriteFailureText(
            "msg.nowrite"_sx, {path, ENOSPC, UINT64_MAX, (uint64_t(1) << 63) - 1}));
        // UINT64_MAX bytes comes to 2^44 = 17592186044416 MB and 2^63 - 1 to 8796093022208 MB, so
        // the conversion neither overflows nor wraps.
        EXPECT_NE(most.find(u"17592186044416.0 MB"), std::u16string::npos);
        EXPECT_NE(most.find(u"8796093022208.0 MB"), std::u16string::npos);
        // One that would take more file entries than are left says how many of each.
        WRITE_FAILURE entries{path, ENOSPC};
        // With entry counts set, both numbers appear (1234 needed, 10 left) and the
        // "why.noentries" reason replaces "why.full".
        entries.neededEntries = 1234;
        entries.roomEntries = 10;
        const std::u16string few = Text(WriteFailureText("msg.nowrite"_sx, entries));
        EXPECT_NE(few.find(u"1234"), std::u16string::npos);
        EXPECT_NE(few.find(u" 10 "), std::u16string::npos);
        EXPECT_EQ(few.find(Text(GetLangDesc("why.full"_sx))), std::u16string::npos);
        EXPECT_TRUE(HasTextDirectives(GetLangDesc("why.noentries"_sx), 2));
    }
    // With an empty pack, the text falls back to the key, the path and an empty reason, each
    // separated by a blank line.
    SetLangPack(CLangPackHandle(new CLangPack));
    EXPECT_EQ(Text(WriteFailureText("msg.nowrite"_sx, {path, ENOSPC})),
              u"msg.nowrite\n\n" + Text(path) + u"\n\n");
}

// LANGUAGE (as the platform reads it: "zh" is zh_CN) before the locale, as gettext has it.
TEST_F(DemoLanguageTest, ThePreferredLanguagesComeBeforeTheLocale) {
    // The first LANGUAGE entry that has a pack wins over the locale. Entries without a pack, such
    // as "fr_FR", are skipped, and when none matches, as with {"fr", "de"}, the locale decides.
    struct CASE {
        std::vector<std::string> preferred;
        const char* locale;
        const char* pack;
    } cases[] = {
        {{"zh_TW", "en"}, "en_US", "chinese_traditional.lpk"},
        {{"en_US"}, "zh_CN", "english.lpk"},
        {{"zh_CN"}, "en_GB", "chinese_simplified.lpk"},
        {{"fr_FR", "zh_HK"}, "en_US", "chinese_traditional.lpk"},
        {{"fr", "de"}, "zh_TW", "chinese_traditional.lpk"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.preferred.front() + " " + c.locale);
        _ui.preferred = c.preferred;
        _ui.locale = c.locale;
        SetLangPack(CLangPackHandle(new CLangPack));
        EXPECT_TRUE(AutoSelectLangPack("Kovrane", 0x08006B22, *Lpk()));
        EXPECT_EQ(CurrentFile(), c.pack);
    }
    EXPECT_TRUE(_ui.errors.empty());
}

TEST_F(DemoLanguageTest, TheChooserOffersSimplifiedTraditionalAndEnglishInThatOrder) {
    // Answer 1 is the second offered item, the traditional pack. The returned index, the listed
    // order, the loaded file and a translated text must all agree with it.
    _ui.answer = 1;
    EXPECT_EQ(ChooseLangPack("Kovrane", 0x08006B22, *Lpk(), false), 1);
    EXPECT_EQ(_ui.shown, (std::vector<std::u16string>{u"简体中文 - Chinese (Simplified) - GBK   ",
                                                      u"繁體中文 - Chinese (Traditional) - BIG5   ",
                                                      u"English - English - ASCII   "}));
    EXPECT_EQ(CurrentFile(), "chinese_traditional.lpk");
    EXPECT_EQ(Text(GetLangText(Testing::Narrow("Exit Kovrane"))), u"結束 Kovrane");
    EXPECT_TRUE(_ui.errors.empty());
}

// Every program of the volume, written into a game folder, is detected as its own release.
TEST_F(DemoVolumeTest, EachInstalledProgramIsDetected) {
    // Each release's program is written in turn to the same game/starcraft.exe, and detection must
    // name exactly that release.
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
    // Loads the volume appended to this test binary and compares it entry by entry with the built
    // one, by path, size and MD5, in listing order.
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
