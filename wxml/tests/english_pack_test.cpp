// The English pack as the build compiles it from app/lpk/english.lpt: read back through the
// reader the application uses, it must answer every key the application asks for, with ids
// shared by every pack, the texts in the form each widget takes them, and nothing more.
#include "wxml/langpack.h"

#include "volume/sysvfile.h"

#include "runtime/tests/text_helpers.h"

#include "platform/filename.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// The groups of record ids every pack of the application shares.
enum GROUP { ABOUT, SHARED, MAIN, CLI, TRAY, RELEASE, BOXES };

// Both bounds are inclusive: an id equal to first or last passes the EXPECT_GE and EXPECT_LE
// checks. For MAIN, any id from 120100 through 120260 is accepted.
struct RANGE {
    uint32_t first, last;
};

// By GROUP.
constexpr RANGE kRanges[] = {{100000, 100040}, {110000, 110020}, {120100, 120260}, {130000, 130010},
                             {140000, 140020}, {800000, 800120}, {900000, 900080}};

// Which lists a key's record fills: the ones its widget shows.
enum : unsigned { L = 1, D = 2, H = 4, W = 8 };

// One expected record. key is looked up in the pack's Keys map, group picks the id range in
// kRanges by its enum value, and lists ORs together L, D, H and W. For "&Switch", L | D | H asks
// for one label, one description, one help text and no wildcard.
struct KEY {
    const char* key;
    GROUP group;
    unsigned lists;
};

// Every key the application asks for.
const std::vector<KEY> kKeys = {
    {"About", ABOUT, L},
    {"&I See", ABOUT, L | D},
    {"Version", ABOUT, L},
    {"Version: %s", ABOUT, L},
    {"by Ostrevan", ABOUT, L},
    {"The Kovrane Project", ABOUT, L},
    {"Made in C++20 for Linux", ABOUT, L},
    {"Kovrane", SHARED, L},
    {"StarCraft", SHARED, L},
    {"Unknown", SHARED, L},
    {"Select Version", MAIN, L | H},
    {"list.version", MAIN, D},
    {"Current Status", MAIN, L | H},
    {"Path:", MAIN, L | H},
    {"txt.path", MAIN, H},
    {"Version:", MAIN, L | H},
    {"txt.version", MAIN, H},
    {"bbtn.refresh", MAIN, D | H},
    {"Help Info", MAIN, L},
    {"&Switch", MAIN, L | D | H},
    {"Switch and &Run", MAIN, L | D | H},
    {"&File", MAIN, L},
    {"&Change Path...", MAIN, L | D},
    {"Create ShortCut to &Desktop", MAIN, L | D},
    {"Create ShortCut to &Start Menu", MAIN, L | D},
    {"&Exit", MAIN, L | D},
    {"&Language", MAIN, L},
    {"&Select Language", MAIN, L | D},
    {"&Help", MAIN, L},
    {"&Command Line", MAIN, L | D},
    {"&About...", MAIN, L | D},
    {"CLI Parameters", CLI, L},
    {"help.cli", CLI, H},
    {"Hide Main Window", TRAY, L},
    {"Show Main Window", TRAY, L},
    {"Exit Kovrane", TRAY, L},
    {"1.08b", RELEASE, L | H},
    {"1.09", RELEASE, L | H},
    {"1.10", RELEASE, L | H},
    {"1.11b", RELEASE, L | H},
    {"1.12b", RELEASE, L | H},
    {"1.13d", RELEASE, L | H},
    {"1.13e", RELEASE, L | H},
    {"1.13f", RELEASE, L | H},
    {"1.14", RELEASE, L | H},
    {"1.15", RELEASE, L | H},
    {"1.15.3", RELEASE, L | H},
    {"1.16.0", RELEASE, L | H},
    {"1.16.1", RELEASE, L | H},
    {"Fatal Error", BOXES, L},
    {"Some unresumable error has occurred:\n%s", BOXES, L},
    {"Unknown Error", BOXES, L},
    {"msg.invsel", BOXES, L | D},
    {"msg.invpath", BOXES, L | D},
    {"msg.nofolder", BOXES, L | D},
    {"msg.invver", BOXES, L | D},
    {"msg.procrunning", BOXES, L | D},
    {"msg.termproc", BOXES, L | D},
    {"msg.switching", BOXES, D},
    {"msg.changedir", BOXES, L | D | W},
    {"msg.nowrite", BOXES, L | D},
    {"msg.writefailed", BOXES, L | D},
    {"why.readonly", BOXES, D},
    {"why.denied", BOXES, D},
    {"why.locked", BOXES, D},
    {"why.full", BOXES, D},
    {"why.other", BOXES, D},
    {"why.unknown", BOXES, D},
    {"why.noroom", BOXES, D},
    {"msg.nostart", BOXES, L | D},
    {"why.nowine", BOXES, D},
    {"why.winemissing", BOXES, D},
    {"why.noentries", BOXES, D},
    {"info.license", BOXES, H},
    {"info.pagetoolong", BOXES, H},
    {"info.pageunreadable", BOXES, H},
};

// One pack is shared by every test of the suite. It is loaded before the first test and deleted
// after the last, so the tests only read it.
class EnglishPackTest : public ::testing::Test {
protected:
    // IdOf and RecordOf read _pack, so they work only between this call and TearDownTestSuite.
    static void SetUpTestSuite() {
        _pack = new CLangPack;
        Load(*_pack);
    }
    // The compiled pack, read as the application reads a pack of its volume.
    static void Load(CLangPack& pack) {
        // KOVRANE_ENGLISH_LPK is the build's path of the compiled file. It is decoded from the
        // platform's file-name form and widened, and the file is paired with the name
        // lpk/english.lpk.
        CSysVFile file(Wide(Platform::DecodeFileName(KOVRANE_ENGLISH_LPK)), u"lpk/english.lpk"_wx);
        pack.Open(file);
    }
    // The pointer is reset so nothing later reaches the freed pack through it.
    static void TearDownTestSuite() {
        DeleteLangPack(_pack);
        _pack = nullptr;
    }

    // An absent key gives 0. Every range starts at 100000 or above, so 0 cannot be mistaken for a
    // real id.
    static uint32_t IdOf(const std::string& key) {
        auto it = _pack->Keys().find(Narrow(key));
        return it == _pack->Keys().end() ? 0 : it->second;
    }
    // A missing key gives id 0, which finds no record. The caller then gets a reference to one
    // static default-constructed record, so it never has to check for a missing one.
    static const LPK_RECORD& RecordOf(const std::string& key) {
        static const LPK_RECORD none;
        auto it = _pack->Records().find(IdOf(key));
        return it == _pack->Records().end() ? none : it->second;
    }

    static CLangPack* _pack;
};

CLangPack* EnglishPackTest::_pack = nullptr;

// ASSERT on IsValid stops the test before the field checks, which would mean nothing on a pack
// that failed to open. CodePages and Locales are lists wrapped in commas at both ends.
TEST_F(EnglishPackTest, HeaderMakesItTheEnglishPackOfThisApplication) {
    const CLangPack& p = *_pack;
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.PackageVersion, 0x19C0099Cu);
    EXPECT_EQ(Text(p.CodePages), ",437,037,1146,20285,20127,");
    EXPECT_EQ(Text(p.NativeName), "English");
    EXPECT_EQ(Text(p.EnglishName), "English");
    EXPECT_EQ(Text(p.Locales), ",en_US,en_GB,en_AU,en_BZ,en_CA,en_CB,en_DK,en_IE,en_JM,en_NZ,"
                               "en_PH,en_ZA,en_TT,en_ZW,en_UK,");
    EXPECT_EQ(Text(p.Encoding), "ASCII");
    EXPECT_EQ(Text(p.Direction), "LTR");
    EXPECT_FALSE(p.Translator.empty());
    EXPECT_NE(Text(p.TranslatorContact).find("@kovrane.invalid"), std::string::npos);
    EXPECT_EQ(Text(p.ApplicationName), "Kovrane");
    EXPECT_EQ(p.ApplicationVersion, 0x08000000u);
    EXPECT_TRUE(p.SecondEncoding.empty());
    EXPECT_TRUE(p.Reserved13.empty());
    EXPECT_TRUE(p.Reserved14.empty());
    // What the language choice asks of it for the running program (1.0.13.802, en_AU).
    EXPECT_TRUE(_pack->IsApplicable(Narrow("Kovrane"), 0x08006B22));
    EXPECT_EQ(_pack->MatchLocale(Narrow("en_AU")), 1);
    // Encoding is ASCII, so the pack must not report UTF-8.
    EXPECT_FALSE(_pack->IsUtf8());
}

// Three checks together prove a one-to-one match between kKeys and the records. There are as many
// records as keys and as many key entries as records, and every listed key is found. So no record
// is left without a key and no key is listed twice.
TEST_F(EnglishPackTest, EveryKeyHasOneRecordInItsWindowsRange) {
    EXPECT_EQ(_pack->Records().size(), kKeys.size()) << "a record no key asks for, or a key twice";
    EXPECT_EQ(_pack->Keys().size(), _pack->Records().size()) << "two records share a key";
    for (const KEY& k : kKeys) {
        SCOPED_TRACE(k.key);
        uint32_t id = IdOf(k.key);
        // ASSERT returns from the whole test body, not just this iteration. Otherwise the range
        // checks would run with id 0.
        ASSERT_NE(id, 0u) << "missing";
        // kRanges is indexed by the enum value, so its entries must stay in GROUP order. For
        // example, RELEASE is 5 and maps to 800000 through 800120.
        RANGE r = kRanges[k.group];
        EXPECT_GE(id, r.first);
        EXPECT_LE(id, r.last);
    }
}

// For "msg.changedir", L | D | W asks for one label, one description, one wildcard and no help
// text.
TEST_F(EnglishPackTest, EachRecordFillsTheListsItsWidgetShowsWithOneItem) {
    for (const KEY& k : kKeys) {
        SCOPED_TRACE(k.key);
        const LPK_RECORD& r = RecordOf(k.key);
        EXPECT_EQ(Text(r.Key), k.key);
        EXPECT_EQ(r.Labels.size(), k.lists & L ? 1u : 0u);
        EXPECT_EQ(r.Descriptions.size(), k.lists & D ? 1u : 0u);
        EXPECT_EQ(r.HelpTexts.size(), k.lists & H ? 1u : 0u);
        EXPECT_EQ(r.Wildcards.size(), k.lists & W ? 1u : 0u);
        // Wildcards are byteEx rather than stringEx, so only labels, descriptions and help texts
        // are checked for emptiness here.
        for (const auto* list : {&r.Labels, &r.Descriptions, &r.HelpTexts})
            for (const stringEx& item : *list)
                EXPECT_FALSE(item.empty());
    }
}

// This walks every record the pack holds, not only the listed keys, so an extra record is checked
// as well.
TEST_F(EnglishPackTest, EveryTextIsAscii) {
    auto ascii = [](const std::string& s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) > 0x7F) return false;
        return true;
    };
    for (const auto& [id, r] : _pack->Records()) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ascii(Text(r.Key)));
        for (const auto* list : {&r.Labels, &r.Descriptions, &r.HelpTexts})
            for (const stringEx& item : *list)
                EXPECT_TRUE(ascii(Text(item))) << Text(item);
        // Wildcards are byte strings, so they get their own loop with the same check.
        for (const byteEx& item : r.Wildcards)
            EXPECT_TRUE(ascii(Text(item)));
    }
}

// The widgets keep showing what the program puts in them, so these keys have no label; the
// key itself would otherwise be shown.
TEST_F(EnglishPackTest, FieldsShowingTheProgramsOwnTextHaveNoLabel) {
    // ASSERT stops the test for an absent key, since id 0 would make a zero label count
    // meaningless.
    for (const char* key : {"list.version", "txt.path", "txt.version"}) {
        SCOPED_TRACE(key);
        uint32_t id = IdOf(key);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(_pack->GetLabelCount(id), 0);
    }
}

// Texts the application shows exactly as written.
TEST_F(EnglishPackTest, QuotedTextsAreKeptExactly) {
    enum LIST { LABEL, DESC, HELP };
    struct CASE {
        const char* key;
        LIST list;
        std::string text;
    } cases[] = {
        {"Fatal Error", LABEL, "Critical Error"},
        {"Some unresumable error has occurred:\n%s", LABEL, "A Critical Error Has Occurred:\n%s"},
        {"Help Info", LABEL, "Quick Help"},
        {"&Change Path...", LABEL, "&Change Path"},
        {"&Command Line", LABEL, "&CLI Help"},
        {"About", LABEL, "About..."},
        {"bbtn.refresh", HELP, "Identifying the Version of StarCraft."},
        {"Version:", HELP, "Current Version of StarCraft"},
        {"&Change Path...", DESC, "Specifying the directory of StarCraft manually"},
        {"Create ShortCut to &Start Menu", LABEL, "Create a ShortCut in the &Applications Menu"},
        {"Create ShortCut to &Start Menu", DESC,
         "Create ShortCuts in the Applications Menu for Each Version of StarCraft"},
        {"Switch and &Run", HELP,
         "Switch to the selected version and launch StarCraft. "
         "The Switcher will be minimized to the system tray."},
        {"list.version", DESC, "Single-Click to Select; Double-Click to Switch and Run"},
        {"msg.switching", DESC, "   Switching, please wait...   "},
        {"msg.procrunning", DESC,
         "The game (or, a map editor) is running. To continue, you must terminate the "
         "interfering programs.\nForce Quit now?"},
        {"msg.termproc", DESC,
         "Terminating or Enumerating Processes has failed. Please ensure you have enough "
         "permission."},
        // The switch stays whole on its own line.
        {"msg.invver", DESC,
         "This version is not supported.\nIf the version was given on the command line,\n"
         "please check the switch \"/V:\"."},
        {"msg.nofolder", LABEL, "Game Folder Not Found"},
        {"msg.nofolder", DESC, "The game folder given on the command line does not exist:\n%s"},
        {"Version: %s", LABEL, "Version: %s"},
    };
    // Read the way the widgets read them: through the current pack, converted to UTF-16.
    CLangPackHandle saved = GetLangPack();
    // A separate pack is loaded behind a handle for SetLangPack, leaving the suite's _pack
    // untouched.
    CLangPackHandle english(new CLangPack);
    Load(*english);
    // The current pack is global. The loop uses only EXPECT, so nothing skips the
    // SetLangPack(saved) below, and later tests get back the pack they had.
    SetLangPack(english);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.key);
        stringEx key = Narrow(c.key);
        wstringEx got = c.list == LABEL  ? GetLangText(key)
                        : c.list == DESC ? GetLangDesc(key)
                                         : GetLangHelpText(key);
        // Each expected byte is widened to one UTF-16 unit. This is right only because every case
        // text is ASCII.
        EXPECT_EQ(Text(got), std::u16string(c.text.begin(), c.text.end()));
    }
    SetLangPack(saved);
}

TEST_F(EnglishPackTest, EachReleaseLinksItsNotesInTheVolume) {
    for (const KEY& k : kKeys) {
        if (k.group != RELEASE) continue;
        SCOPED_TRACE(k.key);
        // Index 0 is the first help text; the H flag checked earlier ensures there is exactly one.
        std::string help = Text(_pack->GetHelpText(IdOf(k.key), 0));
        std::string link = "href=\"vvol://info/" + std::string(k.key) + "/patch.htm\"";
        EXPECT_NE(help.find(link), std::string::npos) << help;
        // The window wraps it in its own page.
        EXPECT_EQ(help.find("<html"), std::string::npos);
    }
}

} // namespace
