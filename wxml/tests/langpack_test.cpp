#include "wxml/langpack.h"

#include "wxml/lpkformat.h"
#include "wxml/tests/lpk_writer.h"

#include "runtime/exceptions.h"
#include "runtime/tests/text_helpers.h"
#include "volume/tests/map_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Dunmere;
using namespace Dunmere::Testing;
using namespace std::string_literals;

namespace {

struct RAISED {
    int32_t code = 0;
    std::string message;
};

template <class F>
RAISED RaisedLpk(F&& f) {
    try {
        f();
    } catch (const lpkExp& e) {
        std::u16string m = Text(e.GetMessage());
        return {e.GetCode(), std::string(m.begin(), m.end())};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

std::string BoundText(uint32_t k, uint32_t left) {
    return "BoundChecker - buffer overflow\n  expected size = " + std::to_string(k) +
           "\n  check bound   = " + std::to_string(left);
}

// A file of the given bytes, as the application's volume hands it out.
std::unique_ptr<CMapVFile> FileOf(const std::string& content) {
    auto data = std::make_shared<MAP_FILE>();
    data->content = content;
    return std::make_unique<CMapVFile>(data, u"lpk/en.lpk"_wx);
}

const std::string kParserMark =
    "CLangPack::_Parser - incorrect package mark, probably not a language pack";
const std::string kSnapshotMark =
    "CLangPack::_ParserForSnapshot - incorrect package mark, probably not a language pack";
const std::string kStructure = "CLangPack::_Parser - incorrect data structure";
const std::string kHeaderBlob = "CLangPack::_Parser - error decompress the langpack header";
const std::string kBodyBlob = "CLangPack::_Parser - error decompress the langpack body";
const std::string kUnexpect = "CLangPack::__HeaderParser - unexpect field";

TEST(CLangPack, ReadsHeaderAndRecords) {
    std::string header = GoodHeader() + HeaderText(2, ",437,") + HeaderText(3, "English") +
                         HeaderText(4, "English") + HeaderText(5, ",en_US,") + HeaderText(7, "x7") +
                         HeaderText(8, "LTR") + HeaderText(9, "t") + HeaderText(10, "t@x") +
                         HeaderU32(12, 0x08000000) + HeaderText(13, "r13") + HeaderText(14, "r14");
    std::string body = BodyEntry(Record(
        100000, Field(1, "&Switch") + Field(2, List({"Switch", "Sw"})) + Field(3, List({"tip"})) +
                    Field(4, List({"<b>h</b>"})) + Field(5, List({"*.exe"})) + Field(6, "extra")));
    CLangPack pack;
    pack._Parser(Bytes(Pack(header, body)));
    EXPECT_TRUE(pack.IsValid());
    EXPECT_EQ(pack.PackageVersion, kEngineVersion);
    EXPECT_EQ(pack.ApplicationVersion, 0x08000000u);
    EXPECT_EQ(Text(pack.CodePages), ",437,");
    EXPECT_EQ(Text(pack.NativeName), "English");
    EXPECT_EQ(Text(pack.EnglishName), "English");
    EXPECT_EQ(Text(pack.Locales), ",en_US,");
    EXPECT_EQ(Text(pack.Encoding), "ASCII");
    EXPECT_EQ(Text(pack.SecondEncoding), "x7");
    EXPECT_EQ(Text(pack.Direction), "LTR");
    EXPECT_EQ(Text(pack.Translator), "t");
    EXPECT_EQ(Text(pack.TranslatorContact), "t@x");
    EXPECT_EQ(Text(pack.ApplicationName), "Kovrane");
    EXPECT_EQ(Text(pack.Reserved13), "r13");
    EXPECT_EQ(Text(pack.Reserved14), "r14");
    ASSERT_EQ(pack.Records().count(100000), 1u);
    const LPK_RECORD& r = pack.Records().at(100000);
    EXPECT_EQ(Text(r.Key), "&Switch");
    ASSERT_EQ(r.Labels.size(), 2u);
    EXPECT_EQ(Text(r.Labels[0]), "Switch");
    EXPECT_EQ(Text(r.Labels[1]), "Sw");
    ASSERT_EQ(r.Descriptions.size(), 1u);
    EXPECT_EQ(Text(r.Descriptions[0]), "tip");
    ASSERT_EQ(r.HelpTexts.size(), 1u);
    EXPECT_EQ(Text(r.HelpTexts[0]), "<b>h</b>");
    ASSERT_EQ(r.Wildcards.size(), 1u);
    EXPECT_EQ(Text(r.Wildcards[0]), "*.exe");
    EXPECT_EQ(Text(r.Extra), "extra");
    EXPECT_EQ(pack.Keys().at(Narrow("&Switch")), 100000u);
}

TEST(CLangPack, VersionGateLooksAtMajorAndMinorOnly) {
    struct CASE {
        uint32_t version;
        const char* failure; // null: loads
    } cases[] = {
        {VersionCode(3, 7, 5, 9), nullptr},
        {VersionCode(3, 6, 1, 412), "CLangPack::__HeaderParser - incompatible langpack version\n"
                                    "  engine version = 3.7\n  package version = 3.6"},
        {VersionCode(4, 7, 1, 412), "CLangPack::__HeaderParser - incompatible langpack version\n"
                                    "  engine version = 3.7\n  package version = 4.7"},
    };
    for (const CASE& c : cases) {
        CLangPack pack;
        byteEx image = Bytes(Pack(HeaderU32(1, c.version), BodyEntry(Record(1))));
        if (!c.failure) {
            pack._Parser(image);
            EXPECT_TRUE(pack.IsValid());
            continue;
        }
        for (bool snapshot : {false, true}) {
            RAISED r =
                RaisedLpk([&] { snapshot ? pack._ParserForSnapshot(image) : pack._Parser(image); });
            EXPECT_EQ(r.code, 5);
            EXPECT_EQ(r.message, c.failure);
            EXPECT_FALSE(pack.IsValid());
            EXPECT_EQ(pack.PackageVersion, c.version); // stored before the comparison
        }
    }
}

// Every failure of the image parsers, with its code and text.
TEST(CLangPack, DamagedImagesFailWithTheirCodeAndText) {
    std::string goodHeader = Blob(GoodHeader());
    std::string goodBody = Blob(BodyEntry(Record(1)));
    struct CASE {
        const char* what;
        std::string image;
        int32_t code;
        std::string message;
    } cases[] = {
        {"empty", "", 2, "CLangPack::_Parser - nothing to parse"},
        {"one byte", "L", 3, BoundText(2, 1)},
        {"mark", "KL" + std::string(20, '\0'), 3, kParserMark},
        {"no sizes", "LK" + Le32(0), 3, BoundText(8, 4)},
        {"one byte more", PackOf(goodHeader, goodBody) + "x", 3, kStructure},
        {"one byte less", PackOf(goodHeader, goodBody).substr(1), 3, kParserMark},
        {"huge sizes", "LK" + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) + "ab", 3, kStructure},
        {"H = 0", PackOf("", goodBody), 6, kHeaderBlob},
        {"header trailer 0", PackOf(Blob(GoodHeader(), 0), goodBody), 6, kHeaderBlob},
        {"header block damaged", PackOf("\xFF\xFF\xFF" + Le32(40), goodBody), 6, kHeaderBlob},
        {"B = 0", PackOf(goodHeader, ""), 6, kBodyBlob},
        {"body trailer 0", PackOf(goodHeader, Blob(BodyEntry(Record(1)), 0)), 6, kBodyBlob},
        // A trailer beyond what the block can give is refused before anything is reserved.
        {"body trailer huge", PackOf(goodHeader, Blob(BodyEntry(Record(1)), 0xFFFFFFF0)), 6,
         kBodyBlob},
        {"header id 15", Pack(GoodHeader() + HeaderU32(15, 0), BodyEntry(Record(1))), 4, kUnexpect},
        {"header id 0", Pack(GoodHeader() + std::string(1, '\0'), BodyEntry(Record(1))), 4,
         kUnexpect},
        {"header u32 cut", Pack(GoodHeader() + "\x0C\x01\x02"s, BodyEntry(Record(1))), 3,
         BoundText(4, 2)},
        // A 20-byte header whose text claims almost four gigabytes.
        {"header text huge",
         Pack(HeaderU32(1, kEngineVersion) + "\x02"s + Le32(0xFFFFFFF0) + "0123456789",
              BodyEntry(Record(1))),
         3, BoundText(0xFFFFFFF0, 10)},
        {"body entry cut", Pack(GoodHeader(), "\x05\x00"s), 3, BoundText(4, 2)},
        {"no room for record id", Pack(GoodHeader(), Le32(4) + "ab"), 3, BoundText(4, 2)},
        {"record id 0", Pack(GoodHeader(), BodyEntry(Record(0))), 3,
         "CLangPack::__RecordParser - invalid record id: 0"},
        {"record key cut", Pack(GoodHeader(), BodyEntry(Record(7, "\x01"s + Le32(9) + "ab"))), 3,
         BoundText(9, 2)},
        {"record tag without length", Pack(GoodHeader(), BodyEntry(Record(7, "\x01\x02"s))), 3,
         BoundText(4, 1)},
        {"list of broken chunks", Pack(GoodHeader(), BodyEntry(Record(7, Field(2, "abc")))), 3,
         BoundText(4, 3)},
        {"list length past its value",
         Pack(GoodHeader(), BodyEntry(Record(7, Field(5, "a" + Le32(2))))), 3, BoundText(2, 1)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CLangPack pack;
        RAISED r = RaisedLpk([&] { pack._Parser(Bytes(c.image)); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(pack.IsValid());
    }
}

TEST(CLangPack, DamagedSnapshotImagesFailWithTheirCodeAndText) {
    std::string header = Blob(GoodHeader());
    struct CASE {
        const char* what;
        std::string image;
        int32_t code;
        std::string message;
    } cases[] = {
        {"empty", "", 2, "CLangPack::_ParserForSnapshot - nothing to parsing"},
        {"one byte", "L", 3, BoundText(2, 1)},
        {"mark", "LX" + Le32(0) + Le32(0), 3, kSnapshotMark},
        {"no H", "LK\x01"s, 3, BoundText(4, 1)},
        {"no B", "LK" + Le32(1) + "\x02"s, 3, BoundText(4, 1)},
        {"header cut", "LK" + Le32(uint32_t(header.size())) + Le32(0) + header.substr(1), 3,
         BoundText(uint32_t(header.size()), uint32_t(header.size() - 1))},
        {"huge H", "LK" + Le32(0xFFFFFFF0) + Le32(0) + "ab", 3, BoundText(0xFFFFFFF0, 2)},
        {"H = 0", PackOf("", ""), 6, kHeaderBlob},
        {"header trailer 0", PackOf(Blob(GoodHeader(), 0), ""), 6, kHeaderBlob},
        {"header id 0", PackOf(Blob(std::string(1, '\0')), ""), 4, kUnexpect},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CLangPack pack;
        RAISED r = RaisedLpk([&] { pack._ParserForSnapshot(Bytes(c.image)); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(pack.IsValid());
    }
}

TEST(CLangPack, LaterFieldsAndRecordsReplaceEarlierOnes) {
    std::string header = GoodHeader() + HeaderText(6, "GBK");
    std::string body =
        BodyEntry(Record(10, Field(1, "k") + Field(2, List({"first"})))) + BodyEntry(Record(20)) +
        BodyEntry(Record(30, Field(1, "k") + Field(2, List({"second"})))) +
        BodyEntry(
            Record(40, Field(1, "t") + "\x07" + Le32(3) + "abc" + Field(2, List({"ignored"}))));
    CLangPack pack;
    pack._Parser(Bytes(Pack(header, body)));
    EXPECT_EQ(Text(pack.Encoding), "GBK");
    EXPECT_EQ(pack.Keys().at(Narrow("k")), 30u); // the later record answers the key
    EXPECT_EQ(Text(pack.Records().at(10).Labels.at(0)), "first"); // the earlier, by its id
    EXPECT_EQ(Text(pack.Records().at(30).Labels.at(0)), "second");
    EXPECT_TRUE(pack.Records().at(20).Key.empty()); // only its id
    EXPECT_TRUE(pack.Records().at(20).Labels.empty());
    const LPK_RECORD& cut = pack.Records().at(40); // tag 7 ends it
    EXPECT_EQ(Text(cut.Key), "t");
    EXPECT_TRUE(cut.Labels.empty());
}

// A record length past the body is cut to the bytes left.
TEST(CLangPack, RecordLengthIsCutToTheBody) {
    std::string body = Le32(1000) + Record(5, Field(1, "k"));
    CLangPack pack;
    pack._Parser(Bytes(Pack(GoodHeader(), body)));
    EXPECT_EQ(pack.Keys().at(Narrow("k")), 5u);
}

TEST(CLangPack, EachParseStartsFromAResetPack) {
    CLangPack pack;
    pack._Parser(
        Bytes(Pack(GoodHeader() + HeaderText(9, "t"), BodyEntry(Record(3, Field(1, "k"))))));
    pack._Parser(Bytes(Pack(GoodHeader(), BodyEntry(Record(4)))));
    EXPECT_TRUE(pack.Translator.empty());
    EXPECT_EQ(pack.Records().count(3), 0u);
    EXPECT_EQ(pack.Keys().count(Narrow("k")), 0u);
    // A failure keeps what was stored before it.
    RaisedLpk([&] {
        pack._Parser(Bytes(Pack(GoodHeader(), BodyEntry(Record(8)) + BodyEntry(Record(0)))));
    });
    EXPECT_FALSE(pack.IsValid());
    EXPECT_EQ(Text(pack.ApplicationName), "Kovrane");
    EXPECT_EQ(pack.Records().count(8), 1u);
    pack.Reset();
    EXPECT_TRUE(pack.IsValid());
    EXPECT_TRUE(pack.Records().empty());
    EXPECT_TRUE(pack.ApplicationName.empty());
}

TEST(CLangPackOpen, ReadsAPackInsideALargerFileAtItsPosition) {
    std::string pack = Pack(GoodHeader(), BodyEntry(Record(9, Field(1, "k"))));
    auto file = FileOf("prefix" + pack + "trailing bytes");
    file->SeekBegin(6);
    CLangPack lp;
    lp.Open(*file);
    EXPECT_TRUE(lp.IsValid());
    EXPECT_EQ(lp.Keys().at(Narrow("k")), 9u);
    EXPECT_EQ(Text(lp.FileName), u"lpk/en.lpk");

    file->SeekBegin(6);
    CLangPack snap;
    snap.OpenForSnapshot(*file);
    EXPECT_TRUE(snap.IsValid());
    EXPECT_EQ(Text(snap.ApplicationName), "Kovrane");
    EXPECT_TRUE(snap.Records().empty());
    EXPECT_EQ(Text(snap.FileName), u"lpk/en.lpk");
}

// The whole parser compares 10 + H + B with the image; the snapshot never looks at B.
TEST(CLangPackOpen, SnapshotDoesNotCompareB) {
    std::string bytes = Pack(GoodHeader(), BodyEntry(Record(1))) + "x";
    CLangPack pack;
    RAISED r = RaisedLpk([&] { pack._Parser(Bytes(bytes)); });
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, kStructure);
    pack.OpenForSnapshot(*FileOf(bytes));
    EXPECT_TRUE(pack.IsValid());
    EXPECT_EQ(Text(pack.Encoding), "ASCII");
    // Open reads only the pack's own 10 + H + B bytes.
    pack.Open(*FileOf(bytes));
    EXPECT_TRUE(pack.IsValid());
    EXPECT_EQ(pack.Records().count(1), 1u);
}

TEST(CLangPackOpen, AWrongMarkLeavesTheResetPackValid) {
    for (const std::string& bytes : {std::string("KL") + Le32(0) + Le32(0), std::string("L")}) {
        CLangPack pack;
        pack.Encoding = Narrow("old");
        RAISED r = RaisedLpk([&] { pack.Open(*FileOf(bytes)); });
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.message,
                  "CLangPack::Open - incorrect package mark, probably not a language pack");
        EXPECT_TRUE(pack.IsValid());
        EXPECT_TRUE(pack.Encoding.empty());
    }
}

// A file that records the largest read it was asked for.
class CReadSizeFile : public CMapVFile {
public:
    using CMapVFile::CMapVFile;
    uint32_t Read(void* buffer, uint32_t n) override {
        largest = std::max(largest, n);
        return CMapVFile::Read(buffer, n);
    }
    uint32_t largest = 0;
};

// Damaged sizes ask for no more than the file still holds: the parser then sees a short image.
TEST(CLangPackOpen, ReadsNoMoreThanTheFileHolds) {
    auto data = std::make_shared<MAP_FILE>();
    data->content = "pad" + ("LK" + Le32(0xFFFFFFF0) + Le32(0xFFFFFFF0)) + "abc";
    data->chunk = 2; // short reads are read again
    CReadSizeFile file(data, u"x.lpk"_wx);
    file.SeekBegin(3);
    CLangPack pack;
    RAISED r = RaisedLpk([&] { pack.Open(file); });
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, kStructure);
    EXPECT_LE(file.largest, 13u);
    file.SeekBegin(3);
    r = RaisedLpk([&] { pack.OpenForSnapshot(file); });
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, BoundText(0xFFFFFFF0, 3)); // 13 bytes read, not 10 + H
    EXPECT_LE(file.largest, 13u);
}

} // namespace
