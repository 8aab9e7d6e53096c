/*
 * Tests the language pack: parsing packs from header and record bytes built by the test writer,
 * looking up texts through the process-wide current pack, handing out record ids for unknown keys,
 * matching locales, code pages and application versions, snapshots, and choosing the converter
 * that turns pack bytes into UTF-16. Tests that replace the current pack use a fixture that saves
 * the old handle when it is built and restores it in TearDown. Tests on ids first set the shared
 * id counter, so the ids they expect do not depend on tests that ran before.
 */
#include "wxml/langpack.h"

#include "wxml/tests/lpk_writer.h"

#include "platform/codepage.h"
#include "runtime/exceptions.h"
#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// A pack parsed from a header and records built byte by byte (a part that is empty is
// refused, hence the one record by default).
void Load(CLangPack& pack, const std::string& header,
          const std::string& body = BodyEntry(Record(1, Field(1, "k")))) {
    // Pack joins header and body into one pack image and _Parser reads it into the given pack; the
    // tests show that a bad header makes it throw lpkExp and leaves the pack invalid.
    pack._Parser(Bytes(Pack(header, body)));
}

std::string Header(const std::string& codePages, const std::string& encoding,
                   const std::string& more = {}) {
    // Field 1 is the pack version, 2 the code page list, 6 the encoding and 11 the application
    // name, as SnapshotRoundTrip reads them back; any extra fields in more follow these four.
    return HeaderU32(1, kEngineVersion) + HeaderText(2, codePages) + HeaderText(6, encoding) +
           HeaderText(11, "Kovrane") + more;
}

// The current pack is process-wide: every test that changes it puts the old one back.
class CurrentPackTest : public ::testing::Test {
protected:
    ~CurrentPackTest() noexcept override {}
    void TearDown() override { SetLangPack(_saved); }

private:
    // Initialised when the fixture is constructed, so it holds the pack that was current before
    // the test body ran.
    CLangPackHandle _saved = GetLangPack();
};

// With no record for the key, label 0 falls back to the key itself while descriptions and help
// texts stay empty.
TEST_F(CurrentPackTest, BeforeAnyLoadEveryKeyShowsItself) {
    SetLangPack(CLangPackHandle(new CLangPack));
    EXPECT_EQ(Text(GetLangText(Narrow("&Switch"), 0)), u"&Switch");
    EXPECT_EQ(Text(GetLangDesc(Narrow("&Switch"), 0)), u"");
    EXPECT_EQ(Text(GetLangHelpText(Narrow("&Switch"), 0)), u"");
    EXPECT_EQ(Text(GetLangText(Narrow("&Switch"), 1)), u""); // only label 0 exists
    // The key now has a record in the current pack, and only there.
    EXPECT_EQ(GetLangPack()->GetLabelCount(GetLangPack()->GainRecordId(Narrow("&Switch"), false)),
              1);
}

TEST_F(CurrentPackTest, TextsOfTheCurrentPackInUtf16) {
    CLangPackHandle pack(new CLangPack);
    // Field 1 is the key, 2 the labels, 3 the descriptions and 4 the help texts; the labels are
    // read with the code page 936 converter.
    Load(*pack, Header(",936,", "GBK"),
         BodyEntry(Record(120100, Field(1, "&Switch") + Field(2, List({"\xC7\xD0\xBB\xBB"})) +
                                      Field(3, List({"tip", "tip 1"})) +
                                      Field(4, List({"<b>h</b>"})))));
    SetLangPack(pack);
    EXPECT_EQ(Text(GetLangText(Narrow("&Switch"))), u"\u5207\u6362");
    EXPECT_EQ(Text(GetLangDesc(Narrow("&Switch"), 1)), u"tip 1");
    EXPECT_EQ(Text(GetLangHelpText(Narrow("&Switch"))), u"<b>h</b>");
    EXPECT_EQ(Text(LpkToWC(Narrow("\xC7\xD0"))), u"\u5207");
    // SetLangPack copied the handle, so the pack has two owners.
    EXPECT_EQ(pack.UseCount(), 2); // the current handle and ours
}

TEST_F(CurrentPackTest, HandlesShareOnePackAndTheLastDeletesIt) {
    CLangPackHandle a = BuildDefaultLangPack(Narrow("Kovrane"), 0x08000000);
    CLangPack* pack = a.Get();
    CLangPackHandle b;
    b.Assign(a);
    EXPECT_EQ(b.Get(), pack);
    EXPECT_EQ(a.UseCount(), 2);
    // Assigning the pack a handle already holds leaves the count at 2 instead of adding a third
    // owner.
    b.Assign(a); // the same pack: nothing changes
    EXPECT_EQ(a.UseCount(), 2);
    SetLangPack(std::move(b));
    EXPECT_EQ(a.UseCount(), 2); // the argument was released, the current handle holds it
    EXPECT_EQ(GetLangPack().Get(), pack);
    a.Release();
    // After a is released the current handle remains, and GetLangPack returns a second handle as a
    // temporary.
    EXPECT_EQ(GetLangPack().UseCount(), 2); // the current handle and the copy asked for
}

TEST(CLangPack, TheBuiltInPack) {
    CLangPackHandle handle = BuildDefaultLangPack(Narrow("Kovrane"), 0x08000000);
    CLangPack& pack = *handle;
    EXPECT_EQ(handle.UseCount(), 1);
    EXPECT_TRUE(pack.IsValid());
    EXPECT_TRUE(pack.IsUtf8());
    EXPECT_FALSE(pack.IsRightToLeft());
    EXPECT_TRUE(pack.IsApplicable(Narrow("Kovrane"), 0x08000000));
    EXPECT_EQ(pack.PackageVersion, 0u);
    EXPECT_EQ(Text(pack.CodePages), ",437,");
    EXPECT_EQ(Text(pack.Locales), ",en_US,");
    EXPECT_EQ(Text(pack.NativeName), "English");
    EXPECT_EQ(Text(pack.EnglishName), "English");
    EXPECT_EQ(Text(pack.SecondEncoding), "ASCII");
    // The built-in pack holds no records, so every lookup in it falls back to the key.
    EXPECT_TRUE(pack.Records().empty());
    EXPECT_EQ(pack.GetLabelCount(120100), 0);
    // UTF-8 whatever CodePages says.
    EXPECT_EQ(Text(pack.DecodeText(Narrow("\xE5\x88\x87"))), u"\u5207");
}

// --- record ids -----------------------------------------------------------------------------

TEST(CLangPackIds, UnknownKeysGetIdsFromTheTopHalfAcrossPacks) {
    // With the counter at 0x7FFFFFFF the next id is 0x80000000, keeping made-up ids apart from the
    // lower ids that pack files use in these tests.
    IMPL::SetLastGeneratedRecordIdForTests(0x7FFFFFFF); // as a fresh process has it
    CLangPack a, b;
    EXPECT_EQ(a.GainRecordId(Narrow("first"), true), 0x80000000u);
    // The counter is shared by all packs, so b continues from a's last id.
    EXPECT_EQ(b.GainRecordId(Narrow("second"), true), 0x80000001u);
    EXPECT_EQ(a.GainRecordId(Narrow("first"), true), 0x80000000u); // known now
    // With create false an unknown key gives 0 and adds no record.
    EXPECT_EQ(b.GainRecordId(Narrow("first"), false), 0u);         // only in a
    EXPECT_EQ(Text(a.GetLabel(0x80000000, 0)), "first");
    EXPECT_EQ(a.GetLabelCount(0x80000000), 1);
    EXPECT_TRUE(a.GetDescription(0x80000000, 0).empty());
}

TEST(CLangPackIds, AnIdThePackAlreadyHoldsIsSkipped) {
    CLangPack pack;
    Load(pack, GoodHeader(), BodyEntry(Record(0x80000005, Field(1, "read"))));
    // The counter would hand out 0x80000005 next, but the pack already holds that id from its
    // file, so it is skipped and 0x80000006 is used.
    IMPL::SetLastGeneratedRecordIdForTests(0x80000004);
    EXPECT_EQ(pack.GainRecordId(Narrow("new"), true), 0x80000006u);
    EXPECT_EQ(pack.GainRecordId(Narrow("read"), true), 0x80000005u);
    EXPECT_TRUE(pack.IsMadeUp(0x80000006));
    EXPECT_FALSE(pack.IsMadeUp(0x80000005)); // read from the pack, whatever its id
    // Reset drops the made-up records along with the rest.
    pack.Reset();
    EXPECT_FALSE(pack.IsMadeUp(0x80000006));
}

TEST(CLangPackIds, TheCounterNeverHandsOutZero) {
    // The next id is 0xFFFFFFFF; the one after it would wrap to 0, which the tests below use to
    // mean no id.
    IMPL::SetLastGeneratedRecordIdForTests(0xFFFFFFFE);
    CLangPack pack;
    EXPECT_EQ(pack.GainRecordId(Narrow("a"), true), 0xFFFFFFFFu);
    EXPECT_EQ(pack.GainRecordId(Narrow("b"), true), 0x80000000u); // starts again at the first
    EXPECT_EQ(Text(pack.GetLabel(0x80000000, 0)), "b");
}

TEST(CLangPackIds, NoIdWithoutAKeyOrAValidPack) {
    CLangPack pack;
    // An empty key gives 0 even when creating.
    EXPECT_EQ(pack.GainRecordId(stringEx(), true), 0u);
    EXPECT_EQ(pack.GainRecordId(Narrow("k"), false), 0u);
    // A header with version 3.6 is refused, which leaves the pack invalid.
    EXPECT_THROW(Load(pack, HeaderU32(1, VersionCode(3, 6, 0, 0))), lpkExp);
    ASSERT_FALSE(pack.IsValid());
    // An invalid pack creates no record, even when asked to.
    EXPECT_EQ(pack.GainRecordId(Narrow("k"), true), 0u);
    EXPECT_TRUE(pack.Records().empty());
}

// --- text getters ---------------------------------------------------------------------------

TEST(CLangPack, GettersGiveTheItemOrTheEmptyValue) {
    CLangPack pack;
    Load(pack, GoodHeader(),
         BodyEntry(Record(7, Field(1, "k") + Field(2, List({"L0", "L1"})) + Field(3, List({"D0"})) +
                                 Field(4, List({"H0"})) +
                                 Field(5, List({std::string("*.exe\0", 6)})))));
    EXPECT_EQ(Text(pack.GetLabel(7, 1)), "L1");
    EXPECT_EQ(Text(pack.GetDescription(7, 0)), "D0");
    EXPECT_EQ(Text(pack.GetHelpText(7, 0)), "H0");
    EXPECT_EQ(Text(pack.GetWildcard(7, 0)), std::string("*.exe\0", 6));
    EXPECT_EQ(pack.GetLabelCount(7), 2);
    struct {
        uint32_t id, index;
    } const missing[] = {{7, 2}, {0, 0}, {8, 0}};
    for (auto c : missing) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.index);
        EXPECT_TRUE(pack.GetLabel(c.id, c.index).empty());
        EXPECT_TRUE(pack.GetDescription(c.id, c.index).empty());
        EXPECT_TRUE(pack.GetHelpText(c.id, c.index).empty());
        EXPECT_TRUE(pack.GetWildcard(c.id, c.index).empty());
    }
    EXPECT_EQ(pack.GetLabelCount(8), 0);
    // A failed load leaves the pack invalid, so the record read earlier no longer answers.
    EXPECT_THROW(Load(pack, HeaderU32(1, VersionCode(4, 7, 0, 0))), lpkExp);
    EXPECT_TRUE(pack.GetLabel(7, 0).empty()); // an invalid pack answers nothing
    EXPECT_EQ(pack.GetLabelCount(7), 0);
}

// --- tests on the header --------------------------------------------------------------------

TEST(CLangPack, MatchLocale) {
    CLangPack pack;
    // The cases show 1 for a listed locale, compared ignoring case and spaces, -1 for a listed
    // language with another region, such as en_IN against en_US and en_GB, and 0 otherwise.
    Load(pack, GoodHeader() + HeaderText(5, ",en_US,en_GB,"));
    struct {
        const char* locale;
        int expected;
    } const cases[] = {{"en_GB", 1}, {"EN_gb", 1}, {" en_ GB\t", 1}, {"en_IN", -1},
                       {"en", 0},    {"zh_CN", 0}, {"", 0},          {"en_US,en_GB", 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(pack.MatchLocale(Narrow(c.locale)), c.expected);
    }
    CLangPack language;
    Load(language, GoodHeader() + HeaderText(5, ",zh_,"));
    // The entry zh_ names the language only, so zh_CN matches it as a language match, -1.
    EXPECT_EQ(language.MatchLocale(Narrow("zh_CN")), -1);
    EXPECT_EQ(language.MatchLocale(Narrow("zh")), 0); // ",zh,_" is not listed
}

TEST(CLangPack, HasCodePage) {
    CLangPack pack;
    // Entries are compared as whole texts between commas, not as numbers.
    Load(pack, Header(",437,037,1146,20285,20127,", "ASCII"));
    struct {
        uint32_t codePage;
        bool expected;
    } const cases[] = {{37, false}, {1146, true}, {437, true}, {20127, true},
                       {0, false},  {43, false},  {146, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(pack.HasCodePage(c.codePage), c.expected);
    }
}

TEST(CLangPack, IsApplicable) {
    CLangPack pack;
    Load(pack, GoodHeader() + HeaderU32(12, VersionCode(1, 0, 0, 0)));
    struct {
        const char* name;
        uint32_t version;
        bool expected;
    } const cases[] = {{"Kovrane", VersionCode(1, 0, 13, 802), true},
                       {"Kovrane", VersionCode(1, 1, 0, 0), false},
                       {"Kovrane", VersionCode(2, 0, 0, 0), false},
                       {"kovrane", VersionCode(1, 0, 0, 0), false},
                       {"Kovrane2", VersionCode(1, 0, 0, 0), false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack.IsApplicable(Narrow(c.name), c.version), c.expected);
    }
}

TEST(CLangPack, EncodingAndDirectionIgnoreCase) {
    CLangPack pack;
    // The lowercase "utf-8" and "rtl" are recognised as well.
    Load(pack, Header(",936,", "utf-8", HeaderText(8, "rtl")));
    EXPECT_TRUE(pack.IsUtf8());
    EXPECT_TRUE(pack.IsRightToLeft());
    // UTF-8 without looking at the code page the pack lists.
    EXPECT_EQ(Text(pack.DecodeText(Narrow("\xE5\x88\x87"))), u"\u5207");
    // Loading again replaces both fields.
    Load(pack, Header(",936,", "GBK", HeaderText(8, "LTR")));
    EXPECT_FALSE(pack.IsUtf8());
    EXPECT_FALSE(pack.IsRightToLeft());
}

TEST(CLangPack, SnapshotRoundTrip) {
    CLangPack pack;
    Load(pack,
         Header(",950,", "BIG5",
                HeaderText(3, "N") + HeaderText(4, "Chinese (Traditional)") +
                    HeaderText(5, ",zh_TW,") + HeaderText(7, "second") + HeaderText(8, "LTR") +
                    HeaderText(9, "translator") + HeaderU32(12, 0x08000000)),
         BodyEntry(Record(1, Field(1, "k"))));
    pack.FileName = u"lpk/tw.lpk"_wx;
    LPK_SNAPSHOT snap;
    pack.GetPackSnapshot(snap);
    EXPECT_EQ(Text(snap.EnglishName), "Chinese (Traditional)");
    EXPECT_EQ(Text(snap.SecondEncoding), "second");
    EXPECT_EQ(Text(snap.FileName), u"lpk/tw.lpk");

    CLangPack copy;
    // This made-up record must not survive LoadSnapshot.
    copy.GainRecordId(Narrow("old"), true);
    copy.LoadSnapshot(snap);
    EXPECT_TRUE(copy.IsValid());
    // Loading a snapshot clears every record, made-up ones included.
    EXPECT_TRUE(copy.Records().empty());
    EXPECT_TRUE(copy.Translator.empty()); // not part of a snapshot
    EXPECT_EQ(copy.PackageVersion, kEngineVersion);
    EXPECT_EQ(copy.ApplicationVersion, 0x08000000u);
    EXPECT_EQ(Text(copy.CodePages), ",950,");
    EXPECT_EQ(Text(copy.NativeName), "N");
    EXPECT_EQ(Text(copy.Locales), ",zh_TW,");
    EXPECT_EQ(Text(copy.Encoding), "BIG5");
    EXPECT_EQ(Text(copy.Direction), "LTR");
    EXPECT_EQ(Text(copy.ApplicationName), "Kovrane");
    EXPECT_EQ(Text(copy.GetFileName()), u"lpk/tw.lpk");
}

TEST(CLangPack, AnInvalidPackRefusesSnapshotAndConverter) {
    CLangPack pack;
    // Field 0 is not accepted as a header field, so the pack stays invalid.
    EXPECT_THROW(Load(pack, HeaderU32(0, 0)), lpkExp);
    LPK_SNAPSHOT snap;
    struct {
        std::function<void()> call;
        const char16_t* message;
    } const cases[] = {
        {[&] { pack.GetPackSnapshot(snap); }, u"CLangPack::GetPackSnapshot - invalid object"},
        {[&] { pack.GainBestLpkToWConv(); }, u"CLangPack::GainBestLpkToWConv - invalid object"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "nothing raised";
        } catch (const lpkExp& e) {
            // Both calls throw lpkExp with code 1 and a message naming the method.
            EXPECT_EQ(e.GetCode(), 1);
            EXPECT_EQ(Text(e.GetMessage()), c.message);
        }
    }
    // The system code page (UTF-8 here) reads its texts.
    EXPECT_EQ(Text(pack.DecodeText(Narrow("\xE5\x88\x87"))), u"\u5207");
}

// --- converters -----------------------------------------------------------------------------

TEST(CLangPackConv, TheConverterComesFromTheFirstCodePageAndTheEncoding) {
    struct {
        const char* codePages;
        const char* encoding;
        const char* bytes;
        const char16_t* text;
    } const cases[] = {
        {",437,037,1146,", "ASCII", "\x82", u"\u00E9"},        // code page 437
        {",936,", "GBK", "\xC7\xD0\xBB\xBB", u"\u5207\u6362"}, // by code page
        {",abc,936,", "GBK", "\xC7\xD0", u"\u5207"},           // not a number: by name
        {"", "BIG5", "\xA4\xC1", u"\u5207"},                   // no code page: by name
        {",1252,", "CP1252", "\x80", u"\u20AC"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.codePages);
        CLangPack pack;
        Load(pack, Header(c.codePages, c.encoding));
        EXPECT_EQ(Text(pack.DecodeText(Narrow(c.bytes))), c.text);
    }
}

TEST(CLangPackConv, TheConverterIsKeptUntilTheNextReset) {
    CLangPack pack;
    Load(pack, Header(",437,", "ASCII"));
    CTextConvHandle first = pack.GainBestLpkToWConv();
    // The pack keeps the converter, so a second call returns the same object.
    EXPECT_EQ(pack.GainBestLpkToWConv().Get(), first.Get());
    EXPECT_EQ(first.UseCount(), 2); // ours and the pack's
    // A new load resets the pack, which drops its converter and picks one for the new code page.
    Load(pack, Header(",936,", "GBK"));
    EXPECT_EQ(first.UseCount(), 1); // the read released it
    EXPECT_EQ(Text(pack.DecodeText(Narrow("\xC7\xD0"))), u"\u5207");
}

TEST(CLangPackConv, TextTheConverterRefusesIsReadInTheSystemCodePage) {
    CLangPack pack;
    Load(pack, Header(",437,", "ASCII"));
    EXPECT_EQ(Text(pack.DecodeText(Narrow("\x82"))), u"\u00E9");
    // The cached converter now fails on every call: the second failure gives up.
    Platform::SetCodePageMissingForTests(437, true);
    wstringEx text = pack.DecodeText(Narrow("\x82"));
    // Code page 437 is restored right after the call, so later tests can use it again.
    Platform::SetCodePageMissingForTests(437, false);
    // The fallback reads the byte as UTF-8 and gets the replacement character.
    EXPECT_EQ(Text(text), u"\uFFFD"); // UTF-8, the system code page, has no such byte
}

} // namespace
