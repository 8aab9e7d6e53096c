/*
 * Exercises the class that opens a cryptographic virtual volume: loading from a path, an offset in
 * a host file, an open system file or a file inside another volume, and refusing every damaged
 * header, table or entry with a fixed code, cause and message. A fixture writes the golden volume
 * to a temporary folder before each test, and small helpers turn enumeration, path lists and
 * registry values into plain vectors and strings so they can be compared directly. Table-driven
 * tests patch single header fields or table nodes, build a volume file from the result, and expect
 * the constructor to raise. The remaining tests cover path forms, reads of file regions,
 * enumeration cookies, meta data and what survives Close or a failed Load.
 */
#include "volume/crypvvol.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"
#include "volume/crypto/keyderive.h"
#include "volume/tests/cv_volumes.h"
#include "volume/tests/map_volume.h"
#include "volume/tests/vvol_exp_helpers.h"

#include "system/fakereg.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/tests/text_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Dunmere::Crypto {
namespace {

namespace fs = std::filesystem;
using Testing::Bytes;
using Testing::CMapVolume;
using ::testing::ElementsAre;
using Testing::GoldenVolume;
using ::testing::IsEmpty;
using Testing::kGoldenSize;
using Testing::Narrow;
using Testing::PlainVolume;
using Testing::PutLe;
using Testing::RAISED;
using Testing::Text;
using Testing::U;
using Testing::W;
using Testing::WriteFile;

// The exception type defaults to crvvolExp; tests that expect an error raised by a host volume
// pass vvolExp instead.
template <class E = crvvolExp, class F>
RAISED Raised(F&& f) {
    // RaisedVol runs the callable and gives back the caught error's code, cause and message as a
    // RAISED, so a test can compare all three.
    return Testing::RaisedVol<E>(std::forward<F>(f));
}

// Collects the root's folder names in enumeration order by calling EnumDir until it returns false.
std::vector<std::u16string> Dirs(TVVolume& volume) {
    std::vector<std::u16string> names;
    CCookieHandle cookie;
    wstringEx name;
    while (volume.EnumDir(cookie, name))
        names.push_back(Text(name));
    // A finished enumeration must leave the cookie empty; a cookie that is still set would mean
    // the cursor was never released.
    EXPECT_FALSE(cookie);
    return names;
}

// Same as Dirs, but enumerates file names through EnumFile.
std::vector<std::u16string> Files(TVVolume& volume) {
    std::vector<std::u16string> names;
    CCookieHandle cookie;
    wstringEx name;
    while (volume.EnumFile(cookie, name))
        names.push_back(Text(name));
    EXPECT_FALSE(cookie);
    return names;
}

// The message's first lines.
std::u16string Head(const std::u16string& message, int lines) {
    // The first pass searches from 0. Each later pass searches from one past the previous newline,
    // which is why i > 0 adds 1. For "a\nb\nc" with lines = 2, the passes find 1 and then 3, so
    // the result is "a\nb". If the newlines run out, end becomes npos and the whole message is
    // returned. With lines = 0 the result is empty.
    size_t end = 0;
    for (int i = 0; i < lines && end != std::u16string::npos; ++i)
        end = message.find(u'\n', end + (i > 0));
    return message.substr(0, end);
}

// Copies a path list into UTF-16 strings in list order, so gmock matchers can compare it with
// ElementsAre.
std::vector<std::u16string> Texts(const CVPathList& list) {
    std::vector<std::u16string> texts;
    for (const wstringEx& s : list)
        texts.push_back(Text(s));
    return texts;
}

// The false argument is passed through to ReadValue unchanged. The helper returns whatever text
// ReadValue leaves, which is empty if nothing was read.
std::u16string StringValue(const CFakeRegistry& tree, const char16_t* name) {
    wstringEx text;
    tree.ReadValue(wstringEx::FromLiteral(name), text, false);
    return Text(text);
}

// Starts from 0, so the result is 0 if ReadValue writes nothing.
uint64_t QwordValue(const CFakeRegistry& tree, const char16_t* name) {
    uint64_t value = 0;
    tree.ReadValue(wstringEx::FromLiteral(name), value);
    return value;
}

// Starts from 0, like QwordValue, for 32-bit values.
uint32_t DwordValue(const CFakeRegistry& tree, const char16_t* name) {
    uint32_t value = 0;
    tree.ReadValue(wstringEx::FromLiteral(name), value);
    return value;
}

// A tree of nodes: each path with its "type", and with file values for type 2.
CFakeRegistry Tree(const std::vector<std::pair<const char16_t*, uint32_t>>& nodes) {
    // Nodes are made in the order given, and GainSubkey creates any missing parents. List folders
    // before their children only when a parent needs a type of its own.
    CFakeRegistry tree;
    for (const auto& [path, type] : nodes) {
        CFakeRegistry node = tree.GainSubkey(wstringEx::FromLiteral(path));
        if (type == 0) continue; // no "type" at all
        node.WriteValue(u"type"_wx, type);
        // Only file nodes (type 2) get the four file values, all zero. Folders and other types get
        // nothing beyond "type".
        if (type != 2) continue;
        for (const char16_t* name : {u"off", u"size", u"rsize", u"lastM"})
            node.WriteValue(wstringEx::FromLiteral(name), uint64_t(0));
    }
    return tree;
}

// depth "FR" records, each the only subkey "k" of the one around it (no values, time 0).
std::string NestedRecord(uint32_t depth) {
    // Encodes n as four little-endian bytes, lowest byte first.
    auto le32 = [](size_t n) {
        std::string b;
        for (int i = 0; i < 4; ++i)
            b.push_back(char(n >> (8 * i)));
        return b;
    };
    // The innermost record is built first. Each later pass prefixes the fixed header bytes and a
    // subkey named "k", then the inner record's byte length, so record i nests record i - 1. For
    // depth 1 the result is a single record with no subkey.
    const std::string kNoValues = "FR\x84" + le32(0) + '\0';
    std::string record = kNoValues + "\x84" + le32(0);
    for (uint32_t i = 1; i < depth; ++i)
        record = kNoValues + "\x84" + le32(1) + "\x0A" + le32(1) + "k" + "\x0C" +
                 le32(record.size()) + record;
    return record;
}

// A volume whose table is stored as one complete zlib stream of the plain table.
std::string ZlibTableVolume(const std::string& table, int windowBits = 15,
                            const std::string& data = std::string()) {
    // Level 9 and memLevel 8 are fixed. windowBits is passed straight to zlib, so a test can
    // declare a window smaller than the default 15.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole output, so one deflate call with Z_FINISH has to reach
    // Z_STREAM_END.
    std::string stored(deflateBound(&z, uLong(table.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(table.data()));
    z.avail_in = uInt(table.size());
    z.next_out = reinterpret_cast<Bytef*>(stored.data());
    z.avail_out = uInt(stored.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes deflate actually wrote (buffer size minus what is left of
    // avail_out).
    stored.resize(stored.size() - z.avail_out);
    deflateEnd(&z);
    // The plain volume provides a header already laid out for the table. Only the compression id
    // and the stored table size are then patched to match the zlib stream.
    std::string volume = PlainVolume(Bytes(table), data);
    PutLe(volume, Testing::kCompAlgmAt, kCompZlib, 4);
    PutLe(volume, Testing::kTableSizeAt, stored.size(), 4);
    // Keeps the 86-byte header and the data, drops the plain table, and appends the compressed one
    // in its place.
    return volume.substr(0, 86 + data.size()) + stored;
}

// Each test gets its own temporary folder, holding golden.cv from the start. TearDown removes the
// folder and everything tests wrote into it.
class CrypVVolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh folder per test, so files written by Put in one test never carry over to the
        // next.
        _dir = Testing::MakeTempFolder("crypvvol");
        WriteFile(P("golden.cv"), GoldenVolume());
    }
    void TearDown() override { fs::remove_all(_dir); }

    // Every file a test makes lives under _dir, which TearDown removes.
    fs::path P(const std::string& name) const { return _dir / name; }
    // The volume in a file of its own.
    wstringEx Put(const std::string& name, const std::string& bytes) {
        // Writing again under a name that is already used replaces the earlier bytes. Table-driven
        // loops reuse one file name per row this way.
        WriteFile(P(name), bytes);
        return W(P(name));
    }
    std::unique_ptr<CCrypVVol> Golden() {
        // Opens golden.cv at offset 0 with an empty password.
        return std::make_unique<CCrypVVol>(W(P("golden.cv")), stringEx(), 0);
    }

    fs::path _dir;
};

// --- loading ----------------------------------------------------------------------------------

TEST_F(CrypVVolTest, GoldenVolumeLoadsWithEveryHeaderField) {
    // The golden volume has a zlib-compressed table and no cipher, so its summary reports ZLIB and
    // "Unknown" for both cipher fields.
    auto volume = Golden();
    EXPECT_TRUE(volume->IsLoaded());
    EXPECT_FALSE(volume->IsEmpty());
    EXPECT_EQ(volume->GetTypeId(), 512);
    EXPECT_EQ(std::u16string(volume->GetTypeName()), u"Cryptographic Virtual Volume");
    EXPECT_EQ(volume->GetVolumeFileSize(), int64_t(kGoldenSize));
    EXPECT_EQ(Text(volume->GetLocation()), U(P("golden.cv")));

    CFakeRegistry info;
    // Catalog names match without regard to case: "summary" and "LOCATION" both fill their
    // subkeys, while an unknown catalog leaves the tree without subkeys.
    volume->QueryInfo(info, u"summary"_wx);
    CFakeRegistry summary = info.ObtainSubkey(u"Summary"_wx);
    EXPECT_EQ(DwordValue(summary, u"Type"), 512u);
    EXPECT_EQ(StringValue(summary, u"Name"), u"Cryptographic Virtual Volume");
    EXPECT_EQ(DwordValue(summary, u"BlockSize"), 524288u);
    EXPECT_EQ(StringValue(summary, u"CompAlgm"), u"ZLIB");
    EXPECT_EQ(StringValue(summary, u"CipherAlgm"), u"Unknown");
    EXPECT_EQ(StringValue(summary, u"CipherMode"), u"Unknown");

    CFakeRegistry location;
    volume->QueryInfo(location, u"LOCATION"_wx);
    EXPECT_EQ(StringValue(location.ObtainSubkey(u"Location"_wx), u"path"), U(P("golden.cv")));
    EXPECT_EQ(QwordValue(location.ObtainSubkey(u"Location"_wx), u"off"), 0u);
    CFakeRegistry other;
    volume->QueryInfo(other, u"Elsewhere"_wx);
    EXPECT_EQ(other.GetSubkeyCount(), 0u);

    // Enumeration keeps the table's order and never lists the "//meta" node, even though the root
    // has meta data.
    EXPECT_THAT(Dirs(*volume), ElementsAre(u"info", u"lpk", u"patch")); // no "//meta"
    EXPECT_THAT(Files(*volume), ElementsAre(u"alpha.txt", u"Zeta.txt"));
    EXPECT_EQ(volume->GetFileSize(u"info/readme.txt"_wx), 20);
    EXPECT_EQ(volume->GetFileModifyTime(u"info/readme.txt"_wx), CTimeStamp(1300000000000000));
    // Paths take either separator, so "lpk\\empty.lpk" and "info/readme.txt" both resolve.
    EXPECT_EQ(volume->GetFileSize(u"lpk\\empty.lpk"_wx), 0);

    CVPathList dirs, files;
    // Recursive listing returns paths joined with backslashes and nests each folder's children
    // right after it. The count it returns equals the number of entries added.
    EXPECT_EQ(volume->GetAllDirs(dirs, u"*"_wx, true, wstringEx()), 5);
    EXPECT_THAT(Texts(dirs),
                ElementsAre(u"info", u"lpk", u"patch", u"patch\\1.15.0", u"patch\\1.16.1"));
    // The "*.exe" pattern is applied to names below every level. Only the two release executables
    // match.
    EXPECT_EQ(volume->GetAllFiles(files, u"*.exe"_wx, true, wstringEx()), 2);
    EXPECT_THAT(Texts(files),
                ElementsAre(u"patch\\1.15.0\\starcraft.exe", u"patch\\1.16.1\\starcraft.exe"));
}

// Each damaged volume fails with its code, cause code and message; the volume's file name is
// %s in the texts.
TEST_F(CrypVVolTest, DamagedVolumesTable) {
    // The rows compare code, cause and message exactly. With golden offsets 167 + 423 = 590, the
    // table fills the 590 bytes left after the header, so one table byte more or one file byte
    // less already fails.
    const std::string golden = GoldenVolume();
    // Copies the golden bytes and overwrites n bytes at offset at with value, little-endian.
    auto patched = [&](size_t at, uint64_t value, int n) {
        std::string v = golden;
        PutLe(v, at, value, n);
        return v;
    };
    // XOR with 0x55 changes every bit pattern of the byte, so the flip always alters it.
    auto flipped = [&](size_t at) {
        std::string v = golden;
        v[at] = char(v[at] ^ 0x55);
        return v;
    };
    // base with a cipher, its mode and the password's stretching
    auto enciphered = [](std::string v, uint32_t cipher, uint32_t mode, uint32_t hash,
                         uint32_t rounds) {
        PutLe(v, Testing::kCipherAlgmAt, cipher, 4);
        PutLe(v, Testing::kCipherAlgmAt + 4, mode, 4);
        PutLe(v, Testing::kCompAlgmAt + 4, hash, 4);
        PutLe(v, Testing::kCompAlgmAt + 8, rounds, 4);
        return v;
    };
    const uint32_t aes = MakeCipherId(kCipherAes, 128);
    const std::string plain = PlainVolume(Bytes("FR"));
    // The file name goes in for %s, then "@ " starts the cause's own message, which each row
    // appends.
    const std::u16string kFile = u"CCrypVVol::Load - error access file\n  file name = %s\n@ ";
    struct ROW {
        const char* name;
        std::string bytes;
        // A row with two codes is checked only for membership, because which check catches the
        // damage first is not fixed.
        std::set<int32_t> codes; // two for a damage either of two checks may find
        int32_t cause;
        std::u16string message; // the whole message, or its start when prefix
        bool prefix = false;
    };
    // Rows run in order, and each one overwrites damaged.cv before loading it.
    std::vector<ROW> rows = {
        {"empty file", "", {2}, 0, u"LoadCrVVol - incorrect virtual volume format"},
        {"one byte", "C", {2}, 0, u"LoadCrVVol - incorrect virtual volume format"},
        {"mark", "CW" + golden.substr(2), {2}, 0, u"LoadCrVVol - incorrect virtual volume format"},
        {"header cut short",
         golden.substr(0, 50),
         {5},
         2,
         kFile + u"LoadCrVVol - volume header cut short\n  header size = 86\n"
                 u"  bytes read  = 50"},
        {"block size 0",
         patched(Testing::kBlockSizeAt, 0, 4),
         {2},
         0,
         u"LoadCrVVol - incorrect virtual volume format\n  block size = 0"},
        // a file holds a block whole: beyond what the packer writes, memory without bound
        {"block size above the limit",
         patched(Testing::kBlockSizeAt, kMaxCrVVolBlockSize + 1, 4),
         {2},
         0,
         u"LoadCrVVol - incorrect virtual volume format\n  block size  = 1073741825\n"
         u"  block limit = 1073741824"},
        {"block size 0xFFFFFFFF",
         patched(Testing::kBlockSizeAt, 0xFFFFFFFF, 4),
         {2},
         0,
         u"LoadCrVVol - incorrect virtual volume format\n  block size  = 4294967295\n"
         u"  block limit = 1073741824"},
        {"table offset past the end",
         patched(Testing::kTableOffsetAt, 603, 8),
         {5},
         2,
         kFile + u"LoadCrVVol - volume table past the end of the file\n"
                 u"  table offset = 603\n  table size   = 423\n  bytes left   = 590"},
        {"table offset that would overflow",
         patched(Testing::kTableOffsetAt, UINT64_MAX, 8),
         {5},
         2,
         kFile + u"LoadCrVVol - volume table past the end of the file\n"
                 u"  table offset = 18446744073709551615\n  table size   = 423\n"
                 u"  bytes left   = 590"},
        {"table size past the end",
         patched(Testing::kTableSizeAt, 424, 4),
         {5},
         2,
         kFile + u"LoadCrVVol - volume table past the end of the file\n"
                 u"  table offset = 167\n  table size   = 424\n  bytes left   = 590"},
        {"table cut short",
         golden.substr(0, kGoldenSize - 1),
         {5},
         2,
         kFile + u"LoadCrVVol - volume table past the end of the file\n"
                 u"  table offset = 167\n  table size   = 423\n  bytes left   = 589"},
        {"digest",
         flipped(Testing::kDigestAt + 47),
         {1000},
         0,
         u"LoadCrVVol - incorrect password or data format"},
        {"stored table byte", flipped(kGoldenSize - 200), {1000, 1002}, 0, u"", true},
        {"cipher family unknown",
         patched(Testing::kCipherAlgmAt, MakeCipherId(9999, 128), 4),
         {1001},
         -3,
         u"CCrypVVol::Load - cryptographic error\n  file name = %s\n"
         u"@ CSymmetricCipher::__ResetAlgorithm - Unknown Encryption Algorithm"},
        {"cipher mode unknown",
         enciphered(golden, aes, 7, kNoAlgorithm, 0),
         {1001},
         1,
         u"CCrypVVol::Load - cryptographic error\n  file name = %s\n"
         u"@ NewBlockCipher - unknown encryption mode\n  mode = 7"},
        // a padding mode cannot give back the uncompressed blocks' lengths
        {"CBC without compression",
         enciphered(plain, aes, kModeCbc, kNoAlgorithm, 0),
         {2},
         0x8100,
         u"LoadCrVVol - data compression not enabled on CBC or ECB mode"},
        {"ECB without compression",
         enciphered(plain, MakeCipherId(kCipherDes, 64), kModeEcb, kNoAlgorithm, 0),
         {2},
         0x8100,
         u"LoadCrVVol - data compression not enabled on CBC or ECB mode"},
        {"CFB_FIPS without compression",
         enciphered(plain, aes, kModeCfbFips, kNoAlgorithm, 0),
         {2},
         0x8100,
         u"LoadCrVVol - data compression not enabled on CBC or ECB mode"},
        // so hostile a header would keep the loader hashing for hours
        {"stretching rounds above the limit",
         enciphered(golden, aes, kModeCtr, kHashSha256, kMaxKeyStretchRounds + 1),
         {2},
         0,
         u"LoadCrVVol - incorrect virtual volume format\n  stretch rounds = 1000001\n"
         u"  round limit    = 1000000"},
        {"stretching hash unknown",
         enciphered(golden, aes, kModeCtr, 99, 1),
         {2},
         0,
         u"LoadCrVVol - incorrect virtual volume format\n  stretch hash = 99\n@ ",
         true},
        // the golden table read as cipher text
        {"wrong password or no cipher text",
         enciphered(golden, aes, kModeCtr, kNoAlgorithm, 0),
         {1000},
         0,
         u"LoadCrVVol - incorrect password or data format"},
        {"compression id",
         patched(Testing::kCompAlgmAt, 9, 4),
         {1002},
         -3,
         u"CCrypVVol::Load - error extract data\n  file name = %s\n"
         u"@ CCompAlgm::__ResetAlgorithm - Unknown Compress Algorithm"},
        // a table made to inflate without end is stopped at the bound, which itself decodes
        {"table inflating past its bound",
         ZlibTableVolume(std::string(kMaxPlainTableSize + 1, '\0')),
         {1002},
         4,
         u"CCrypVVol::Load - error extract data\n  file name = %s\n"
         u"@ CCompAlgm::IterExtract - extraction error\n"
         u"  error msg = Inflator: output beyond the plain size of the unit"},
        // the library would read past so small a window: refused before it decodes a byte
        {"table declaring a 512-byte window",
         ZlibTableVolume(std::string(40000, 'k'), 9),
         {1002},
         4,
         u"CCrypVVol::Load - error extract data\n  file name = %s\n"
         u"@ CCompAlgm::IterExtract - extraction error\n"
         u"  error msg = ZlibDecompressor: header decoding error"},
        {"table of the bound's size",
         ZlibTableVolume(std::string(kMaxPlainTableSize, '\0')),
         {4},
         3,
         u"CCrypVVol::Load - error load vtable\n  file name = %s\n@ RegParse - invalid tag"},
        {"table not a record",
         PlainVolume(Bytes("XR\x01\x02")),
         {4},
         3,
         u"CCrypVVol::Load - error load vtable\n  file name = %s\n@ RegParse - invalid tag"},
        {"record cut short",
         PlainVolume(Bytes(std::string("FR\x05", 3))),
         {4},
         4,
         u"CCrypVVol::Load - error load vtable\n  file name = %s\n"
         u"@ RegParse - io failed when trying parsing fake registry\n",
         true},
        {"nested deeper than a record may",
         PlainVolume(Bytes(NestedRecord(kMaxRecordNesting + 1))),
         {4},
         3,
         u"CCrypVVol::Load - error load vtable\n  file name = %s\n"
         u"@ RegParseSubkeys - record nested too deeply"},
    };
    // SCOPED_TRACE labels a failing expectation with the row's name.
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        wstringEx file = Put("damaged.cv", row.bytes);
        std::u16string expected = row.message;
        // Only the first %s is replaced, and each message carries at most one.
        if (size_t at = expected.find(u"%s"); at != std::u16string::npos)
            expected.replace(at, 2, Text(file));
        RAISED raised = Raised([&] { CCrypVVol volume(file, stringEx(), 0); });
        EXPECT_TRUE(row.codes.count(raised.code)) << raised.code;
        // For a two-code row, only the code is checked. Cause and message depend on which check
        // fired.
        if (row.codes.size() > 1) continue;
        EXPECT_EQ(raised.cause, row.cause);
        // A prefix row compares only the message's start, because the rest carries text from a
        // deeper layer.
        if (row.prefix)
            EXPECT_EQ(raised.message.substr(0, expected.size()), expected);
        else
            EXPECT_EQ(raised.message, expected);
    }
}

// A Load that throws must leave the earlier volume whole: location, size, table and password. The
// new state is committed only once the load succeeds.
TEST_F(CrypVVolTest, FailedLoadLeavesTheVolumeAsItWas) {
    auto volume = Golden();
    volume->SetPassword("kept"_sx);
    std::string damaged = GoldenVolume();
    // Flipping one digest bit fails the load at the digest check. The "FR" record instead passes
    // the header and fails in record parsing.
    damaged[Testing::kDigestAt] ^= 1;
    wstringEx damagedPath = Put("damaged.cv", damaged);
    wstringEx badRecord = Put("record.cv", PlainVolume(Bytes("FR")));
    // Both damaged files are loaded into the same volume in turn, and the golden state must
    // survive each failure.
    for (const wstringEx& path : {damagedPath, badRecord}) {
        EXPECT_ANY_THROW(volume->Load(path, stringEx(), 0));
        EXPECT_TRUE(volume->IsLoaded());
        EXPECT_EQ(Text(volume->GetLocation()), U(P("golden.cv")));
        EXPECT_EQ(volume->GetVolumeFileSize(), int64_t(kGoldenSize));
        EXPECT_THAT(Dirs(*volume), ElementsAre(u"info", u"lpk", u"patch"));
        EXPECT_EQ(volume->GetFileSize(u"patch/1.16.1/starcraft.exe"_wx), 18);
        EXPECT_EQ(Text(volume->GetPassword()), "kept");
    }

    // A volume that was never loaded stays unloaded after a failed Load, with an empty location
    // and a size of -1.
    CCrypVVol closed;
    EXPECT_ANY_THROW(closed.Load(damagedPath, stringEx(), 0));
    EXPECT_FALSE(closed.IsLoaded());
    EXPECT_THAT(Text(closed.GetLocation()), IsEmpty());
    EXPECT_EQ(closed.GetVolumeFileSize(), -1);
}

TEST_F(CrypVVolTest, LoadsFromAnOffsetOfTheFile) {
    // The file is 100 filler bytes followed by the golden volume, so the volume starts at byte
    // 100.
    const std::string prefix(100, 'x');
    wstringEx hosted = Put("hosted.bin", prefix + GoldenVolume());
    // A negative offset counts back from the file's end. -kGoldenSize in a file of 100 +
    // kGoldenSize bytes lands on byte 100, the same start as offset 100, and both report off =
    // 100.
    for (int64_t offset : {int64_t(100), -int64_t(kGoldenSize)}) {
        SCOPED_TRACE(offset);
        CCrypVVol volume(hosted, stringEx(), offset);
        EXPECT_THAT(Dirs(volume), ElementsAre(u"info", u"lpk", u"patch"));
        CFakeRegistry info;
        volume.QueryInfo(info, u"Location"_wx);
        EXPECT_EQ(QwordValue(info.ObtainSubkey(u"Location"_wx), u"off"), 100u);
    }

    // from a system file's position, sharing its handle
    CSysFile file(hosted, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    // The system file constructor takes the volume's start from the file's current position. The
    // location it reports is still the host file's path.
    file.SeekBegin(100);
    CCrypVVol shared(file, stringEx());
    EXPECT_EQ(Text(shared.GetLocation()), U(P("hosted.bin")));
    EXPECT_EQ(shared.GetFileSize(u"alpha.txt"_wx), 6);

    // A missing file fails while opening, with code 5 and cause 4. Only three message lines are
    // compared, because what comes after depends on the system.
    RAISED missing = Raised([&] { CCrypVVol volume(W(P("missing.cv")), stringEx(), 0); });
    EXPECT_EQ(missing.code, 5);
    EXPECT_EQ(missing.cause, 4);
    EXPECT_EQ(Head(missing.message, 3), u"CCrypVVol::Load - error access file\n  file name = " +
                                            U(P("missing.cv")) +
                                            u"\n@ CSysFile::Open - error open file");
    // An offset that points 10000 bytes before the file's end, in a file shorter than that, lies
    // before its start. It is refused with cause 13.
    RAISED before = Raised([&] { CCrypVVol volume(hosted, stringEx(), -10000); });
    EXPECT_EQ(before.code, 5);
    EXPECT_EQ(before.cause, 13);
}

TEST_F(CrypVVolTest, LoadsNestedInAFileOfAnotherVolume) {
    // The host holds the volume after 30 filler bytes, so an offset of -kGoldenSize from the end
    // and an offset of 30 from the start both reach it.
    CMapVolume host;
    host.AddFile(u"vols/inner.cv"_wx, std::string(30, 'h') + GoldenVolume());
    CCrypVVol volume(host, u"vols/inner.cv"_wx, stringEx(), -int64_t(kGoldenSize));
    EXPECT_THAT(Dirs(volume), ElementsAre(u"info", u"lpk", u"patch"));
    // A volume inside another volume reports "(memory)" as its location, both for itself and for
    // the files opened from it. Its size is the whole host file, 30 + kGoldenSize.
    EXPECT_EQ(Text(volume.GetLocation()), u"(memory)");
    EXPECT_EQ(volume.GetVolumeFileSize(), 30 + int64_t(kGoldenSize));
    CVFileHandle file = volume.OpenFile(u"info/readme.txt"_wx);
    EXPECT_EQ(Text(file->GetRealPath()), u"(memory)");
    // New builds a fresh volume over the same host and path, here at the explicit offset 30.
    std::unique_ptr<CCrypVVol> again(volume.New(host, u"vols/inner.cv"_wx, 30));
    EXPECT_EQ(again->GetFileSize(u"Zeta.txt"_wx), 5);

    // the host's own failure to find the file passes as the host raised it
    RAISED missing = Raised<vvolExp>([&] { CCrypVVol v(host, u"vols/none.cv"_wx, stringEx(), 0); });
    // The host's own error is passed on as vvolExp with the host's code and message, without being
    // wrapped in a load error.
    EXPECT_EQ(missing.code, 11);
    EXPECT_EQ(missing.message, u"CMapVolume::OpenFile - no such file");

    // a file that fails while read, and one that ends before the size it claims
    host.AddFile(u"broken.cv"_wx, GoldenVolume()).failAfter = 100;
    RAISED broken = Raised([&] { CCrypVVol v(host, u"broken.cv"_wx, stringEx(), 0); });
    EXPECT_EQ(broken.code, 5);
    EXPECT_EQ(broken.cause, 7);
    EXPECT_EQ(broken.message, u"CCrypVVol::Load - error access file\n  file name = broken.cv\n"
                              u"@ CMapVFile::Read - the block cannot be read");
    std::string cut = GoldenVolume().substr(0, kGoldenSize - 35);
    // The file reports kGoldenSize but holds 35 bytes less, so the table read comes up short: 423
    // - 35 = 388 bytes read.
    host.AddFile(u"cut.cv"_wx, cut).reportedSize = kGoldenSize;
    RAISED shortRead = Raised([&] { CCrypVVol v(host, u"cut.cv"_wx, stringEx(), 0); });
    EXPECT_EQ(shortRead.code, 5);
    EXPECT_EQ(shortRead.message, u"CCrypVVol::Load - error access file\n  file name = cut.cv\n"
                                 u"@ LoadCrVVol - volume table cut short\n  table size  = 423\n"
                                 u"  bytes read  = 388");
}

TEST_F(CrypVVolTest, PasswordMember) {
    // A password set before any load is kept as the volume's own.
    CCrypVVol volume;
    volume.SetPassword("secret"_sx);
    EXPECT_EQ(Text(volume.GetPassword()), "secret");
    // Golden has no cipher. A Load with no password keeps "secret", and a Load that passes "other"
    // also leaves "secret" in place.
    volume.Load(W(P("golden.cv")), 0); // no cipher: the password is left as it was
    EXPECT_EQ(Text(volume.GetPassword()), "secret");
    volume.Load(W(P("golden.cv")), "other"_sx, 0);
    EXPECT_EQ(Text(volume.GetPassword()), "secret");
    // Clones and opened folders carry the password along with the rest of the volume.
    std::unique_ptr<TVVolume> clone(volume.Clone());
    EXPECT_EQ(Text(dynamic_cast<CCrypVVol&>(*clone).GetPassword()), "secret");
    CVVolHandle dir = volume.OpenDir(u"patch"_wx);
    EXPECT_EQ(Text(dynamic_cast<CCrypVVol&>(*dir).GetPassword()), "secret");

    CFakeRegistry options;
    // Reset takes the password from a "Password" blob value of the options tree, replacing the old
    // one. Close clears it.
    options.WriteRawValue(u"Password"_wx, Bytes("from options"), T_BLOB);
    volume.Reset(options);
    EXPECT_EQ(Text(volume.GetPassword()), "from options");
    volume.Close();
    EXPECT_THAT(Text(volume.GetPassword()), IsEmpty());
}

TEST_F(CrypVVolTest, LocationCatalogReopensTheSameVolume) {
    // The volume sits after 40 filler bytes and is followed by four trailing bytes, which the load
    // must ignore.
    wstringEx hosted = Put("hosted.bin", std::string(40, 'x') + GoldenVolume() + "tail");
    CCrypVVol volume(hosted, stringEx(), 40);
    CFakeRegistry info;
    // The Location catalog holds the path and the offset, which is enough for Reset to open the
    // same volume again.
    volume.QueryInfo(info, u"Location"_wx);
    CCrypVVol reopened;
    reopened.Reset(info);
    EXPECT_TRUE(reopened.IsLoaded());
    EXPECT_EQ(Text(reopened.GetLocation()), U(P("hosted.bin")));
    EXPECT_THAT(Dirs(reopened), ElementsAre(u"info", u"lpk", u"patch"));

    // the path is read with its references expanded
    Testing::CEnvVar folder("CVVOL_FOLDER", _dir.string());
    CFakeRegistry expandable;
    CFakeRegistry location = expandable.GainSubkey(u"Location"_wx);
    // The path is written as an expandable string, and Reset expands %CVVOL_FOLDER% from the
    // environment before opening.
    location.WriteValue(u"path"_wx, u"%CVVOL_FOLDER%/hosted.bin"_wx, true);
    location.WriteValue(u"off"_wx, uint64_t(40));
    CCrypVVol expanded;
    expanded.Reset(expandable);
    EXPECT_EQ(Text(expanded.GetLocation()), U(P("hosted.bin")));

    CFakeRegistry noTree;
    // After _Release the tree cannot take values, so QueryInfo reports a format error (code 17)
    // that names the catalog.
    noTree._Release(false);
    RAISED fmtInfo = Raised([&] { volume.QueryInfo(noTree, u"Summary"_wx); });
    EXPECT_EQ(fmtInfo.code, 17);
    EXPECT_EQ(Head(fmtInfo.message, 2),
              u"CCrypVVol::QueryInfo - failed query infomation, fmt error\n  catalog = Summary");

    // QueryInfo on an unloaded volume fails at once with code 1.
    RAISED unloaded = Raised([] { CCrypVVol().QueryInfo(CFakeRegistry(), u"Summary"_wx); });
    EXPECT_EQ(unloaded.code, 1);
    EXPECT_EQ(unloaded.message, u"CCrypVVol::QueryInfo - invalid obj");

    CFakeRegistry noOffset;
    // A Location without "off" fails Reset with code 19 and cause 11.
    noOffset.GainSubkey(u"Location"_wx).WriteValue(u"path"_wx, hosted, false);
    RAISED fmt = Raised([&] { reopened.Reset(noOffset); });
    EXPECT_EQ(fmt.code, 19);
    EXPECT_EQ(fmt.cause, 11);
    EXPECT_EQ(Head(fmt.message, 1), u"CCrypVVol::Reset - failed reset option, fmt error");
    // The failed Reset leaves reopened loaded from its earlier Reset.
    EXPECT_TRUE(reopened.IsLoaded()); // nothing was loaded
}

// --- paths ------------------------------------------------------------------------------------

TEST_F(CrypVVolTest, PathForms) {
    // Either separator works, in any number, with or without a trailing separator. Names match
    // without regard to case. The root is an empty path or any run of separators. "//meta" never
    // names an entry.
    auto volume = Golden();
    struct ROW {
        const char16_t* path;
        bool dir;
        bool file;
    };
    const ROW rows[] = {
        {u"", true, false},
        {u"/", true, false},
        {u"\\", true, false},
        {u"//\\", true, false},
        {u"patch/1.16.1", true, false},
        {u"\\patch\\1.16.1\\", true, false},
        {u"PATCH/1.16.1", true, false},
        {u"patch//1.16.1", true, false},
        {u"patch/1.16.1/starcraft.exe", false, true},
        {u"\\Patch\\1.16.1\\StarCraft.EXE\\", false, true},
        {u"missing", false, false},
        {u"patch/missing", false, false},
        {u"//meta", false, false},
        {u"patch\\1.16.1\\//meta", false, false},
    };
    // For each row, IsDirExist, IsFileExist and OpenDirIfExist must all agree with the expected
    // kind of the path.
    for (const ROW& row : rows) {
        SCOPED_TRACE(Testing::N(wstringEx::FromLiteral(row.path)));
        wstringEx path = wstringEx::FromLiteral(row.path);
        EXPECT_EQ(volume->IsDirExist(path), row.dir);
        EXPECT_EQ(volume->IsFileExist(path), row.file);
        EXPECT_EQ(bool(volume->OpenDirIfExist(path)), row.dir);
    }

    // Every spelling of one folder opens the same node, with the same file, meta data and sizes.
    for (const char16_t* path : {u"patch/1.16.1", u"\\patch\\1.16.1\\", u"Patch\\1.16.1"}) {
        CVVolHandle dir = volume->OpenDir(wstringEx::FromLiteral(path));
        EXPECT_THAT(Files(*dir), ElementsAre(u"starcraft.exe"));
        EXPECT_TRUE(dir->HasMetaData(u"/"_wx));
        EXPECT_EQ(dir->GetFileSize(u"starcraft.exe"_wx), 18);
    }
    // "", "/" and "\\" all open the root.
    for (const char16_t* path : {u"", u"/", u"\\"}) {
        CVVolHandle root = volume->OpenDir(wstringEx::FromLiteral(path));
        EXPECT_THAT(Dirs(*root), ElementsAre(u"info", u"lpk", u"patch"));
    }
    // Paths inside an opened folder are taken from that folder, so "patch" is not found inside
    // patch.
    CVVolHandle patch = volume->OpenDir(u"patch"_wx);
    EXPECT_THAT(Dirs(*patch), ElementsAre(u"1.15.0", u"1.16.1"));
    EXPECT_TRUE(patch->IsFileExist(u"1.15.0/starcraft.exe"_wx));
    EXPECT_FALSE(patch->IsDirExist(u"patch"_wx));
    // GetDirCount and GetFileCount count only the direct children of the folder given.
    EXPECT_EQ(patch->GetDirCount(u"/"_wx), 2);
    EXPECT_EQ(volume->GetFileCount(u"lpk"_wx), 1);
}

TEST_F(CrypVVolTest, OpenFileGivesTheNodesFile) {
    auto volume = Golden();
    // The path given is in a different case and has a leading "/". GetPath returns the table's own
    // key, with backslashes, rather than the spelling asked for.
    CVFileHandle file = volume->OpenFile(u"/Patch/1.16.1/starcraft.exe"_wx);
    EXPECT_EQ(Text(file->GetPath()), u"Patch\\1.16.1\\starcraft.exe"); // the key
    EXPECT_EQ(file->GetSize(), 18);
    EXPECT_EQ(file->GetTime(), CTimeStamp(1250000000000000));
    EXPECT_EQ(Text(file->GetRealPath()), U(P("golden.cv")));
    EXPECT_EQ(volume->OpenFile(u"lpk/empty.lpk"_wx)->GetSize(), 0);
    EXPECT_TRUE(volume->OpenFileIfExist(u"info/readme.txt"_wx));
    // OpenFileIfExist returns an empty handle for a folder instead of throwing.
    EXPECT_FALSE(volume->OpenFileIfExist(u"info"_wx));
}

// The bytes come from the block-stored file (type 2000), over the regions the table gives.
TEST_F(CrypVVolTest, ReadsTheFilesRegions) {
    // Files are read through the block-stored file type 2000.
    auto volume = Golden();
    EXPECT_EQ(volume->OpenFile(u"alpha.txt"_wx)->GetTypeId(), 2000);
    byteEx content;
    volume->ReadFile(u"patch/1.16.1/starcraft.exe"_wx, content);
    EXPECT_EQ(Text(content), "MZ release 1.16.1\n");
    volume->ReadFile(u"info/readme.txt"_wx, content);
    EXPECT_EQ(Text(content), "Kovrane test volume\n");
    // A zero-size file reads as empty content.
    volume->ReadFile(u"lpk/empty.lpk"_wx, content);
    EXPECT_EQ(Text(content), "");
    volume->ReadFile(u"Zeta.txt"_wx, content);
    EXPECT_EQ(Text(content), "zeta\n");
}

TEST_F(CrypVVolTest, EntryFailures) {
    // Each row gives the call that fails, with its code, cause and whole message. A wrong type has
    // cause 0x8000 and reports both the real type and the expected one. A missing path has cause
    // 19 and carries the registry's lookup message.
    auto volume = Golden();
    struct ROW {
        const char* name;
        std::function<void()> call;
        int32_t code;
        int32_t cause;
        std::u16string message;
    };
    // A path missing from the table fails in ObtainSubkey, and that message ends each missing-path
    // row.
    const std::u16string kMissing =
        u"@ CFakeRegistry::ObtainSubkey - can not find specified subkey\n"
        u"  next subkey = missing\n  full path   = missing";
    const std::vector<ROW> rows = {
        {"OpenFile on a directory", [&] { volume->OpenFile(u"patch/"_wx); }, 11, 0x8000,
         u"CCrypVVol::OpenFile - wrong type\n  path        = patch\n  real type   = 1\n"
         u"  expect type = 2"},
        {"OpenFile on a missing path", [&] { volume->OpenFile(u"missing"_wx); }, 11, 19,
         u"CCrypVVol::OpenFile - failed access type value\n  path = missing\n" + kMissing},
        {"OpenFile on the root", [&] { volume->OpenFile(u"/"_wx); }, 11, 11,
         u"CCrypVVol::OpenFile - failed access type value\n  path = \n"
         u"@ CFakeRegistry::__ReadInternalValue - failed found specified value\n"
         u"  value name = type"},
        {"OpenDir on a file", [&] { volume->OpenDir(u"alpha.txt"_wx); }, 8, 0x8000,
         u"CCrypVVol::OpenDir - wrong type\n  path        = alpha.txt\n  real type   = 2\n"
         u"  expect type = 1"},
        {"OpenDir on a missing path", [&] { volume->OpenDir(u"/missing/"_wx); }, 8, 19,
         u"CCrypVVol::OpenDir - failed access type value\n  path = missing\n" + kMissing},
        {"GetFileSize on a directory", [&] { volume->GetFileSize(u"info"_wx); }, 11, 0x8000,
         u"CCrypVVol::GetFileSize - wrong type\n  path        = info\n  real type   = 1\n"
         u"  expect type = 2"},
        {"GetFileModifyTime on a missing path", [&] { volume->GetFileModifyTime(u"missing"_wx); },
         11, 19,
         u"CCrypVVol::GetFileModifyTime - failed access type value\n  path = missing\n" + kMissing},
        {"GetFileMetaData on a directory", [&] { volume->GetFileMetaData(u"lpk"_wx); }, 6, 0x8000,
         u"CCrypVVol::GetFileMetaData - wrong type\n  path        = lpk\n  real type   = 1\n"
         u"  expect type = 2"},
        {"GetDirMetaData on a missing path", [&] { volume->GetDirMetaData(u"missing"_wx); }, 6, 19,
         u"CCrypVVol::GetDirMetaData - failed access meta data\n  dir = missing (missing)\n" +
             kMissing},
    };
    // Every row is checked in full: code, cause and the exact message.
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.name);
        RAISED raised = Raised(row.call);
        EXPECT_EQ(raised.code, row.code);
        EXPECT_EQ(raised.cause, row.cause);
        EXPECT_EQ(raised.message, row.message);
    }
}

TEST_F(CrypVVolTest, TheLargestBlockSizeThePackerWritesLoads) {
    // kMaxCrVVolBlockSize is itself accepted. One more is refused in DamagedVolumesTable.
    std::string volume = GoldenVolume();
    PutLe(volume, Testing::kBlockSizeAt, kMaxCrVVolBlockSize, 4);
    CCrypVVol loaded(Put("largest.cv", volume), stringEx(), 0);
    CFakeRegistry info;
    loaded.QueryInfo(info, u"Summary"_wx);
    EXPECT_EQ(DwordValue(info.ObtainSubkey(u"Summary"_wx), u"BlockSize"), kMaxCrVVolBlockSize);
}

// An entry whose name no reader would use makes the volume damaged: the load refuses it whole,
// naming the entry on one line (escaped), so that no reader lists, extracts or switches to
// the rest as if it were all. Meta data are no entries, whatever their subkeys are called.
TEST_F(CrypVVolTest, EntryNamesNoReaderUsesAreRefused) {
    // Each case puts one bad name into an otherwise sound tree, either at the root or in a folder,
    // as a file (type 2) or a folder (type 1). The shown text is the name as the message escapes
    // it: each backslash doubled, and control or non-ASCII bytes as \x escapes.
    struct CASE {
        const char16_t* folder; // of the entry; u"" for the root
        std::string name;       // as the record holds it
        uint32_t type;
        std::u16string shown; // the name in the message
    };
    const CASE cases[] = {
        {u"", "../x", 2, u"../x"},
        {u"", "/abs", 2, u"/abs"},
        {u"", "C:\\x", 2, u"C:\\\\x"},
        {u"", "a/../../b", 2, u"a/../../b"},
        {u"", "..\\..\\y", 1, u"..\\\\..\\\\y"},
        {u"", "", 2, u""},
        {u"", "//meta", 2, u"//meta"},
        {u"", "//meta", 1, u"//meta"},
        {u"", "C:x", 2, u"C:x"},
        {u"", "..", 1, u".."},
        {u"", ".", 2, u"."},
        {u"", std::string("a\0b", 3), 2, u"a\\x00b"},
        {u"", "../two\nlines\x7F\xC2\x85", 2, u"../two\\x0Alines\\x7F\\x85"},
        {u"patch\\1.16.1", "../evil.txt", 2, u"../evil.txt"},
        {u"patch\\1.16.1", "a/b", 1, u"a/b"},
        {u"patch\\1.16.1\\maps", "\\etc", 2, u"\\\\etc"},
    };
    for (const CASE& c : cases) {
        // The case index from pointer subtraction labels a failing expectation.
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        CFakeRegistry tree;
        const wstringEx folder(c.folder);
        for (const char16_t* path : {u"patch", u"patch\\1.16.1", u"patch\\1.16.1\\maps"})
            tree.GainSubkey(wstringEx::FromLiteral(path)).WriteValue(u"type"_wx, uint32_t(1));
        CFakeRegistry good = tree.GainSubkey(u"patch\\1.16.1\\starcraft.exe"_wx);
        good.WriteValue(u"type"_wx, uint32_t(2));
        for (const char16_t* value : {u"off", u"size", u"rsize", u"lastM"})
            good.WriteValue(wstringEx::FromLiteral(value), uint64_t(0));
        // A "//meta" subkey under a file holds meta data. Its own "type" of 7 must not make the
        // load treat it as an entry.
        good.GainSubkey(u"//meta"_wx).WriteValue(u"type"_wx, uint32_t(7)); // meta data, untyped
        // The placeholder has the bad name's length, and at least one byte so that the empty name
        // still has a node to stand in for.
        const std::string placeholder(std::max<size_t>(c.name.size(), 1), 'Q');
        const wstringEx at = (folder.empty() ? wstringEx() : folder + u"\\") + W(placeholder);
        CFakeRegistry node = tree.GainSubkey(at);
        node.WriteValue(u"type"_wx, c.type);
        if (c.type == 2)
            for (const char16_t* value : {u"off", u"size", u"rsize", u"lastM"})
                node.WriteValue(wstringEx::FromLiteral(value), uint64_t(0));
        byteEx record;
        tree.Save(record);
        // The tree with the placeholder has to load and show the node, so the refusal below can
        // only come from the name.
        CCrypVVol sound(Put("sound.cv", PlainVolume(record)), stringEx(), 0);
        EXPECT_TRUE(c.type == 2 ? sound.IsFileExist(at) : sound.IsDirExist(at));

        // Swaps the placeholder's bytes for the bad name inside the saved record. The rest of the
        // record is left unchanged.
        const std::string renamed = Testing::RenamedSubkey(Text(record), placeholder, c.name);
        const wstringEx damaged = Put("names.cv", PlainVolume(Bytes(renamed)));
        RAISED r = Raised([&] { CCrypVVol volume(damaged, stringEx(), 0); });
        // A bad name is a format error (code 2, cause 0). The message names the folder, "/" for
        // the root, and the escaped name.
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.cause, 0);
        EXPECT_EQ(r.message, u"LoadCrVVol - entry name not allowed in a volume\n  folder = " +
                                 (folder.empty() ? u"/" : Text(folder)) + u"\n  name   = " +
                                 c.shown);
    }
}

// A file node of the values given (T_QWORD unless typed otherwise).
void FileNode(CFakeRegistry node, uint64_t off, uint64_t size, uint64_t rsize) {
    // Every value is written in its plain type: "type" as T_DWORD, the other four as T_QWORD.
    node.WriteValue(u"type"_wx, uint32_t(2));
    node.WriteValue(u"off"_wx, off);
    node.WriteValue(u"size"_wx, size);
    node.WriteValue(u"rsize"_wx, rsize);
    node.WriteValue(u"lastM"_wx, uint64_t(0));
}

// A volume holding an entry that a reader would pass over, misread or blame on something else
// is refused whole at load, naming the entry: nothing of it is listed, extracted or switched
// to. Each case is the sound tree of a release with one node made wrong; the sound tree loads.
TEST_F(CrypVVolTest, DamagedEntriesAreRefusedAtLoad) {
    // The block size is checked against rsize in the messages below. A compressed region of 12
    // bytes holds at most one 524288-byte block, and 24 bytes hold two.
    constexpr uint32_t kBlock = 524288; // the golden header's
    using EDIT = std::function<void(CFakeRegistry&)>;
    struct CASE {
        const char* what;
        bool compressed;
        EDIT edit;
        std::u16string message; // empty: the volume loads
    };
    // Returns a function that gains the node at path in a given tree, creating it if it is
    // missing.
    auto file = [](const char16_t* path) { return [=](CFakeRegistry& tree) -> CFakeRegistry {
        return tree.GainSubkey(wstringEx::FromLiteral(path));
    }; };
    const auto dll = file(u"patch\\1.16.1\\storm.dll");
    // Makes an edit that rewrites only storm.dll's "type" value.
    auto typed = [&](uint32_t type) {
        return [=](CFakeRegistry& tree) { dll(tree).WriteValue(u"type"_wx, type); };
    };
    const std::u16string kDll = u"\n  path = patch\\1.16.1\\storm.dll";
    const std::u16string kNeither = u"LoadCrVVol - entry neither a folder nor a file\n  type = ";
    const std::u16string kLarger = u"LoadCrVVol - file larger than its region holds\n";
    // An empty message marks a case that must load. Every other case must fail with code 2 and
    // exactly that message.
    const CASE cases[] = {
        {"sound, plain", false, nullptr, u""},
        {"sound, compressed", true, nullptr, u""},
        {"type 0", false, typed(0), kNeither + u"0" + kDll},
        {"type 3", false, typed(3), kNeither + u"3" + kDll},
        {"type 0xFFFFFFFF", false, typed(0xFFFFFFFF), kNeither + u"4294967295" + kDll},
        {"type as a T_QWORD", false,
         [&](CFakeRegistry& t) { dll(t).WriteValue(u"type"_wx, uint64_t(2)); },
         kNeither + u"qword" + kDll},
        {"no type", false,
         [&](CFakeRegistry& t) { file(u"patch\\1.16.1\\data")(t).WriteValue(u"x"_wx, uint32_t(1)); },
         kNeither + u"none\n  path = patch\\1.16.1\\data"},
        {"a folder of unknown type", false,
         [&](CFakeRegistry& t) { file(u"patch")(t).WriteValue(u"type"_wx, uint32_t(3)); },
         kNeither + u"3\n  path = patch"},
        {"size as a T_DWORD", false,
         [&](CFakeRegistry& t) { dll(t).WriteValue(u"size"_wx, uint32_t(4)); },
         u"LoadCrVVol - file value missing or not a T_QWORD\n  value = size\n  type  = dword" +
             kDll},
        {"off as text", false,
         [&](CFakeRegistry& t) { dll(t).WriteValue(u"off"_wx, u"0"_wx, false); },
         u"LoadCrVVol - file value missing or not a T_QWORD\n  value = off\n  type  = string" +
             kDll},
        {"no lastM", false,
         [&](CFakeRegistry& t) {
             CFakeRegistry node = file(u"patch\\1.16.1\\x.dat")(t);
             node.WriteValue(u"type"_wx, uint32_t(2));
             for (const char16_t* name : {u"off", u"size", u"rsize"})
                 node.WriteValue(wstringEx::FromLiteral(name), uint64_t(0));
         },
         u"LoadCrVVol - file value missing or not a T_QWORD\n  value = lastM\n  type  = none"
         u"\n  path = patch\\1.16.1\\x.dat"},
        {"eoff as a T_DWORD", false,
         [&](CFakeRegistry& t) { dll(t).WriteValue(u"eoff"_wx, uint32_t(0)); },
         u"LoadCrVVol - file value missing or not a T_QWORD\n  value = eoff\n  type  = dword" +
             kDll},
        {"plain size above the region", false, [&](CFakeRegistry& t) { FileNode(dll(t), 0, 5, 4); },
         kLarger + u"  size       = 5\n  off        = 0\n  rsize      = 4\n"
                   u"  block size = 524288" + kDll},
        {"1 TiB in one index entry", true,
         [&](CFakeRegistry& t) { FileNode(dll(t), 0, uint64_t(1) << 40, 12); },
         kLarger + u"  size       = 1099511627776\n  off        = 0\n  rsize      = 12\n"
                   u"  block size = 524288" + kDll},
        {"2^63 - 1", true,
         [&](CFakeRegistry& t) { FileNode(dll(t), 0, uint64_t(INT64_MAX), 12); },
         kLarger + u"  size       = 9223372036854775807\n  off        = 0\n  rsize      = 12\n"
                   u"  block size = 524288" + kDll},
        {"one block more than the index", true,
         [&](CFakeRegistry& t) { FileNode(dll(t), 0, kBlock + 1, 12); },
         kLarger + u"  size       = 524289\n  off        = 0\n  rsize      = 12\n"
                   u"  block size = 524288" + kDll},
        {"a whole block in one index entry", true,
         [&](CFakeRegistry& t) { FileNode(dll(t), 0, kBlock, 12); }, u""},
        {"two blocks in two entries", true,
         [&](CFakeRegistry& t) { FileNode(dll(t), 0, kBlock + 1, 24); }, u""},
        {"region past the end", false, [&](CFakeRegistry& t) { FileNode(dll(t), 100000, 4, 4); },
         u"LoadCrVVol - file region outside the volume file\n  size       = 4\n"
         u"  off        = 100000\n  rsize      = 4\n  block size = 524288" + kDll},
        {"region start that would overflow", false,
         [&](CFakeRegistry& t) { FileNode(dll(t), uint64_t(INT64_MAX), 0, 0); },
         u"LoadCrVVol - file region outside the volume file\n  size       = 0\n"
         u"  off        = 9223372036854775807\n  rsize      = 0\n  block size = 524288" + kDll},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // The sound tree has two 4-byte files at off 0. Their rsize is 16 when compressed and 4
        // when plain, over 64 bytes of data.
        CFakeRegistry tree = Tree({{u"patch", 1}, {u"patch\\1.16.1", 1}});
        FileNode(tree.GainSubkey(u"patch\\1.16.1\\starcraft.exe"_wx), 0, 4, c.compressed ? 16 : 4);
        FileNode(dll(tree), 0, 4, c.compressed ? 16 : 4);
        // A case with no edit checks that the sound tree loads, compressed or plain. Every other
        // case changes exactly one node.
        if (c.edit) c.edit(tree);
        byteEx record;
        tree.Save(record);
        const std::string data(64, 'd');
        // The compressed case stores the table as a zlib stream after the data. The plain case
        // stores it as it is.
        const wstringEx path =
            Put("entries.cv", c.compressed ? ZlibTableVolume(Text(record), 15, data)
                                           : PlainVolume(record, data));
        if (c.message.empty()) {
            CCrypVVol loaded(path, stringEx(), 0);
            EXPECT_TRUE(loaded.IsFileExist(u"patch/1.16.1/storm.dll"_wx));
            continue;
        }
        RAISED r = Raised([&] { CCrypVVol volume(path, stringEx(), 0); });
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.message, c.message);
    }
}

// A path no file system takes is damage, refused at the first name that makes it too long
// (in bytes of UTF-8, "/" between names); one of exactly the limit loads. The walk keeps no
// path per level, so a deep chain of long names costs what the table does.
TEST_F(CrypVVolTest, APathLongerThanAFileSystemTakesIsRefused) {
    // The limit is 4096 bytes of UTF-8, with a "/" between names. 1000 + 1 + 1000 + 1 + 1000 + 1 +
    // 1093 = 4096 loads, and 1094 gives 4097. With 511 two-byte letters the four folders take 4 ×
    // 1022 + 4 = 4092 bytes, so "xxxxxx" reaches 4098. With 340 three-byte letters it is 4 × 1020
    // + 4 + 14 = 4098. Four 1020-byte folders come to 4083, so the next folder, of 20 letters,
    // reaches 4104 and is refused before the file "f" is reached.
    struct CASE {
        const char* what;
        std::vector<std::u16string> names; // from the root down, the last a file
        bool loads;
        uint32_t bytes; // the path's, when refused
    };
    const std::u16string k1000(1000, u'a'), k1020(1020, u'b'), kWide(511, u'\u00e9');
    const std::u16string kCjk(340, u'\u4e2d');
    const CASE cases[] = {
        {"exactly the limit", {k1000, k1000, k1000, std::u16string(1093, u'c')}, true, 0},
        {"one byte more", {k1000, k1000, k1000, std::u16string(1094, u'c')}, false, 4097},
        {"two-byte letters", {kWide, kWide, kWide, kWide, u"xxxxxx"}, false, 4098},
        {"three-byte letters", {kCjk, kCjk, kCjk, kCjk, u"fourteen-chars"}, false, 4098},
        {"a folder too deep", {k1020, k1020, k1020, k1020, std::u16string(20, u'd'), u"f"}, false,
         4104},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeRegistry tree;
        wstringEx path;
        // Builds the chain from the root down. Each name but the last is a folder, and the last is
        // a zero-size file.
        for (size_t i = 0; i < c.names.size(); ++i) {
            if (!path.empty()) path.push_back(u'\\');
            path += W(c.names[i]);
            if (i + 1 < c.names.size())
                tree.GainSubkey(path).WriteValue(u"type"_wx, uint32_t(1));
            else
                FileNode(tree.GainSubkey(path), 0, 0, 0);
        }
        const wstringEx volume = Put("long.cv", PlainVolume(tree));
        if (c.loads) {
            CCrypVVol loaded(volume, stringEx(), 0);
            EXPECT_TRUE(loaded.IsFileExist(path));
            continue;
        }
        RAISED r = Raised([&] { CCrypVVol loaded(volume, stringEx(), 0); });
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(Head(r.message, 3),
                  u"LoadCrVVol - entry path longer than a file system takes\n  path bytes = " +
                      Text(wstringEx().AppendUInt(c.bytes)) + u"\n  path limit = 4096");
        // The message's path line must begin with the first name. Only eight characters are
        // compared, since the path itself is long.
        EXPECT_EQ(r.message.substr(r.message.find(u"  path = ") + 9, 8), c.names[0].substr(0, 8));
    }
}

// Two entries of one folder whose names differ only in case (or not at all) are one entry to
// every reader, and to the game folder under Wine: the load refuses both, naming them.
TEST_F(CrypVVolTest, EntriesWhoseNamesDifferOnlyInCaseAreRefused) {
    // The second entry's record name starts as a placeholder of the same length and is then
    // renamed, so the record holds two entries whose names match when case is ignored. first and
    // second are in the record's order.
    struct CASE {
        const char16_t* folder;
        std::string name; // given to a placeholder of its length
        std::u16string key;
        std::u16string first, second; // in the record's order
    };
    const CASE cases[] = {
        {u"patch\\1.16.1", "STARCRAFT.EXE", u"patch\\1.16.1", u"STARCRAFT.EXE", u"starcraft.exe"},
        {u"patch\\1.16.1", "starcraft.exe", u"patch\\1.16.1", u"starcraft.exe", u"starcraft.exe"},
        {u"", "PATCH", u"\\", u"patch", u"PATCH"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeRegistry tree = Tree({{u"patch", 1}, {u"patch\\1.16.1", 1}});
        FileNode(tree.GainSubkey(u"patch\\1.16.1\\starcraft.exe"_wx), 0, 0, 0);
        const wstringEx folder(c.folder);
        const std::string placeholder(c.name.size(), 'Q');
        FileNode(tree.GainSubkey((folder.empty() ? folder : folder + u"\\") + W(placeholder)), 0,
                 0, 0);
        byteEx record;
        tree.Save(record);
        const std::string renamed = Testing::RenamedSubkey(Text(record), placeholder, c.name);
        RAISED r = Raised(
            [&] { CCrypVVol volume(Put("case.cv", PlainVolume(Bytes(renamed))), stringEx(), 0); });
        // A duplicate fails in record parsing (code 4). The message names the folder's key and
        // both spellings.
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.message.substr(r.message.find(u"@ ")),
                  u"@ RegParseSubkeys - two subkeys of the same name\n  key   = " + c.key +
                      u"\n  name  = " + c.first + u"\n  other = " + c.second);
    }
}

// Every table is held to one bound, stored plain or compressed: the bound is checked before
// anything is read or reserved.
TEST_F(CrypVVolTest, APlainTableAboveTheBoundIsRefusedUnread) {
    // The table size is patched to one byte over the bound while no table bytes follow. The
    // refusal must therefore come before any read.
    std::string volume = PlainVolume(byteEx());
    PutLe(volume, Testing::kTableSizeAt, kMaxPlainTableSize + 1, 4);
    RAISED r = Raised([&] { CCrypVVol v(Put("big.cv", volume), stringEx(), 0); });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.message, u"LoadCrVVol - volume table too large\n  table size  = 16777217\n"
                         u"  table limit = 16777216");
    // at the bound, the table is read (and here found cut short)
    PutLe(volume, Testing::kTableSizeAt, kMaxPlainTableSize, 4);
    EXPECT_EQ(Raised([&] { CCrypVVol v(Put("big.cv", volume), stringEx(), 0); }).code, 5);
}

// --- enumeration ------------------------------------------------------------------------------

TEST_F(CrypVVolTest, ForeignCookieIsRefusedByItsClassName) {
    // The cookie is started by a different volume class. Its type is checked by class name before
    // it is used.
    auto volume = Golden();
    CMapVolume map;
    map.AddDir(u"x"_wx);
    CCookieHandle cookie;
    wstringEx name;
    ASSERT_TRUE(map.EnumDir(cookie, name));
    for (bool files : {false, true}) {
        RAISED raised =
            Raised([&] { files ? volume->EnumFile(cookie, name) : volume->EnumDir(cookie, name); });
        EXPECT_EQ(raised.code, 3);
        EXPECT_EQ(raised.cause, 0);
        // The message gives both the expected cookie class and the real class name.
        EXPECT_EQ(raised.message,
                  std::u16string(files ? u"CCrypVVol::EnumFile" : u"CCrypVVol::EnumDir") +
                      u" - wrong cookie type\n  expect = CCrypVVol::CCookie\n"
                      u"  real   = Dunmere::Testing::CMapVolume::CCookie");
    }
}

TEST_F(CrypVVolTest, EnumerationOutlivesCloseAndTheVolume) {
    auto volume = Golden();
    // The cookie keeps its own hold on the cursor. Enumeration goes on after Close and after the
    // volume that started it is destroyed.
    CCookieHandle cookie;
    wstringEx name;
    ASSERT_TRUE(volume->EnumDir(cookie, name));
    EXPECT_EQ(Text(name), u"info");
    volume->Close();
    EXPECT_FALSE(volume->IsLoaded());
    ASSERT_TRUE(volume->EnumDir(cookie, name));
    EXPECT_EQ(Text(name), u"lpk");
    volume.reset();
    CCrypVVol other(W(P("golden.cv")), stringEx(), 0);
    // Another volume given the same cookie carries on from where the cursor stands, and ends after
    // "patch".
    ASSERT_TRUE(other.EnumDir(cookie, name)); // the cursor goes on over its own table
    EXPECT_EQ(Text(name), u"patch");
    // At the end EnumDir returns false, empties the cookie and clears the name.
    EXPECT_FALSE(other.EnumDir(cookie, name));
    EXPECT_FALSE(cookie);
    EXPECT_THAT(Text(name), IsEmpty());
}

// Files opened one after another take over what the one before left (its host file, its
// decompressor, its buffers): each still reads its own region, also beside another open file,
// and nothing left by a file of the volume's previous load is used after a new load.
TEST_F(CrypVVolTest, FilesOpenedInTurnReadTheirOwnBytes) {
    // The host file holds the golden volume after 100 filler bytes, so it can be loaded at offset
    // 100 later in this test.
    const std::string prefix(100, 'x');
    wstringEx hosted = Put("hosted.bin", prefix + GoldenVolume());
    auto volume = Golden();
    CVVolHandle patch = volume->OpenDir(u"patch"_wx);
    auto read = [](TVVolume& from, const char16_t* path) {
        byteEx content;
        from.ReadFile(wstringEx::FromLiteral(path), content);
        return Text(content);
    };
    struct {
        const char16_t* path;
        const char* content;
    } inTurn[] = {
        {u"alpha.txt", "alpha\n"}, {u"lpk/empty.lpk", ""},
        {u"Zeta.txt", "zeta\n"},   {u"info/readme.txt", "Kovrane test volume\n"},
        {u"alpha.txt", "alpha\n"},
    };
    // Reading the files in turn, including a zero-size file and alpha.txt a second time, checks
    // that each new file does not read from what the one before it left.
    for (const auto& c : inTurn)
        EXPECT_EQ(read(*volume, c.path), c.content) << "case " << &c - inTurn;
    EXPECT_EQ(read(*patch, u"1.15.0/starcraft.exe"), "MZ release 1.15.0\n");

    // side by side, read in pieces that alternate
    CVFileHandle a = volume->OpenFile(u"patch/1.15.0/starcraft.exe"_wx);
    CVFileHandle b = patch->OpenFile(u"1.16.1/starcraft.exe"_wx);
    std::string fromA(18, '\0'), fromB(18, '\0');
    // Reads six bytes from each file in turn, three times, so each file's position and buffers
    // stay its own while the other file reads.
    for (uint32_t at = 0; at < 18; at += 6) {
        ASSERT_EQ(a->Read(fromA.data() + at, 6), 6u);
        ASSERT_EQ(b->Read(fromB.data() + at, 6), 6u);
    }
    EXPECT_EQ(fromA, "MZ release 1.15.0\n");
    EXPECT_EQ(fromB, "MZ release 1.16.1\n");
    // Releases both file handles before the volume is loaded again.
    a = CVFileHandle();
    b = CVFileHandle();

    // the same volume loaded from another file: the files left of the first load are not used
    volume->Load(hosted, 100);
    EXPECT_EQ(Text(volume->GetLocation()), U(P("hosted.bin")));
    EXPECT_EQ(read(*volume, u"alpha.txt"), "alpha\n");
    EXPECT_EQ(read(*volume, u"Zeta.txt"), "zeta\n");
    EXPECT_EQ(Text(volume->OpenFile(u"alpha.txt"_wx)->GetRealPath()), U(P("hosted.bin")));
    // and what was opened before the load keeps reading the first file
    EXPECT_EQ(read(*patch, u"1.16.1/starcraft.exe"), "MZ release 1.16.1\n");
    EXPECT_EQ(Text(patch->OpenFile(u"1.16.1/starcraft.exe"_wx)->GetRealPath()), U(P("golden.cv")));
}

TEST_F(CrypVVolTest, CloseAndSharedParts) {
    // The folder and the clone are taken before Close, so they must outlive it.
    auto volume = Golden();
    CVVolHandle patch = volume->OpenDir(u"patch"_wx);
    std::unique_ptr<TVVolume> clone(volume->Clone());
    volume->Close();
    EXPECT_FALSE(volume->IsLoaded());
    EXPECT_TRUE(volume->IsEmpty());
    EXPECT_THAT(Text(volume->GetLocation()), IsEmpty());
    EXPECT_EQ(volume->GetVolumeFileSize(), -1);
    // A closed volume answers existence queries with false. QueryInfo raises code 1 and
    // enumeration raises code 9.
    EXPECT_FALSE(volume->IsDirExist(u""_wx));
    EXPECT_FALSE(volume->IsFileExist(u"alpha.txt"_wx));
    EXPECT_FALSE(volume->HasMetaData(u""_wx));
    EXPECT_EQ(Raised([&] { volume->QueryInfo(CFakeRegistry(), u"Summary"_wx); }).code, 1);
    EXPECT_EQ(Raised([&] { Dirs(*volume); }).code, 9);

    // what was opened from it keeps its own shares
    EXPECT_THAT(Dirs(*patch), ElementsAre(u"1.15.0", u"1.16.1"));
    EXPECT_EQ(patch->OpenFile(u"1.15.0/starcraft.exe"_wx)->GetSize(), 18);
    EXPECT_EQ(Text(patch->GetLocation()), U(P("golden.cv")));
    EXPECT_THAT(Files(*clone), ElementsAre(u"alpha.txt", u"Zeta.txt"));

    // NewEmpty gives an unloaded volume of the same type id.
    std::unique_ptr<TVVolume> empty(clone->NewEmpty());
    EXPECT_FALSE(empty->IsLoaded());
    EXPECT_EQ(empty->GetTypeId(), 512);
    // Close does not prevent a later Load into the same object.
    volume->Load(W(P("golden.cv")), 0); // a closed volume loads again
    EXPECT_THAT(Dirs(*volume), ElementsAre(u"info", u"lpk", u"patch"));
}

// --- meta data --------------------------------------------------------------------------------

TEST_F(CrypVVolTest, MetaData) {
    // The root's meta data is found with "" and with "/", and lookups through meta data ignore
    // case too.
    auto volume = Golden();
    EXPECT_TRUE(volume->HasMetaData(u""_wx));
    EXPECT_TRUE(volume->HasMetaData(u"/"_wx));
    EXPECT_EQ(StringValue(volume->GetDirMetaData(u"/"_wx), u"Title"), u"Golden");
    EXPECT_TRUE(volume->HasMetaData(u"patch/1.16.1"_wx));
    EXPECT_EQ(StringValue(volume->GetDirMetaData(u"PATCH\\1.16.1"_wx), u"Version"), u"1.16.1");
    EXPECT_FALSE(volume->HasMetaData(u"info"_wx));
    EXPECT_FALSE(volume->HasMetaData(u"missing"_wx));
    // A folder or file with no meta data gives a tree with no values and no subkeys, not an error.
    CFakeRegistry none = volume->GetDirMetaData(u"info"_wx);
    EXPECT_EQ(none.GetValueCount() + none.GetSubkeyCount(), 0u);
    CFakeRegistry noFileMeta = volume->GetFileMetaData(u"alpha.txt"_wx);
    EXPECT_EQ(noFileMeta.GetValueCount() + noFileMeta.GetSubkeyCount(), 0u);
    EXPECT_FALSE(volume->HasMetaData(u"alpha.txt"_wx));

    const char* kRelease = "MZ release 1.16.1\n";
    byteEx md5, stored;
    // The stored MD5 must be the digest of the file's content, computed here from the same bytes.
    CHashAlgm(kHashMd5).Calculate(md5, Bytes(kRelease));
    EXPECT_TRUE(volume->HasMetaData(u"patch/1.16.1/starcraft.exe"_wx));
    CFakeRegistry meta = volume->GetFileMetaData(u"patch/1.16.1/starcraft.exe"_wx);
    meta.ReadValue(u"MD5"_wx, stored);
    EXPECT_EQ(Text(stored), Text(md5));

    // the tree handed out is the table's own node
    meta.WriteValue(u"Seen"_wx, uint32_t(1));
    EXPECT_EQ(DwordValue(volume->GetFileMetaData(u"\\patch\\1.16.1\\starcraft.exe"_wx), u"Seen"),
              1u);
}

} // namespace
} // namespace Dunmere::Crypto
