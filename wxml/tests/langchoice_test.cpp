/*
 * Tests how a language pack is chosen: automatic selection among a volume's .lpk files, the
 * chooser dialog, the snapshot list, loading by path with the built-in pack as fallback, and the
 * locales handed to the toolkit. Packs are built in memory from PACK headers with the lpk writer
 * helpers and stored in a CFaultyVolume, which can make given opens throw a cipher exception.
 * CFakeChoiceUi replaces the dialogs: it records what is shown, answers with a preset index and
 * supplies the system code page, locale and preferred languages. The LangChoice fixture installs
 * it and an empty current pack around each test, and table tests call FreshPack for each case.
 */
#include "wxml/langchoice.h"

#include "wxml/tests/lpk_writer.h"

#include "runtime/exceptions.h"
#include "runtime/tests/text_helpers.h"
#include "volume/sysvfile.h"
#include "volume/tests/map_volume.h"

#include "platform/filename.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

const wxString kApp = "Kovrane";
const uint32_t kAppVersion = VersionCode(1, 0, 13, 802);

// The header of a pack, as the tests vary it.
struct PACK {
    std::string nativeName;
    std::string englishName;
    std::string locales;
    std::string codePages;
    std::string encoding = "ASCII";
    std::string direction = "LTR";
    std::string application = "Kovrane";
    uint32_t version = 0x08000000; // 1.0.0.0
};

// The broad English pack. When neither locale, code page nor language fits, the automatic choice
// falls back to an English pack such as this one.
const PACK kEnglish{
    .nativeName = "English",
    .englishName = "English",
    .locales = ",en_US,en_GB,en_AU,en_BZ,en_CA,en_CB,en_DK,en_IE,en_JM,en_NZ,en_PH,en_ZA,en_TT,"
               "en_ZW,en_UK,",
    .codePages = ",437,037,1146,20285,20127,"};
// A second English pack, listing only en_GB, used to show which of several English packs wins.
const PACK kEnglishUk{.nativeName = "English (UK)",
                      .englishName = "English (UK)",
                      .locales = ",en_GB,",
                      .codePages = ",437,"};
// The native name is stored in the pack's own encoding. The chooser is expected to show it widened
// through that encoding.
const PACK kSimplified{.nativeName = "\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4", // in GBK
                       .englishName = "Chinese (Simplified)",
                       .locales = ",zh_CN,zh_SG,",
                       .codePages = ",936,",
                       .encoding = "GBK"};
const PACK kTraditional{.nativeName = "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5", // in BIG5
                        .englishName = "Chinese (Traditional)",
                        .locales = ",zh_TW,zh_HK,zh_MO,",
                        .codePages = ",950,",
                        .encoding = "BIG5"};
// The native name is split into two literals so that "ais" is not read as more hex digits of the
// escape before it.
const PACK kFrench{.nativeName = "Fran\xC3\xA7"
                                 "ais",
                   .englishName = "French",
                   .locales = ",fr_FR,fr_BE,",
                   .codePages = ",1252,",
                   .encoding = "UTF-8"};
// The one right-to-left pack. The chooser lays out its item mirrored, with the padding first and
// the encoding leading.
const PACK kArabic{.nativeName = "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", // in UTF-8
                   .englishName = "Arabic",
                   .locales = ",ar_SA,",
                   .codePages = ",1256,",
                   .encoding = "UTF-8",
                   .direction = "RTL"};
// Would fit every system of the tests, were it made for this application.
PACK Foreign(const std::string& application, uint32_t version) {
    // Its locales and code pages cover every system the tables set. Only its application name or
    // version can keep it from being chosen.
    return {.nativeName = "Foreign",
            .englishName = "Foreign",
            .locales = ",fr_FR,zh_CN,en_US,",
            .codePages = ",1252,936,950,65001,",
            .application = application,
            .version = version};
}

// Widens narrow test text into the library's wide string. It is used for pack paths and for the
// name of the pack in use.
wstringEx W(const std::string& s) {
    wstringEx w;
    return w.AppendNarrow(s);
}

std::string HeaderOf(const PACK& p) {
    // Each field goes under the numbered tag passed to HeaderText or HeaderU32. The engine version
    // comes first, under tag 1.
    return HeaderU32(1, kEngineVersion) + HeaderText(2, p.codePages) + HeaderText(3, p.nativeName) +
           HeaderText(4, p.englishName) + HeaderText(5, p.locales) + HeaderText(6, p.encoding) +
           HeaderText(8, p.direction) + HeaderText(11, p.application) + HeaderU32(12, p.version);
}

// A whole pack whose one record labels "&Switch" with the given text, so a test can tell
// which file was read whole (a header alone has no records).
std::string PackFile(const PACK& p, const std::string& label) {
    // Record 100000 holds the key "&Switch" as field 1 and the label as the single item of field
    // 2's list. Loaded() reads it back through GainRecordId and GetLabel.
    return Pack(HeaderOf(p),
                BodyEntry(Record(100000, Field(1, "&Switch") + Field(2, List({label})))));
}

// A pack whose header reads but whose body is refused once the header has been stored.
std::string BrokenBodyFile(const PACK& p) {
    // A record with id 0 is refused by the body parser, giving the "invalid record id: 0" text of
    // kBadBody. The header before it still reads, so the file passes the header scan and fails
    // only when read whole.
    return Pack(HeaderOf(p), BodyEntry(Record(0)));
}

// A file to store in a test volume: its name and its raw bytes, whether they form a pack or not.
struct FILE_SPEC {
    std::string name;
    std::string content;
};
// Labels the pack with its own file name, so Loaded() can check both the label and GetFileName
// against one expected name.
FILE_SPEC P(const std::string& name, const PACK& pack) {
    return {name, PackFile(pack, name)};
}
// Bytes without the pack mark. Reading its header fails with the "incorrect package mark" error
// that kBadMark expects.
const std::string kGarbage = "this is not a language pack";

// A volume whose named files open fine a given number of times and then fail outside the
// library's family, as the cipher of a stored volume can.
class CFaultyVolume : public CMapVolume {
public:
    // faults maps a file name to the number of opens that still succeed before OpenFile throws.
    // Files not in the map never fail.
    CFaultyVolume(const std::vector<FILE_SPEC>& files, std::map<std::string, int> faults = {})
        : _faults(std::move(faults)) {
        for (const FILE_SPEC& f : files)
            AddFile(W(f.name), f.content);
    }
    CVFileHandle OpenFile(const wstringEx& path) override {
        // The map's keys are narrow, so the requested path is narrowed and looked up exactly as
        // given.
        auto it = _faults.find(ToNarrowText(path));
        // The check uses post-decrement. A count of 0 throws on the first open. A count of 2 lets
        // two opens through and throws on the third and every later one, because the count keeps
        // falling below zero.
        if (it != _faults.end() && it->second-- <= 0)
            throw Crypto::crsymmExp(1, u"CCipher::Process - the cipher failed"_wx);
        return CMapVolume::OpenFile(path);
    }

private:
    static std::string ToNarrowText(const wstringEx& w) { return Text(ToNarrow(w)); }
    std::map<std::string, int> _faults; // opens that still succeed
};

// Records what the choice shows and answers as a test tells it.
class CFakeChoiceUi : public ILangChoiceUi {
public:
    // One chooser dialog as it was shown, with every text converted to u16 for comparison.
    struct CHOOSER {
        std::u16string message;
        std::u16string caption;
        std::vector<std::u16string> items;
        int preselected;
    };

    // Records the dialog and returns the preset answer, whatever the items are. Tests use -1 as
    // the cancel answer.
    int ChooseOne(const wstringEx& message, const wstringEx& caption,
                  const std::vector<wstringEx>& items, int preselected) override {
        CHOOSER shown{Text(message), Text(caption), {}, preselected};
        for (const wstringEx& item : items)
            shown.items.push_back(Text(item));
        choosers.push_back(shown);
        return answer;
    }
    // Every box appends to errors and captions together, so the two vectors always have the same
    // length and can be compared index by index.
    void ShowError(const wstringEx& text, const wstringEx& caption) override {
        errors.push_back(Text(text));
        captions.push_back(Text(caption));
    }
    // Supplies the system facts the automatic choice reads. They default to code page 65001 and
    // locale en_US.
    void GetSysCodePageAndLocale(uint32_t& cp, stringEx& loc) override {
        cp = codePage;
        loc = Narrow(locale);
    }
    // The preferred list is empty by default, so only the locale and code page decide unless a
    // test sets it.
    std::vector<stringEx> GetSysPreferredLocales() override {
        std::vector<stringEx> list;
        for (const std::string& name : preferred)
            list.push_back(Narrow(name));
        return list;
    }

    std::vector<CHOOSER> choosers;
    std::vector<std::u16string> errors;
    std::vector<std::u16string> captions;
    int answer = -1;
    uint32_t codePage = 65001;
    std::string locale = "en_US";
    std::vector<std::string> preferred;
};

// The expected error texts start with a heading line, followed by the library error's number and
// description on indented lines.
const std::u16string kSnapshotHead = u"error open the language pack for take a snapshot\n";
const std::u16string kBadMark =
    kSnapshotHead + u"  error number = 3\n  error desc   = CLangPack::_ParserForSnapshot - "
                    u"incorrect package mark, probably not a language pack";
// The body failure lines are shared by two headings: the automatic choice's final read
// (kLaunchBadBody) and the chooser's read of the chosen file (kChooseBadBody).
const std::u16string kBadBody =
    u"  error number = 3\n  error desc   = CLangPack::__RecordParser - invalid record id: 0";
const std::u16string kLaunchBadBody = u"error Launch a langpack\n" + kBadBody;
const std::u16string kChooseBadBody = u"error open the language pack\n" + kBadBody;

// Each test starts with an empty current pack and the fake dialogs, and leaves both as it
// found them.
class LangChoice : public ::testing::Test {
protected:
    ~LangChoice() noexcept override {}
    // Saves the process-wide pack before replacing it. SetLangChoiceUi returns the interface
    // installed before, which TearDown puts back.
    void SetUp() override {
        _savedPack = GetLangPack();
        FreshPack();
        _savedUi = SetLangChoiceUi(&ui);
    }
    // Puts back the dialogs and the pack saved in SetUp, so later tests and the process see what
    // was there before.
    void TearDown() override {
        SetLangChoiceUi(_savedUi);
        SetLangPack(_savedPack);
    }

    // A new empty current pack and fresh dialogs, for the next case of a table. The handle keeps
    // the pack alive when the choice replaces it.
    CLangPackHandle FreshPack() {
        // Assigning a new fake clears earlier dialogs, boxes and answers and restores the default
        // system facts. The installed pointer still refers to ui, because assignment keeps its
        // address.
        ui = CFakeChoiceUi();
        SetLangPack(CLangPackHandle(new CLangPack));
        // The caller receives its own reference to the new pack. When a choice replaces the
        // current pack, the test can still inspect the old one through this handle.
        return GetLangPack();
    }

    // The file the current pack was read from whole ("" for none) and its path.
    static std::string Loaded() {
        // The label and the file name must agree. This holds for packs made by P, because PackFile
        // stores the file name as the label.
        CLangPackHandle pack = GetLangPack();
        std::string label = Text(pack->GetLabel(pack->GainRecordId(Narrow("&Switch"), false), 0));
        EXPECT_EQ(Text(ToNarrow(pack->GetFileName())), label);
        return label;
    }
    // The built-in pack replaced the given one.
    static void ExpectBuiltIn(const CLangPack* before, const std::string& name, uint32_t version) {
        // The built-in pack is a new object with English UTF-8 texts, the single locale en_US, no
        // file and no records. It carries the application name and version given.
        // LoadLangPackFromVolume's fallback passes an empty name and 0.
        CLangPackHandle pack = GetLangPack();
        EXPECT_NE(pack.Get(), before);
        EXPECT_EQ(Text(pack->EnglishName), "English");
        EXPECT_EQ(Text(pack->Encoding), "UTF-8");
        EXPECT_EQ(Text(pack->Locales), ",en_US,");
        EXPECT_EQ(Text(pack->ApplicationName), name);
        EXPECT_EQ(pack->ApplicationVersion, version);
        EXPECT_TRUE(pack->GetFileName().empty());
        EXPECT_TRUE(pack->Records().empty());
    }

    CFakeChoiceUi ui;

private:
    CLangPackHandle _savedPack;
    ILangChoiceUi* _savedUi = nullptr;
};

// --- the automatic choice -------------------------------------------------------------------

TEST_F(LangChoice, AutoSelectPrefersLocaleThenCodePageThenLanguageThenEnglish) {
    const std::vector<FILE_SPEC> stored = {P("en.lpk", kEnglish), P("zh_cn.lpk", kSimplified),
                                           P("zh_tw.lpk", kTraditional)};
    // chosen is the label, which is also the file name, of the pack expected to be read into the
    // current pack. The cases pair up: exact locale and code-page matches take the first fitting
    // pack in volume order, while language-only and English matches take the last. In the "code
    // page before language" case, en_IN with 936 takes zh_cn.lpk over the English pack.
    struct CASE {
        const char* what;
        std::vector<FILE_SPEC> files;
        std::string locale;
        uint32_t codePage;
        std::string chosen; // "" for the built-in pack
    } cases[] = {
        {"locale listed", stored, "zh_CN", 65001, "zh_cn.lpk"},
        {"locale listed later in a list", stored, "zh_HK", 65001, "zh_tw.lpk"},
        {"English language", stored, "en_IN", 1252, "en.lpk"},
        {"English fallback", stored, "fr_FR", 1252, "en.lpk"},
        {"code page in the second pass", stored, "fr_FR", 950, "zh_tw.lpk"},
        {"code page before language", stored, "en_IN", 936, "zh_cn.lpk"},
        {"locale before code page", stored, "zh_HK", 936, "zh_tw.lpk"},
        {"first exact match wins",
         {P("a.lpk", kSimplified), P("b.lpk", kSimplified)},
         "zh_CN",
         65001,
         "a.lpk"},
        {"first code-page match wins",
         {P("en.lpk", kEnglish), P("b.lpk", kSimplified), P("a.lpk", kSimplified)},
         "fr_FR",
         936,
         "b.lpk"},
        {"last language match wins", stored, "zh_MY", 65001, "zh_tw.lpk"},
        {"last language match wins, other order",
         {P("zh_tw.lpk", kTraditional), P("zh_cn.lpk", kSimplified), P("en.lpk", kEnglish)},
         "zh_MY",
         65001,
         "zh_cn.lpk"},
        {"last English match wins",
         {P("en.lpk", kEnglish), P("en_gb.lpk", kEnglishUk), P("fr.lpk", kFrench)},
         "de_DE",
         65001,
         "en_gb.lpk"},
        {"last English match wins, other order",
         {P("en_gb.lpk", kEnglishUk), P("en.lpk", kEnglish)},
         "de_DE",
         65001,
         "en.lpk"},
        {"nothing fits",
         {P("zh_cn.lpk", kSimplified), P("zh_tw.lpk", kTraditional)},
         "fr_FR",
         1252,
         ""},
        {"no packs", {{"readme.txt", "en"}}, "en_US", 65001, ""},
        {"upper-case name counts",
         {P("en.lpk", kEnglish), P("FR.LPK", kFrench)},
         "fr_FR",
         65001,
         "FR.LPK"},
        {"other extension does not",
         {P("fr.lpk.bak", kFrench), P("en.lpk", kEnglish)},
         "fr_FR",
         1252,
         "en.lpk"},
        {"packs for others never chosen",
         {P("name.lpk", Foreign("Kovrane Tools", 0x08000000)),
          P("case.lpk", Foreign("kovrane", 0x08000000)),
          P("minor.lpk", Foreign("Kovrane", VersionCode(1, 1, 0, 0))),
          P("major.lpk", Foreign("Kovrane", VersionCode(2, 0, 13, 802)))},
         "fr_FR",
         1252,
         ""},
        {"packs for others skipped",
         {P("minor.lpk", Foreign("Kovrane", VersionCode(1, 1, 0, 0))), P("fr.lpk", kFrench)},
         "fr_FR",
         1252,
         "fr.lpk"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own volume and a fresh empty pack, so no choice carries over to the
        // next case.
        CFaultyVolume volume(c.files);
        CLangPackHandle before = FreshPack();
        ui.locale = c.locale;
        ui.codePage = c.codePage;
        // The result is true only when a pack file was read. False means the built-in pack was
        // installed.
        EXPECT_EQ(AutoSelectLangPack(kApp, kAppVersion, volume), !c.chosen.empty());
        if (c.chosen.empty()) {
            ExpectBuiltIn(before.Get(), "Kovrane", kAppVersion);
            // The headers were read into the pack that was current at the start. When nothing
            // fits, that pack is cleared as well as replaced.
            EXPECT_TRUE(before->EnglishName.empty() && before->GetFileName().empty())
                << "the pack the headers were read into is reset";
        } else {
            // A chosen pack is read into the current pack object itself, not into a new one.
            EXPECT_EQ(GetLangPack().Get(), before.Get()) << "read in place";
            EXPECT_EQ(Loaded(), c.chosen);
        }
        // The automatic choice never opens the chooser, and a volume of readable packs shows no
        // error box.
        EXPECT_TRUE(ui.errors.empty());
        EXPECT_TRUE(ui.choosers.empty());
    }
}

// The preferred languages (LANGUAGE) come before the locale: the first of them that a pack
// lists, by locale or by language, decides; none that fits leaves the choice to the locale.
TEST_F(LangChoice, AutoSelectFollowsThePreferredLanguagesFirst) {
    const std::vector<FILE_SPEC> stored = {P("en.lpk", kEnglish), P("zh_cn.lpk", kSimplified),
                                           P("zh_tw.lpk", kTraditional)};
    // In the case {"fr_FR", "de", "zh_HK"}, no pack fits the first two entries, so zh_HK, listed
    // by the traditional pack, decides over the en_US locale. In {"en"} with the zh_CN locale, the
    // preferred language takes the English pack over an exact locale match. With {"fr_FR"} alone
    // nothing fits, and the locale or code page decides as before: fr_FR with 936 still takes
    // zh_cn.lpk.
    struct CASE {
        std::vector<std::string> preferred;
        std::string locale;
        uint32_t codePage;
        std::string chosen;
    } cases[] = {
        {{"zh_TW", "en"}, "en_US", 65001, "zh_tw.lpk"},
        {{"en_US"}, "zh_CN", 936, "en.lpk"},
        {{"zh_CN"}, "zh_TW", 950, "zh_cn.lpk"},
        {{"en"}, "zh_CN", 65001, "en.lpk"},
        {{"zh_MO"}, "en_US", 65001, "zh_tw.lpk"},
        {{"fr_FR", "de", "zh_HK"}, "en_US", 65001, "zh_tw.lpk"},
        {{"fr_FR", "en_IN", "zh_TW"}, "zh_CN", 65001, "en.lpk"},
        {{"fr_FR", "de"}, "zh_TW", 65001, "zh_tw.lpk"},
        {{"fr_FR"}, "fr_FR", 936, "zh_cn.lpk"},
        {{"fr_FR"}, "de_DE", 1252, "en.lpk"},
        {{}, "zh_HK", 65001, "zh_tw.lpk"},
    };
    for (const CASE& c : cases) {
        std::string list;
        // The preferred list is joined with colons only for the trace message.
        for (const std::string& p : c.preferred)
            list += p + ":";
        SCOPED_TRACE(list + " " + c.locale);
        CFaultyVolume volume(stored);
        FreshPack();
        ui.preferred = c.preferred;
        ui.locale = c.locale;
        ui.codePage = c.codePage;
        EXPECT_TRUE(AutoSelectLangPack(kApp, kAppVersion, volume));
        EXPECT_EQ(Loaded(), c.chosen);
        EXPECT_TRUE(ui.errors.empty());
    }
}

// Without a choice in the first pass, the second reads the candidates again up to its own.
TEST_F(LangChoice, AutoSelectShowsADamagedCandidateOncePerPassThatReadsIt) {
    // boxes counts the error boxes for the one garbage file, one for each pass that reaches it.
    // The first pass stops at an exact match, so a damaged file after it is never read. The second
    // pass stops at its code-page match. When neither pass chooses, both read every file.
    struct CASE {
        const char* what;
        std::vector<FILE_SPEC> files;
        std::string locale;
        uint32_t codePage;
        size_t boxes;
        std::string chosen;
    } cases[] = {
        {"both passes read it",
         {{"bad.lpk", kGarbage}, P("en.lpk", kEnglish), P("zh_tw.lpk", kTraditional)},
         "fr_FR",
         950,
         2,
         "zh_tw.lpk"},
        {"the second pass stops before it",
         {P("en.lpk", kEnglish), P("zh_tw.lpk", kTraditional), {"bad.lpk", kGarbage}},
         "fr_FR",
         950,
         1,
         "zh_tw.lpk"},
        {"the first pass stops after it",
         {{"bad.lpk", kGarbage}, P("zh_cn.lpk", kSimplified)},
         "zh_CN",
         65001,
         1,
         "zh_cn.lpk"},
        {"the first pass stops before it",
         {P("zh_cn.lpk", kSimplified), {"bad.lpk", kGarbage}},
         "zh_CN",
         65001,
         0,
         "zh_cn.lpk"},
        {"nothing else", {{"bad.lpk", kGarbage}}, "en_US", 65001, 2, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CFaultyVolume volume(c.files);
        CLangPackHandle before = FreshPack();
        ui.locale = c.locale;
        ui.codePage = c.codePage;
        EXPECT_EQ(AutoSelectLangPack(kApp, kAppVersion, volume), !c.chosen.empty());
        // Every box carries the kBadMark text under the "DEBUG ERROR" caption.
        EXPECT_EQ(ui.errors, std::vector<std::u16string>(c.boxes, kBadMark));
        EXPECT_EQ(ui.captions, std::vector<std::u16string>(c.boxes, u"DEBUG ERROR"));
        if (c.chosen.empty())
            ExpectBuiltIn(before.Get(), "Kovrane", kAppVersion);
        else
            EXPECT_EQ(Loaded(), c.chosen);
    }
}

TEST_F(LangChoice, AutoSelectShowsAFailureOutsideTheLibraryWithOneBlank) {
    // A count of 0 makes every open of boom.lpk throw. Both passes try it, giving two boxes, and
    // then the English fallback is chosen. The box text has one blank before "unknown system
    // error", where the chooser's has two.
    CFaultyVolume volume({P("boom.lpk", kFrench), P("en.lpk", kEnglish)}, {{"boom.lpk", 0}});
    ui.locale = "fr_FR";
    EXPECT_TRUE(AutoSelectLangPack(kApp, kAppVersion, volume));
    EXPECT_EQ(ui.errors, std::vector<std::u16string>(2, kSnapshotHead + u" unknown system error"));
    EXPECT_EQ(Loaded(), "en.lpk");
}

TEST_F(LangChoice, AutoSelectFailingToReadTheChoiceLeavesTheCurrentPackEmpty) {
    // zh_cn.lpk wins on its header, but its body is refused in the final read. One box appears
    // under the launch heading.
    CFaultyVolume volume({P("en.lpk", kEnglish), {"zh_cn.lpk", BrokenBodyFile(kSimplified)}});
    CLangPackHandle before = GetLangPack();
    ui.locale = "zh_CN";
    EXPECT_FALSE(AutoSelectLangPack(kApp, kAppVersion, volume));
    EXPECT_EQ(ui.errors, std::vector<std::u16string>{kLaunchBadBody});
    EXPECT_EQ(ui.captions, std::vector<std::u16string>{u"DEBUG ERROR"});
    CLangPackHandle pack = GetLangPack();
    // Here the current pack object is kept but cleared, with no file and no records. It is not
    // replaced by the built-in pack, unlike the nothing-fits case.
    EXPECT_EQ(pack.Get(), before.Get());
    EXPECT_TRUE(pack->IsValid());
    EXPECT_TRUE(pack->EnglishName.empty());
    EXPECT_TRUE(pack->GetFileName().empty());
    EXPECT_TRUE(pack->Records().empty());
}

// Only the reading of a header is guarded: failures of the volume's listing and of the final
// read that are not the library's reach the caller.
TEST_F(LangChoice, AutoSelectPassesOnWhatItDoesNotGuard) {
    // Two opens succeed, one for each header pass, so the third open, the final read, throws the
    // cipher exception straight to the caller.
    CFaultyVolume unreadable({P("en.lpk", kEnglish)}, {{"en.lpk", 2}});
    ui.locale = "fr_FR";
    EXPECT_THROW(AutoSelectLangPack(kApp, kAppVersion, unreadable), Crypto::crsymmExp);

    CFaultyVolume unlisted({P("en.lpk", kEnglish)});
    // The root's failing listing throws regExp, and no box is shown before it escapes.
    unlisted.Root().failEnum = true;
    EXPECT_THROW(AutoSelectLangPack(kApp, kAppVersion, unlisted), regExp);
    EXPECT_TRUE(ui.errors.empty());
}

// --- the chooser ----------------------------------------------------------------------------

TEST_F(LangChoice, ChooserListsTheApplicablePacksSortedWithTheirTexts) {
    // Only the applicable .lpk files are listed. The text file, the two packs for other versions
    // or names, and the .bak file are left out.
    CFaultyVolume volume({P("en.lpk", kEnglish),
                          P("zh_tw.lpk", kTraditional),
                          P("ar.lpk", kArabic),
                          {"readme.txt", "x"},
                          P("zh_cn.lpk", kSimplified),
                          P("minor.lpk", Foreign("Kovrane", VersionCode(1, 1, 0, 0))),
                          P("name.lpk", Foreign("kovrane", 0x08000000)),
                          P("fr.lpk.bak", kFrench)});
    CLangPackHandle before = GetLangPack();
    // With the default answer of -1 and no force, the chooser returns -1 and the current pack
    // stays the same object.
    EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, false), -1);
    ASSERT_EQ(ui.choosers.size(), 1u);
    EXPECT_EQ(ui.choosers[0].message, u"Please select a Language Pack");
    EXPECT_EQ(ui.choosers[0].caption, u"Select Language");
    // Each item shows the native name, the English name and the encoding, joined by " - " and
    // followed by three blanks. The right-to-left item is reversed, with the blanks in front.
    // Items are sorted by English name.
    EXPECT_EQ(ui.choosers[0].items,
              (std::vector<std::u16string>{
                  u"   UTF-8 - Arabic - \u0639\u0631\u0628\u064A",
                  u"\u7B80\u4F53\u4E2D\u6587 - Chinese (Simplified) - GBK   ",
                  u"\u7E41\u9AD4\u4E2D\u6587 - Chinese (Traditional) - BIG5   ",
                  u"English - English - ASCII   ",
              }));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(GetLangPack().Get(), before.Get());
}

TEST_F(LangChoice, ChooserSortsByEnglishNameThenEncodingIgnoringCase) {
    struct ENTRY {
        std::string englishName;
        std::string encoding;
    };
    // In the volume's order; every native name is the file's name.
    std::vector<ENTRY> entries = {{"English", "UTF-8"}, {"XB", "ASCII"},
                                  {"english", "ASCII"}, {"Chinese (Simplified)", "GBK"},
                                  {"X_", "ASCII"},      {"ENGLISH", "big5"},
                                  {"Chinese", "GBK"}};
    // Every pack lists the same made-up locale and code page and uses its file name as its native
    // name, so only the English name and encoding decide the order.
    std::vector<FILE_SPEC> files;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string name = "p" + std::to_string(i) + ".lpk";
        files.push_back(P(name, {.nativeName = name,
                                 .englishName = entries[i].englishName,
                                 .locales = ",xx_XX,",
                                 .codePages = ",1,",
                                 .encoding = entries[i].encoding}));
    }
    CFaultyVolume volume(files);
    ChooseLangPack(kApp, kAppVersion, volume, false);
    ASSERT_EQ(ui.choosers.size(), 1u);
    // A shorter name first when it starts the longer; "_" before "b" as lower case compares.
    EXPECT_EQ(ui.choosers[0].items, (std::vector<std::u16string>{
                                        u"p6.lpk - Chinese - GBK   ",
                                        u"p3.lpk - Chinese (Simplified) - GBK   ",
                                        u"p2.lpk - english - ASCII   ",
                                        u"p5.lpk - ENGLISH - big5   ",
                                        u"p0.lpk - English - UTF-8   ",
                                        u"p4.lpk - X_ - ASCII   ",
                                        u"p1.lpk - XB - ASCII   ",
                                    }));
}

TEST_F(LangChoice, ChosenItemIsReadIntoTheCurrentPack) {
    CFaultyVolume volume(
        {P("en.lpk", kEnglish), P("zh_tw.lpk", kTraditional), P("zh_cn.lpk", kSimplified)});
    for (bool force : {false, true}) {
        CLangPackHandle before = FreshPack();
        // The sorted list is Chinese (Simplified), Chinese (Traditional), English, so index 1 is
        // zh_tw.lpk. The index is returned whether force is set or not.
        ui.answer = 1; // the second of the sorted list
        EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, force), 1);
        EXPECT_EQ(GetLangPack().Get(), before.Get());
        EXPECT_EQ(Loaded(), "zh_tw.lpk");
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST_F(LangChoice, CancelWithoutForceChangesNothing) {
    CFaultyVolume volume({P("en.lpk", kEnglish), P("zh_cn.lpk", kSimplified)});
    // A pack in use is loaded first, so the test can show that cancelling keeps it together with
    // its cached converter.
    ASSERT_TRUE(LoadLangPackFromVolume(volume, u"zh_cn.lpk"_wx));
    CLangPackHandle pack = GetLangPack();
    CTextConvHandle conv = pack->GainBestLpkToWConv();
    ui.answer = -1;
    EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, false), -1);
    EXPECT_EQ(ui.choosers.size(), 1u);
    EXPECT_EQ(GetLangPack().Get(), pack.Get());
    EXPECT_EQ(Loaded(), "zh_cn.lpk");
    EXPECT_EQ(Text(pack->EnglishName), "Chinese (Simplified)");
    EXPECT_EQ(pack->GainBestLpkToWConv().Get(), conv.Get()) << "the converter cache is kept";
}

// The chooser opens on the pack in use, so that OK changes nothing; without one (a first
// start), on the pack the automatic choice takes.
TEST_F(LangChoice, ChooserPreselectsThePackInUseElseTheAutomaticChoice) {
    const std::vector<FILE_SPEC> stored = {P("en.lpk", kEnglish), P("zh_cn.lpk", kSimplified),
                                           P("zh_tw.lpk", kTraditional)};
    struct CASE {
        const char* what;
        std::vector<FILE_SPEC> files;
        std::string inUse;
        std::string locale;
        uint32_t codePage;
        // preselected is an index into the sorted list, or -1 when no pack fits.
        int preselected; // in the sorted list: zh_cn, zh_tw, en
    } cases[] = {
        {"the pack in use", stored, "zh_tw.lpk", "en_US", 65001, 1},
        {"the pack in use, case ignored", stored, "EN.LPK", "zh_CN", 65001, 2},
        {"none in use: the locale's pack", stored, "", "zh_HK", 65001, 1},
        {"none in use: English", stored, "", "en_US", 65001, 2},
        {"one in use that is gone: the locale's pack", stored, "gone.lpk", "zh_CN", 65001, 0},
        {"none in use: the code page's pack", stored, "", "fr_FR", 936, 0},
        {"nothing fits",
         {P("zh_cn.lpk", kSimplified), P("zh_tw.lpk", kTraditional)},
         "",
         "fr_FR",
         1252,
         -1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CFaultyVolume volume(c.files);
        CLangPackHandle before = FreshPack();
        ui.locale = c.locale;
        ui.codePage = c.codePage;
        EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, false, W(c.inUse)), -1);
        ASSERT_EQ(ui.choosers.size(), 1u);
        EXPECT_EQ(ui.choosers[0].preselected, c.preselected);
        EXPECT_EQ(GetLangPack().Get(), before.Get());
        // Preselecting never reads a pack into the current one.
        EXPECT_TRUE(before->GetFileName().empty()) << "the current pack is left alone";
    }
}

TEST_F(LangChoice, CancelWithForceTakesTheFirstEnglishPackElseTheFirst) {
    // This pack lists only en_IN, so it counts as English for the default en_US locale by language
    // alone.
    const PACK hinglish{.nativeName = "Hinglish",
                        .englishName = "Hinglish",
                        .locales = ",en_IN,", // only the language matches en_US
                        .codePages = ",1252,"};
    struct CASE {
        const char* what;
        std::vector<FILE_SPEC> files;
        std::string chosen;
        std::string inUse = "";
    } cases[] = {
        {"the English pack, though last",
         {P("en.lpk", kEnglish), P("zh_tw.lpk", kTraditional), P("zh_cn.lpk", kSimplified)},
         "en.lpk"},
        {"the pack in use",
         {P("en.lpk", kEnglish), P("zh_tw.lpk", kTraditional), P("zh_cn.lpk", kSimplified)},
         "zh_tw.lpk",
         "zh_tw.lpk"},
        {"a pack in use that is not listed: English",
         {P("en.lpk", kEnglish), P("zh_cn.lpk", kSimplified)},
         "en.lpk",
         "zh_tw.lpk"},
        {"the first English pack of the sorted list",
         {P("en_gb.lpk", kEnglishUk), P("en.lpk", kEnglish)},
         "en.lpk"},
        {"an English language counts",
         {P("zh_cn.lpk", kSimplified), P("hi.lpk", hinglish)},
         "hi.lpk"},
        {"no English pack: the first",
         {P("zh_tw.lpk", kTraditional), P("zh_cn.lpk", kSimplified)},
         "zh_cn.lpk"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CFaultyVolume volume(c.files);
        CLangPackHandle before = FreshPack();
        EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, true, W(c.inUse)), 1);
        EXPECT_EQ(ui.choosers.size(), 1u);
        EXPECT_EQ(GetLangPack().Get(), before.Get());
        EXPECT_EQ(Loaded(), c.chosen);
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST_F(LangChoice, EmptyChooserGivesTheBuiltInPackWithForce) {
    struct CASE {
        const char* what;
        std::vector<FILE_SPEC> files;
    } cases[] = {
        {"no candidates", {{"readme.txt", "x"}, P("en.lpk.old", kEnglish)}},
        {"only packs for others", {P("minor.lpk", Foreign("Kovrane", VersionCode(1, 1, 0, 0)))}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CFaultyVolume volume(c.files);
        // An empty chooser with force installs the built-in pack and returns 0, whether the dialog
        // answers -1 or 0. Without force it returns -1 and leaves the current pack alone.
        for (int answer : {-1, 0}) { // however the empty dialog is closed
            CLangPackHandle before = FreshPack();
            ui.answer = answer;
            EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, true), 0);
            ASSERT_EQ(ui.choosers.size(), 1u);
            EXPECT_TRUE(ui.choosers[0].items.empty());
            ExpectBuiltIn(before.Get(), "Kovrane", kAppVersion);

            before = FreshPack();
            ui.answer = answer;
            EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, false), -1);
            EXPECT_EQ(GetLangPack().Get(), before.Get());
            EXPECT_TRUE(ui.errors.empty());
        }
    }
}

TEST_F(LangChoice, ChooserFailures) {
    struct CASE {
        const char* what;
        std::vector<FILE_SPEC> files;
        std::map<std::string, int> faults;
        bool failEnum;
        size_t items;                      // listed
        std::vector<std::u16string> boxes; // shown
        int result;
        // A result of 1 means the chosen pack was read. A result of 0 means the built-in pack was
        // installed after a failure. A damaged header only drops that file from the list, while a
        // failure reading the chosen file falls back to the built-in pack.
        std::string loaded; // "" for the built-in pack
    } cases[] = {
        {"a damaged header is skipped",
         {{"bad.lpk", kGarbage}, P("en.lpk", kEnglish)},
         {},
         false,
         1,
         {kBadMark},
         1,
         "en.lpk"},
        {"a failure outside the library is skipped",
         {P("boom.lpk", kFrench), P("en.lpk", kEnglish)},
         {{"boom.lpk", 0}},
         false,
         1,
         {kSnapshotHead + u"  unknown system error"},
         1,
         "en.lpk"},
        {"the chosen pack is damaged",
         {{"en.lpk", BrokenBodyFile(kEnglish)}},
         {},
         false,
         1,
         {kChooseBadBody},
         0,
         ""},
        {"reading the chosen pack fails outside the library",
         {P("en.lpk", kEnglish)},
         {{"en.lpk", 1}},
         false,
         1,
         {u"can't open the langpack file, unknown system error"},
         0,
         ""},
        {"the volume cannot be listed",
         {P("en.lpk", kEnglish)},
         {},
         true,
         0,
         {u"error open the language pack\n  error number = 19\n  error desc   = "
          u"CFakeRegistry::EnumSubkey - failed found specified key"},
         0,
         ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CFaultyVolume volume(c.files, c.faults);
        volume.Root().failEnum = c.failEnum;
        CLangPackHandle before = FreshPack();
        ui.answer = 0;
        EXPECT_EQ(ChooseLangPack(kApp, kAppVersion, volume, false), c.result);
        EXPECT_EQ(ui.errors, c.boxes);
        EXPECT_EQ(ui.captions, std::vector<std::u16string>(c.boxes.size(), u"DEBUG ERROR"));
        if (c.failEnum) {
            EXPECT_TRUE(ui.choosers.empty());
        } else {
            ASSERT_EQ(ui.choosers.size(), 1u);
            EXPECT_EQ(ui.choosers[0].items.size(), c.items);
        }
        if (c.loaded.empty())
            ExpectBuiltIn(before.Get(), "Kovrane", kAppVersion);
        else
            EXPECT_EQ(Loaded(), c.loaded);
    }
}

// --- the list, the remembered pack and the dialogs -----------------------------------------

TEST_F(LangChoice, SnapshotListKeepsTheVolumesOrderAndLeavesTheCurrentPack) {
    CFaultyVolume volume({P("zh_tw.lpk", kTraditional),
                          {"notes.txt", "x"},
                          P("en.lpk", kEnglish),
                          P("minor.lpk", Foreign("Kovrane", VersionCode(1, 1, 0, 0)))});
    CLangPackHandle before = GetLangPack();
    // The list starts with one entry, so the test can show that BuildSnapshotList replaces the
    // contents rather than appending to them.
    std::vector<LPK_SNAPSHOT> list(1);
    EXPECT_TRUE(BuildSnapshotList(list, volume, kApp, kAppVersion));
    // Only the two applicable packs remain, in volume order, not sorted. Headers are read without
    // touching the current pack.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Text(list[0].FileName), u"zh_tw.lpk");
    EXPECT_EQ(Text(list[0].EnglishName), "Chinese (Traditional)");
    EXPECT_EQ(Text(list[1].FileName), u"en.lpk");
    EXPECT_EQ(Text(list[1].Locales), kEnglish.locales);
    EXPECT_EQ(GetLangPack().Get(), before.Get());
    EXPECT_TRUE(before->EnglishName.empty());

    CFaultyVolume empty({FILE_SPEC{"notes.txt", "x"}});
    // A volume without packs gives false and leaves the list empty.
    EXPECT_FALSE(BuildSnapshotList(list, empty, kApp, kAppVersion));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(LangChoice, LoadFromVolumeFallsBackToTheBuiltInPackSilently) {
    struct CASE {
        const char* path;
        bool loaded;
    } cases[] = {
        {"en.lpk", true},    {"missing.lpk", false}, {"bad.lpk", false},
        {"body.lpk", false}, {"boom.lpk", false},
    };
    // A missing file, a bad mark, a refused body and an open that always throws each make the load
    // fall back to the built-in pack with an empty name and version 0, and no box is shown.
    CFaultyVolume volume({P("en.lpk", kEnglish),
                          {"bad.lpk", kGarbage},
                          {"body.lpk", BrokenBodyFile(kEnglish)},
                          P("boom.lpk", kEnglish)},
                         {{"boom.lpk", 0}});
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.path);
        CLangPackHandle before = FreshPack();
        EXPECT_EQ(LoadLangPackFromVolume(volume, W(c.path)), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(GetLangPack().Get(), before.Get());
            EXPECT_EQ(Loaded(), c.path);
        } else {
            ExpectBuiltIn(before.Get(), "", 0);
        }
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST_F(LangChoice, DebugErrorBoxAndSystemFactsGoThroughTheInstalledUi) {
    // The debug box goes through the installed interface with the fixed caption "DEBUG ERROR".
    ShowDebugError(u"text"_wx);
    EXPECT_EQ(ui.errors, std::vector<std::u16string>{u"text"});
    EXPECT_EQ(ui.captions, std::vector<std::u16string>{u"DEBUG ERROR"});
    ui.codePage = 936;
    ui.locale = "zh_CN";
    uint32_t codePage = 0;
    stringEx locale;
    // The system facts are forwarded from the installed interface unchanged.
    GetSysCodePageAndLocale(codePage, locale);
    EXPECT_EQ(codePage, 936u);
    EXPECT_EQ(Text(locale), "zh_CN");
}

// --- the toolkit's own texts ------------------------------------------------------------------

TEST(ToolkitLocale, ThePacksLocalesTheUsersFirstAndCForEnglish) {
    // Reads only the header, through OpenForSnapshot, and lists the toolkit locales for a given
    // user locale.
    auto locales = [](const PACK& header, const char* user) {
        CLangPack pack;
        CMapVolume volume;
        volume.AddFile(u"p.lpk"_wx, PackFile(header, "x"));
        pack.OpenForSnapshot(*volume.OpenFile(u"p.lpk"_wx));
        std::vector<std::string> names;
        for (const stringEx& name : ToolkitLocalesOf(pack, Narrow(user)))
            names.push_back(Text(name));
        return names;
    };
    using L = std::vector<std::string>;
    // Each of the pack's locales gains ".UTF-8". The user's locale moves to the front when the
    // pack lists it, and otherwise the pack's order is kept. English packs give only "C", even
    // when the user's locale is listed. Blank and empty entries are skipped, and an empty list
    // gives no locale.
    EXPECT_EQ(locales(kSimplified, "en_US"), (L{"zh_CN.UTF-8", "zh_SG.UTF-8"}));
    EXPECT_EQ(locales(kSimplified, "zh_SG"), (L{"zh_SG.UTF-8", "zh_CN.UTF-8"}));
    EXPECT_EQ(locales(kTraditional, "zh_HK"), (L{"zh_HK.UTF-8", "zh_TW.UTF-8", "zh_MO.UTF-8"}));
    EXPECT_EQ(locales(kTraditional, "zh_CN"), (L{"zh_TW.UTF-8", "zh_HK.UTF-8", "zh_MO.UTF-8"}));
    EXPECT_EQ(locales(kFrench, "de_DE"), (L{"fr_FR.UTF-8", "fr_BE.UTF-8"}));
    EXPECT_EQ(locales(kEnglish, "en_GB"), (L{"C"}));
    EXPECT_EQ(locales(kEnglishUk, "zh_CN"), (L{"C"}));
    PACK blanks = kFrench;
    blanks.locales = " , zh_CN ,,";
    EXPECT_EQ(locales(blanks, "en_US"), (L{"zh_CN.UTF-8"}));
    PACK none = kFrench;
    none.locales.clear();
    EXPECT_TRUE(locales(none, "en_US").empty());
}

// In a process of its own, with the Chinese locales the build made (LOCPATH): GTK's texts
// (its "gtk30" catalogue) come in the pack's language, numbers keep the C decimal point, and
// the English pack's are English even where LANGUAGE asks for another language.
TEST(ToolkitLocale, TheToolkitsOwnTextsFollowThePack) {
    // Locale changes affect the whole process, so the test runs only when the environment variable
    // marks a separate run.
    if (!std::getenv("DUNMERE_TEST_TOOLKIT_LOCALE"))
        GTEST_SKIP() << "runs in a process of its own (ctest)";
    struct {
        const char* file;
        const char* language; // LANGUAGE, or null
        const char* open;     // GTK's "_Open"
    } const cases[] = {
        {"chinese_simplified.lpk", nullptr, "\xE6\x89\x93\xE5\xBC\x80(_O)"},  // 打开
        {"chinese_traditional.lpk", nullptr, "\xE9\x96\x8B\xE5\x95\x9F(_O)"}, // 開啟
        {"english.lpk", "zh_TW", "_Open"},
    };
    CLangPackHandle saved = GetLangPack();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // LANGUAGE is set or cleared before each pack, because the English case must show that the
        // pack wins over it.
        if (c.language)
            setenv("LANGUAGE", c.language, 1);
        else
            unsetenv("LANGUAGE");
        // Open reads into the pack already installed as current. UseToolkitLocale is given nothing
        // else.
        auto* pack = new CLangPack;
        SetLangPack(CLangPackHandle(pack));
        const std::string path = std::string(KOVRANE_LPK_DIR) + "/" + c.file;
        CSysVFile file(Wide(Platform::DecodeFileName(path)), W(c.file));
        pack->Open(file);
        UseToolkitLocale();
        // Besides the catalogue text, the numeric decimal point must stay "." and the character
        // set must be UTF-8.
        EXPECT_STREQ(dgettext("gtk30", "_Open"), c.open);
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    }
    // Clears LANGUAGE and restores the saved pack, since this test is not in the fixture that
    // would do it.
    unsetenv("LANGUAGE");
    SetLangPack(saved);
}

TEST(LangChoiceUi, TheToolkitsDialogsAreTheDefault) {
    // Passing null installs the default toolkit dialogs and returns the interface that was
    // installed before. Outside the fixture, that is the toolkit's own CLangChoiceUi.
    ILangChoiceUi* toolkit = SetLangChoiceUi(nullptr);
    EXPECT_NE(dynamic_cast<CLangChoiceUi*>(toolkit), nullptr);
    CFakeChoiceUi fake;
    EXPECT_EQ(SetLangChoiceUi(&fake), toolkit);
    EXPECT_EQ(&GetLangChoiceUi(), &fake);
    EXPECT_EQ(SetLangChoiceUi(nullptr), &fake);
    EXPECT_EQ(&GetLangChoiceUi(), toolkit);
    // The system's facts need no display.
    uint32_t codePage = 0;
    stringEx locale;
    // The toolkit's system facts must match GetSysCodePage and GetSysLocaleName, with no dialog
    // shown.
    toolkit->GetSysCodePageAndLocale(codePage, locale);
    EXPECT_EQ(codePage, uint32_t(GetSysCodePage()));
    EXPECT_EQ(Text(locale), Text(GetSysLocaleName()));
}

} // namespace
