// The three packs the application ships, as the build compiles them from app/lpk: the Chinese
// ones hold every record of the English pack (same ids, keys and list shapes), each text
// translated, with the parts the program and the player rely on kept: access keys, printf
// directives, line breaks, HTML markup, switches and the names of the game and the program.
#include "wxml/langpack.h"

#include "volume/sysvfile.h"

#include "runtime/tests/text_helpers.h"

#include "platform/filename.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// Opens a shipped pack from KOVRANE_LPK_DIR through a CSysVFile and returns it whether or not Open
// succeeded. Callers must check IsValid themselves.
std::unique_ptr<CLangPack> LoadShipped(const std::string& file) {
    auto pack = std::make_unique<CLangPack>();
    const std::string path = std::string(KOVRANE_LPK_DIR) + "/" + file;
    // The second name the file carries is "lpk/" followed by the file name, for example
    // "lpk/english.lpk" for english.lpk.
    wstringEx name = u"lpk/"_wx;
    name.AppendNarrow(file);
    CSysVFile vfile(Wide(Platform::DecodeFileName(path)), name);
    pack->Open(vfile);
    return pack;
}

// Holds the header values expected of one Chinese pack. Each field is compared whole against the
// pack's own field, so the commas at both ends of codePages and locales are part of the expected
// text.
struct CHINESE {
    const char* file;
    const char16_t* nativeName;
    const char* englishName;
    const char* codePages;
    const char* locales;
    const char* encoding;
};

// There are two parameters, so every TEST_P of ShippedPackTest runs once for the Simplified pack
// and once for the Traditional pack.
const CHINESE kChinese[] = {
    {"chinese_simplified.lpk", u"简体中文", "Chinese (Simplified)", ",936,", ",zh_CN,zh_SG,", "GBK"},
    {"chinese_traditional.lpk", u"繁體中文", "Chinese (Traditional)", ",950,", ",zh_TW,zh_HK,zh_MO,",
     "BIG5"},
};

// Lets gtest print a parameter by its file name instead of dumping the struct's bytes.
void PrintTo(const CHINESE& c, std::ostream* os) {
    *os << c.file;
}

// Builds the test-name suffix from the file name up to its first dot, for example
// "chinese_simplified.lpk" gives "chinese_simplified". gtest does not accept the dot in a
// parameter name.
std::string Name(const ::testing::TestParamInfo<CHINESE>& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
}

class ShippedPackTest : public ::testing::TestWithParam<CHINESE> {
protected:
    // The English pack is loaded as well, as the reference every translated record is measured
    // against. The ASSERTs end the test before its body runs if either pack failed to parse.
    void SetUp() override {
        _english = LoadShipped("english.lpk");
        _pack = LoadShipped(GetParam().file);
        ASSERT_TRUE(_english->IsValid());
        ASSERT_TRUE(_pack->IsValid());
    }

    // Every text item of both packs side by side: record id, list name, English, translated.
    struct ITEM {
        uint32_t id;
        const char* list;
        std::u16string english;
        std::u16string text;
    };
    // Pairs texts by record id and by position within each list. Ids missing from the translated
    // pack are skipped here, because HoldsEveryEnglishRecordWithItsKeyAndListShapes reports them.
    // Pairing stops at the shorter list, so a list of the wrong length only loses items here while
    // the shape test flags it.
    std::vector<ITEM> Items() {
        std::vector<ITEM> items;
        for (const auto& record : _english->Records()) {
            const auto& [id, english] = record;
            auto it = _pack->Records().find(id);
            if (it == _pack->Records().end()) continue;
            const LPK_RECORD& r = it->second;
            auto add = [&](const char* list, const std::vector<stringEx>& e,
                           const std::vector<stringEx>& t) {
                for (size_t i = 0; i < e.size() && i < t.size(); ++i)
                    items.push_back({record.first, list, Text(_english->DecodeText(e[i])),
                                     Text(_pack->DecodeText(t[i]))});
            };
            // Only the three text lists are paired. Wildcards and Extra must stay verbatim and are
            // compared in the shape test instead.
            add("label", english.Labels, r.Labels);
            add("description", english.Descriptions, r.Descriptions);
            add("help", english.HelpTexts, r.HelpTexts);
        }
        return items;
    }

    std::unique_ptr<CLangPack> _english;
    std::unique_ptr<CLangPack> _pack;
};

TEST_P(ShippedPackTest, HeaderNamesTheLanguageAndThisApplication) {
    const CHINESE& c = GetParam();
    CLangPack& p = *_pack;
    // The package version must equal this exact value in both Chinese packs.
    EXPECT_EQ(p.PackageVersion, 0x19C0099Cu);
    EXPECT_EQ(Text(p.CodePages), c.codePages);
    // NativeName holds the language's own script and is read through DecodeText. EnglishName is
    // compared raw.
    EXPECT_EQ(Text(p.DecodeText(p.NativeName)), c.nativeName);
    EXPECT_EQ(Text(p.EnglishName), c.englishName);
    EXPECT_EQ(Text(p.Locales), c.locales);
    EXPECT_EQ(Text(p.Encoding), c.encoding);
    EXPECT_EQ(Text(p.Direction), "LTR");
    EXPECT_TRUE(p.SecondEncoding.empty());
    // The translator fields are copied from the English pack rather than filled per language.
    EXPECT_EQ(Text(p.Translator), Text(_english->Translator));
    EXPECT_EQ(Text(p.TranslatorContact), Text(_english->TranslatorContact));
    EXPECT_EQ(Text(p.ApplicationName), "Kovrane");
    EXPECT_EQ(p.ApplicationVersion, _english->ApplicationVersion);
    EXPECT_TRUE(p.IsApplicable(Narrow("Kovrane"), 0x08006B22)); // 1.0.13.802
    // The texts are stored in the pack's own encoding (GBK or BIG5) rather than UTF-8. That is why
    // every translated text in these tests goes through DecodeText first.
    EXPECT_FALSE(p.IsUtf8());
}

TEST_P(ShippedPackTest, HoldsEveryEnglishRecordWithItsKeyAndListShapes) {
    // Equal counts, together with the per-id lookup below, mean neither pack holds an id the other
    // lacks.
    ASSERT_EQ(_pack->Records().size(), _english->Records().size());
    // Keys maps each key once, so two records sharing a key would leave it with fewer entries than
    // there are records.
    EXPECT_EQ(_pack->Keys().size(), _pack->Records().size()) << "two records share a key";
    for (const auto& [id, english] : _english->Records()) {
        SCOPED_TRACE(id);
        auto it = _pack->Records().find(id);
        // An ASSERT ends the whole test at the first missing id, so later records go unchecked
        // until that one is present.
        ASSERT_NE(it, _pack->Records().end()) << "missing";
        const LPK_RECORD& r = it->second;
        EXPECT_EQ(Text(r.Key), Text(english.Key));
        EXPECT_EQ(r.Labels.size(), english.Labels.size());
        EXPECT_EQ(r.Descriptions.size(), english.Descriptions.size());
        EXPECT_EQ(r.HelpTexts.size(), english.HelpTexts.size());
        EXPECT_EQ(r.Wildcards.size(), english.Wildcards.size());
        EXPECT_EQ(Text(r.Extra), Text(english.Extra));
        // The file dialog's filter names the game's file, in any language.
        for (size_t i = 0; i < r.Wildcards.size() && i < english.Wildcards.size(); ++i)
            EXPECT_EQ(Text(r.Wildcards[i]), Text(english.Wildcards[i]));
    }
}

// Only the names stay English: the program's, the game's and the releases'.
TEST_P(ShippedPackTest, EveryOtherTextIsTranslated) {
    // True when any character lies in U+4E00 to U+9FFF, the CJK Unified Ideographs block. A text
    // with only full-width punctuation or Latin letters fails.
    auto cjk = [](const std::u16string& s) {
        for (char16_t c : s)
            if (c >= 0x4E00 && c <= 0x9FFF) return true;
        return false;
    };
    for (const ITEM& item : Items()) {
        SCOPED_TRACE(std::to_string(item.id) + " " + item.list);
        // Texts that must equal the English are those of ids 110000 and 110010, and only the
        // labels of ids 800000 to 800120; list[0] == 'l' picks "label" among the three list names.
        // For example, a help text of id 800010 must still be translated.
        const bool name = item.id == 110000 || item.id == 110010 ||
                          (item.id >= 800000 && item.id <= 800120 && item.list[0] == 'l');
        if (name) {
            EXPECT_EQ(item.text, item.english);
        } else {
            EXPECT_NE(item.text, item.english);
            EXPECT_TRUE(cjk(item.text));
        }
    }
}

// What the widgets and the program read out of a text, equal in every language.
TEST_P(ShippedPackTest, TranslationsKeepWhatTheProgramReadsInATextsShape) {
    // "&" and the letter after it: "&Switch" becomes "...(&S)" at the end.
    auto accessKey = [](const std::u16string& s) -> std::u16string {
        // Returns the character after the first '&', or an empty string when there is no '&' or it
        // ends the text. For example, "Create ShortCut to &Start Menu" gives "S".
        size_t amp = s.find(u'&');
        return amp == std::u16string::npos || amp + 1 == s.size() ? u"" : s.substr(amp + 1, 1);
    };
    // Each search restarts one character after the last hit, so overlapping hits count too: "%%"
    // holds two "%".
    auto count = [](const std::u16string& s, const std::u16string& part) {
        size_t n = 0;
        for (size_t at = s.find(part); at != std::u16string::npos; at = s.find(part, at + 1))
            ++n;
        return n;
    };
    // The markup: every tag in its order, and what bold type shows (switches, command lines).
    auto between = [](const std::u16string& s, const std::u16string& open,
                      const std::u16string& close) {
        std::vector<std::u16string> parts;
        // After a match the scan resumes at the close delimiter. With "<" and ">", the text
        // "<b>/s</b>" yields "<b>" then "</b>"; with "<b>" and "</b>" it yields the whole
        // "<b>/s</b>". An opener without a closer ends the scan.
        for (size_t at = s.find(open); at != std::u16string::npos; at = s.find(open, at)) {
            size_t end = s.find(close, at + open.size());
            if (end == std::u16string::npos) break;
            parts.push_back(s.substr(at, end + close.size() - at));
            at = end;
        }
        return parts;
    };
    // The index of the first non-space is the count of leading spaces. Empty or all-space texts
    // give npos on both sides.
    auto lead = [](const std::u16string& s) { return s.find_first_not_of(u' '); };
    // Counts trailing spaces: "ab  " gives 4-1-1 = 2. Through unsigned wraparound an empty text
    // gives 0 and an all-space text gives its length.
    auto trail = [](const std::u16string& s) { return s.size() - 1 - s.find_last_not_of(u' '); };
    for (const ITEM& item : Items()) {
        SCOPED_TRACE(std::to_string(item.id) + " " + item.list);
        const std::u16string& e = item.english;
        const std::u16string& t = item.text;
        // Only ASCII lowercase is raised. A translation of "&Switch" must end in "(&S)", as in
        // "切换(&S)", and carry no other '&'.
        if (std::u16string key = accessKey(e); !key.empty()) {
            const std::u16string upper(1, char16_t(key[0] >= u'a' && key[0] <= u'z'
                                                        ? key[0] - u'a' + u'A'
                                                        : key[0]));
            EXPECT_TRUE(t.ends_with(u"(&" + upper + u")"));
            EXPECT_EQ(count(t, u"&"), 1u);
        } else {
            // Without an access key, every '&' in the English text, such as one in running text,
            // must reappear the same number of times.
            EXPECT_EQ(count(t, u"&"), count(e, u"&"));
        }
        // Only counts are compared, not the order or position of the directives. A "%%" adds two
        // to both sides.
        EXPECT_EQ(count(t, u"%"), count(e, u"%"));
        EXPECT_EQ(count(t, u"%s"), count(e, u"%s"));
        EXPECT_EQ(count(t, u"\n"), count(e, u"\n"));
        EXPECT_EQ(lead(t), lead(e));
        EXPECT_EQ(trail(t), trail(e));
        EXPECT_EQ(between(t, u"<", u">"), between(e, u"<", u">"));
        // The whole bold span is compared, text included, so a switch or command line in bold
        // stays exactly as in English.
        EXPECT_EQ(between(t, u"<b>", u"</b>"), between(e, u"<b>", u"</b>"));
        // The English texts spell the game's name both ways; the translations one way.
        if (count(e, u"StarCraft") + count(e, u"Starcraft") > 0) {
            EXPECT_GT(count(t, u"StarCraft"), 0u) << "no StarCraft";
        }
        if (count(e, u"Kovrane") > 0) {
            EXPECT_GT(count(t, u"Kovrane"), 0u) << "no Kovrane";
        }
    }
}

// The suffix comes from Name, giving test names such as ".../chinese_traditional".
INSTANTIATE_TEST_SUITE_P(Chinese, ShippedPackTest, ::testing::ValuesIn(kChinese), Name);

// Texts as native readers put them: what each record says (a part of it), and what none of a
// pack's texts says (Windows' name of the applications menu, an ASCII colon after a CJK word),
// nor a help text (HTML, whose line break shows as a blank after a full-width comma).
TEST(ShippedChineseTexts, ReadAsNativeTexts) {
    // key is the record's key, looked up through GainRecordId. part is a substring the decoded
    // text must contain.
    struct SAYS {
        const char* key;
        char list; // l, d, h
        const char16_t* part;
    };
    // never lists substrings that no label, description or help text of the pack may contain.
    struct PACK_TEXTS {
        const char* file;
        std::vector<SAYS> says;
        std::vector<std::u16string> never;
    } const packs[] = {
        {"chinese_simplified.lpk",
         {{"help.cli", 'h', u"指定的版本不受支持时，程序会显示一条消息并退出。"},
          {"help.cli", 'h', u"同时给出 /s 时忽略此参数"},
          {"help.cli", 'h', u"显示语言选择框（即使之前已选择过语言）。"},
          {"msg.procrunning", 'd', u"是否立即强制结束这些程序？"},
          {"info.license", 'h', u"由该游戏的开发商制作，也未获其认可或支持"},
          {"info.license", 'h', u"Kovrane 可将已安装的 StarCraft 切换为它所携带的任一版本。"},
          {"1.08b", 'h', u"StarCraft 1.08b 版。"},
          {"1.16.1", 'h', u"StarCraft 1.16.1 版。"},
          {"msg.switching", 'd', u"请稍候……"},
          {"Create ShortCut to &Start Menu", 'l', u"应用程序菜单"},
          {"Version: %s", 'l', u"版本：%s"}},
         {u"开始菜单", u"版本: ", u"StarCraft 版本 ", u"请稍候..."}},
        {"chinese_traditional.lpk",
         {{"help.cli", 'h', u"指定的版本不受支援時，程式會顯示訊息並結束。"},
          {"help.cli", 'h', u"同時指定 /s 時忽略此參數"},
          {"help.cli", 'h', u"顯示語言選擇對話方塊（即使先前已選擇過語言）。"},
          {"msg.procrunning", 'd', u"是否立即強制結束這些程式？"},
          {"Switch and &Run", 'h', u"最小化至系統匣"},
          {"info.license", 'h', u"由該遊戲的開發商製作，亦未獲其認可或支援"},
          {"info.license", 'h', u"Kovrane 可將已安裝的 StarCraft 切換為它所攜帶的任一版本。"},
          {"1.08b", 'h', u"StarCraft 1.08b 版。"},
          {"msg.switching", 'd', u"請稍候……"},
          {"Create ShortCut to &Start Menu", 'l', u"應用程式選單"},
          {"Version: %s", 'l', u"版本：%s"}},
         {u"開始功能表", u"版本: ", u"StarCraft 版本 ", u"請稍候...", u"縮小到系統匣"}},
    };
    for (const PACK_TEXTS& p : packs) {
        SCOPED_TRACE(p.file);
        // IsValid is not checked here; a pack that failed to load shows up as a zero id at the
        // first lookup.
        std::unique_ptr<CLangPack> pack = LoadShipped(p.file);
        for (const SAYS& s : p.says) {
            SCOPED_TRACE(s.key);
            // An ASSERT inside the loop ends the whole test, leaving the remaining pack unchecked.
            const uint32_t id = pack->GainRecordId(Narrow(s.key), false);
            ASSERT_NE(id, 0u);
            // Only entry 0 of the chosen list is searched, and any list letter other than 'l' or
            // 'd' reads the help text.
            const stringEx& text = s.list == 'l'   ? pack->GetLabel(id, 0)
                                   : s.list == 'd' ? pack->GetDescription(id, 0)
                                                   : pack->GetHelpText(id, 0);
            EXPECT_NE(Text(pack->DecodeText(text)).find(s.part), std::u16string::npos);
        }
        // Every text of every record is scanned, not only the records named in says.
        for (const auto& [id, r] : pack->Records()) {
            for (const auto* list : {&r.Labels, &r.Descriptions, &r.HelpTexts})
                for (const stringEx& item : *list)
                    for (const std::u16string& never : p.never)
                        EXPECT_EQ(Text(pack->DecodeText(item)).find(never), std::u16string::npos)
                            << id;
            // This check covers only help texts; labels and descriptions may hold the sequence.
            for (const stringEx& item : r.HelpTexts)
                EXPECT_EQ(Text(pack->DecodeText(item)).find(u"，\n"), std::u16string::npos) << id;
        }
    }
}

} // namespace
