// The test packs the build compiles from wxml/tests/packs with kovrane-lpk: the reader finds
// their texts in the packs' own encodings and decodes them to the sources' texts.
#include "wxml/langpack.h"

#include "runtime/tests/text_helpers.h"
#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// The file's bytes go straight to _Parser, bypassing Open. An empty read fails the test and leaves
// the pack unparsed.
void Load(CLangPack& pack, const std::string& name) {
    std::string image = ReadFile(std::string(WXML_TEST_PACKS_DIR "/") + name + ".lpk");
    ASSERT_FALSE(image.empty()) << name;
    pack._Parser(Bytes(image));
}

// Worked value: 1<<27 is 0x08000000, 13<<11 is 0x6800 and 802 is 0x322. Together they make
// 0x08006B22, the value ShippedPackTest passes to IsApplicable for the shipped packs.
constexpr uint32_t kVersion1_0_13_802 = 1u << 27 | 13u << 11 | 802u;
constexpr uint32_t kVersion1_1_0_0 = 1u << 27 | 1u << 22;

// labels is the expected label count. An empty expected string means entry 0 decodes to nothing.
struct TEXTS {
    const char* key;
    uint32_t id;
    int labels;
    std::u16string label, description, help;
};

struct CHINESE_PACK {
    const char* name;
    std::u16string nativeName;
    const char* englishName;
    const char* locale;
    std::string switchLabel; // label 0 of "&Switch" as stored, checked with iconv by hand
    std::vector<TEXTS> texts;
};

TEST(TestPacks, ChinesePacksDecodeToTheirSourcesTexts) {
    const CHINESE_PACK packs[] = {
        {"zh_CN",
         u"简体中文",
         "Chinese (Simplified)",
         "zh_SG",
         "\xC7\xD0\xBB\xBB(&S)",
         {{"&Switch", 120190, 1, u"切换(&S)", u"在版本之间切换", u"将 StarCraft 切换到所选版本"},
          {"list.version", 120110, 0, u"", u"单击选择；双击切换并运行", u""},
          {"msg.invver", 900030, 1, u"无效的版本",
           u"不支持此版本。如果版本来自命令行，请检查开关“/V:”。", u""}}},
        {"zh_TW",
         u"繁體中文",
         "Chinese (Traditional)",
         "zh_MO",
         "\xA4\xC1\xB4\xAB(&S)",
         {{"&Switch", 120190, 1, u"切換(&S)", u"在版本之間切換", u"將 StarCraft 切換到所選版本"},
          {"list.version", 120110, 0, u"", u"單擊選擇；雙擊切換並執行", u""},
          {"msg.invver", 900030, 1, u"無效的版本",
           u"不支援此版本。如果版本來自命令列，請檢查開關「/V:」。", u""}}},
    };
    for (const CHINESE_PACK& p : packs) {
        SCOPED_TRACE(p.name);
        CLangPack pack;
        Load(pack, p.name);
        EXPECT_EQ(Text(pack.DecodeText(pack.NativeName)), p.nativeName);
        EXPECT_EQ(Text(pack.EnglishName), p.englishName);
        // The locale given is each pack's second locale, zh_SG or zh_MO, and MatchLocale must
        // return 1 for it.
        EXPECT_EQ(pack.MatchLocale(Narrow(p.locale)), 1);
        EXPECT_TRUE(pack.IsApplicable(Narrow("Kovrane"), kVersion1_0_13_802));
        // Each test pack holds exactly the records listed in texts, nothing more.
        EXPECT_EQ(pack.Records().size(), p.texts.size());
        // The raw stored label, before DecodeText, must equal these bytes, so the pack is checked
        // to be stored in its own encoding, not UTF-8.
        EXPECT_EQ(Text(pack.GetLabel(120190, 0)), p.switchLabel);
        for (const TEXTS& t : p.texts) {
            SCOPED_TRACE(t.key);
            uint32_t id = pack.GainRecordId(Narrow(t.key), false);
            EXPECT_EQ(id, t.id);
            EXPECT_EQ(pack.GetLabelCount(id), t.labels);
            EXPECT_EQ(Text(pack.DecodeText(pack.GetLabel(id, 0))), t.label);
            EXPECT_EQ(Text(pack.DecodeText(pack.GetDescription(id, 0))), t.description);
            EXPECT_EQ(Text(pack.DecodeText(pack.GetHelpText(id, 0))), t.help);
        }
    }
}

// The two packs a chooser must pass over for this application.
TEST(TestPacks, OtherApplicationAndOtherVersion) {
    CLangPack app;
    Load(app, "other-app");
    // Each pack passes IsApplicable only for its own application name and version and fails for
    // this program's.
    EXPECT_FALSE(app.IsApplicable(Narrow("Kovrane"), kVersion1_0_13_802));
    EXPECT_TRUE(app.IsApplicable(Narrow("Ferrowind"), kVersion1_0_13_802));
    CLangPack version;
    Load(version, "other-version");
    EXPECT_FALSE(version.IsApplicable(Narrow("Kovrane"), kVersion1_0_13_802));
    EXPECT_TRUE(version.IsApplicable(Narrow("Kovrane"), kVersion1_1_0_0));
    // Both packs still carry the English texts for these records.
    for (CLangPack* pack : {&app, &version}) {
        EXPECT_EQ(Text(pack->GetLabel(pack->GainRecordId(Narrow("&Switch"), false), 0)), "&Switch");
        EXPECT_EQ(Text(pack->GetLabel(pack->GainRecordId(Narrow("msg.invver"), false), 0)),
                  "Invalid Version");
    }
}

// A record keeps its id in every pack of the application, so a widget bound by id shows the
// same text's translation after a language change.
TEST(TestPacks, EveryRecordHasTheEnglishPacksIdAndKey) {
    CLangPack english;
    // The application's English pack, read from KOVRANE_ENGLISH_LPK, is the reference that every
    // test pack's ids are checked against.
    english._Parser(Bytes(ReadFile(KOVRANE_ENGLISH_LPK)));
    for (const char* name : {"zh_CN", "zh_TW", "other-app", "other-version"}) {
        SCOPED_TRACE(name);
        CLangPack pack;
        Load(pack, name);
        // For each key, the English pack must give the same id the test pack stores.
        for (const auto& [id, record] : pack.Records()) {
            SCOPED_TRACE(Text(record.Key));
            EXPECT_EQ(english.GainRecordId(record.Key, false), id);
        }
    }
}

} // namespace
