#include "volume/crypvfile.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/cipher.h"
#include "volume/crypto/compress.h"
#include "volume/sysvfile.h"
#include "volume/tests/map_volume.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Dunmere::Crypto {
namespace {

namespace fs = std::filesystem;
using Testing::MAP_FILE;
using Testing::Text;
using Testing::U;
using Testing::W;

template <class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    return Testing::Raised<crvfileExp>(std::forward<F>(f));
}

constexpr uint32_t kB = 4096; // the block size of most fixtures
const CTimeStamp kTime(1234567890123456);

// --- regions, made with the libraries' own compressors ----------------------------------------

enum class Method { None, Zlib, Lz4 };

const char* Name(Method m) {
    return m == Method::None ? "none" : m == Method::Zlib ? "zlib" : "lz4";
}

// Text runs with a random byte now and then: compressible, and no block like another.
std::string Sample(size_t n, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string s;
    while (s.size() < n) {
        s += "entry " + std::to_string(random() % 100000) + ";";
        s += char(random());
    }
    s.resize(n);
    return s;
}

void PutLe(std::string& s, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + i] = char(uint8_t(v >> (8 * i)));
}
uint64_t GetLe(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + i]);
    return v;
}

// One zlib stream as the volumes store a block: level 9 (78 DA), ending at a sync flush point
// (00 00 FF FF), without the final block and the Adler-32; the packer's 32 KiB window unless
// another is asked for.
std::string ZlibBlock(const std::string& plain, int windowBits = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(plain.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// An LZ4 block and its plain size (u32 little-endian).
std::string Lz4Block(const std::string& plain) {
    std::string out(size_t(LZ4_compressBound(int(plain.size()))) + 4, '\0');
    int n = LZ4_compress_default(plain.data(), out.data(), int(plain.size()), int(out.size()));
    out.resize(size_t(n) + 4);
    PutLe(out, size_t(n), plain.size(), 4);
    return out;
}

std::string Compress(Method m, const std::string& plain) {
    if (m == Method::None) return plain;
    return m == Method::Zlib ? ZlibBlock(plain) : Lz4Block(plain);
}

// The plain bytes cut into blocks of b, each compressed on its own (or left as they are).
std::vector<std::string> StoredBlocks(Method m, const std::string& plain, uint32_t b = kB) {
    std::vector<std::string> blocks;
    for (size_t at = 0; at < plain.size(); at += b)
        blocks.push_back(Compress(m, plain.substr(at, b)));
    return blocks;
}

// The block index, then the blocks back to back.
std::string IndexedRegion(const std::vector<std::string>& blocks) {
    std::string index(blocks.size() * 12, '\0'), data;
    for (size_t i = 0; i < blocks.size(); ++i) {
        PutLe(index, 12 * i, data.size(), 8);
        PutLe(index, 12 * i + 8, blocks[i].size(), 4);
        data += blocks[i];
    }
    return index + data;
}

std::string Region(Method m, const std::string& plain, uint32_t b = kB) {
    return m == Method::None ? plain : IndexedRegion(StoredBlocks(m, plain, b));
}

std::unique_ptr<CCompAlgm> Decompressor(Method m) {
    if (m == Method::None) return nullptr;
    return std::make_unique<CCompAlgm>(m == Method::Zlib ? kCompZlib : kCompLz4);
}

// Host bytes around the region, so that reading outside it shows.
const std::string kHead = "HOST-HEAD:0123456789";
const std::string kTail(3 * kB, 'T');

// --- reading helpers --------------------------------------------------------------------------

// The file read from its position to the end in reads of piece bytes, each checked to give
// what is asked while the file has it.
std::string ReadPieces(TVFile& file, uint32_t piece) {
    std::string out, buffer(piece, '\0');
    for (;;) {
        int64_t left = file.GetSize() - file.Tell();
        uint32_t got = file.Read(buffer.data(), piece);
        EXPECT_EQ(got, uint32_t(std::clamp<int64_t>(left, 0, piece)));
        if (got == 0) return out;
        out.append(buffer.data(), got);
    }
}

std::string ReadAt(TVFile& file, int64_t pos, uint32_t n) {
    file.SeekBegin(pos);
    std::string buffer(n, '\0');
    buffer.resize(file.Read(buffer.data(), n));
    return buffer;
}

// --- fixtures ---------------------------------------------------------------------------------

class CrypVFileTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("crypvfile"); }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path Host() const { return _dir / "host.exe"; }

    // The region written into a host file between kHead and kTail, read through a CSysVFile.
    std::unique_ptr<CCrypVFile> Open(Method m, const std::string& region, int64_t size,
                                     uint32_t b = kB, int64_t storedSize = -1) {
        Testing::WriteFile(Host(), kHead + region + kTail);
        CVFileHandle host(new CSysVFile(W(Host()), u""_wx));
        return std::make_unique<CCrypVFile>(u"Dir\\file.bin"_wx, int64_t(kHead.size()), size,
                                            storedSize < 0 ? int64_t(region.size()) : storedSize, 0,
                                            kTime, host, b, Decompressor(m));
    }
    std::unique_ptr<CCrypVFile> Open(Method m, const std::string& plain) {
        return Open(m, Region(m, plain), int64_t(plain.size()));
    }

    fs::path _dir;
};

// The region as the content of a file of the memory volume, whose faults the tests set.
std::unique_ptr<CCrypVFile> OpenMap(const std::shared_ptr<MAP_FILE>& host, Method m, int64_t size,
                                    int64_t storedSize, uint32_t b = kB) {
    CVFileHandle file(new Testing::CMapVFile(host, u"host"_wx));
    return std::make_unique<CCrypVFile>(u"f"_wx, 0, size, storedSize, 0, kTime, file, b,
                                        Decompressor(m));
}

std::shared_ptr<MAP_FILE> MapHost(const std::string& region) {
    auto host = std::make_shared<MAP_FILE>();
    host->content = region;
    return host;
}

class CrypVFileMethodTest : public CrypVFileTest, public ::testing::WithParamInterface<Method> {};

INSTANTIATE_TEST_SUITE_P(Methods, CrypVFileMethodTest,
                         ::testing::Values(Method::None, Method::Zlib, Method::Lz4),
                         [](const auto& info) { return std::string(Name(info.param)); });

// --- reading ----------------------------------------------------------------------------------

// Every piece size gives the plain bytes, for a file with a short last block and one of whole
// blocks only.
TEST_P(CrypVFileMethodTest, ReadsInAnyPieceSize) {
    for (size_t size : {size_t(3 * kB + 123), size_t(3 * kB)}) {
        const std::string plain = Sample(size);
        std::unique_ptr<CCrypVFile> file = Open(GetParam(), plain);
        for (uint32_t piece : {1u, 7u, kB - 1, kB, kB + 1, 3 * kB, uint32_t(size), 1u << 20}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", piece " + std::to_string(piece));
            file->SeekBegin(0);
            EXPECT_EQ(ReadPieces(*file, piece), plain);
            EXPECT_TRUE(file->IsEOF());
            EXPECT_EQ(file->Tell(), int64_t(size));
        }
        // a read from inside the last block asking for more gives exactly what remains
        EXPECT_EQ(ReadAt(*file, int64_t(size) - 5, 100), plain.substr(size - 5));
    }
}

TEST_P(CrypVFileMethodTest, Seeks) {
    const std::string plain = Sample(3 * kB + 123);
    const int64_t size = int64_t(plain.size());
    std::unique_ptr<CCrypVFile> file = Open(GetParam(), plain);

    struct SEEK_CASE {
        const char* what;
        int64_t from; // the position before the seek
        int kind;     // 0 SeekBegin, 1 SeekCurrent, 2 SeekEnd
        int64_t offset;
        int64_t tell; // the position after it
    };
    const SEEK_CASE cases[] = {
        {"begin, inside block 2", 0, 0, 2 * kB + 17, 2 * kB + 17},
        {"begin, on a block boundary", 10, 0, kB, kB},
        {"current, forwards across blocks", 100, 1, 2 * kB, 2 * kB + 100},
        {"current, backwards", 3 * kB, 1, -int64_t(kB) - 1, 2 * kB - 1},
        {"current, by 0", 5000, 1, 0, 5000},
        {"end, 0", 0, 2, 0, size},
        {"end, back into the last block", 0, 2, -10, size - 10},
        {"end, back into block 0", 0, 2, -size, 0},
        {"begin, past the end", 0, 0, size + 3 * kB + 7, size + 3 * kB + 7},
        {"end, past the end", 0, 2, 5, size + 5},
    };
    for (const SEEK_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        file->SeekBegin(c.from);
        if (c.kind == 0) file->SeekBegin(c.offset);
        if (c.kind == 1) file->SeekCurrent(c.offset);
        if (c.kind == 2) file->SeekEnd(c.offset);
        EXPECT_EQ(file->Tell(), c.tell);
        EXPECT_EQ(file->IsEOF(), c.tell >= size);
        std::string expected = c.tell < size ? plain.substr(size_t(c.tell), 20) : "";
        char buffer[20];
        EXPECT_EQ(std::string(buffer, file->Read(buffer, 20)), expected);
    }

    // a position no block number or sum can reach is kept, and reads nothing
    const int64_t far = (int64_t(1) << 32) * kB + 5;
    file->SeekBegin(far);
    EXPECT_EQ(file->Tell(), far);
    char c = 0;
    EXPECT_EQ(file->Read(&c, 1), 0u);
    file->SeekCurrent(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(file->Tell(), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(file->IsEOF());
}

TEST_P(CrypVFileMethodTest, NegativeSeeksAreRefusedAndChangeNothing) {
    const std::string plain = Sample(2 * kB + 50);
    std::unique_ptr<CCrypVFile> file = Open(GetParam(), plain);
    file->SeekBegin(kB + 3);
    auto [code, message] = Raised([&] { file->SeekBegin(-1); });
    EXPECT_EQ(code, 13);
    EXPECT_EQ(message, u"CCrypVFile::SeekBegin - seek over the file start\n"
                       u"  seek offset = -1");
    EXPECT_EQ(Raised([&] { file->SeekCurrent(-int64_t(kB) - 4); }).second,
              u"CCrypVFile::SeekBegin - seek over the file start\n  seek offset = -1");
    EXPECT_EQ(Raised([&] { file->SeekEnd(std::numeric_limits<int64_t>::min()); }).first, 13);
    EXPECT_EQ(file->Tell(), kB + 3);
    EXPECT_EQ(ReadPieces(*file, 1000), plain.substr(kB + 3));
}

// An empty file has no blocks: nothing is read from the host, which here fails every read.
TEST_P(CrypVFileMethodTest, EmptyFile) {
    std::shared_ptr<MAP_FILE> host = MapHost("");
    host->failAfter = 0;
    std::unique_ptr<CCrypVFile> file = OpenMap(host, GetParam(), 0, 0);
    EXPECT_TRUE(file->IsEOF());
    char c = 0;
    EXPECT_EQ(file->Read(&c, 1), 0u);
    file->SeekEnd(0);
    EXPECT_EQ(file->Tell(), 0);
    std::unique_ptr<CCrypVFile> clone(file->Clone());
    EXPECT_EQ(clone->Read(&c, 1), 0u);
}

// The block in hand serves seeks inside it, and a seek to the end of a file of whole blocks
// loads nothing: the host fails every read once the file is open.
TEST_P(CrypVFileMethodTest, SeeksInTheLoadedBlockOrAtTheEndReadNothing) {
    const std::string plain = Sample(2 * kB);
    std::shared_ptr<MAP_FILE> host = MapHost(Region(GetParam(), plain));
    std::unique_ptr<CCrypVFile> file =
        OpenMap(host, GetParam(), int64_t(plain.size()), int64_t(host->content.size()));
    host->failAfter = 0;
    EXPECT_EQ(ReadAt(*file, 100, 50), plain.substr(100, 50));
    file->SeekEnd(0);
    EXPECT_EQ(file->Tell(), 2 * kB);
    char c = 0;
    EXPECT_EQ(file->Read(&c, 1), 0u);
    EXPECT_TRUE(file->IsEOF());
    EXPECT_EQ(Raised([&] { file->SeekBegin(kB); }).first, 7); // block 1 must be read
}

// --- clones -----------------------------------------------------------------------------------

TEST_P(CrypVFileMethodTest, AClonesPositionIsItsOwn) {
    const std::string plain = Sample(3 * kB + 7);
    std::unique_ptr<CCrypVFile> file = Open(GetParam(), plain);
    file->SeekBegin(2 * kB + 1);
    std::unique_ptr<CCrypVFile> clone(file->Clone());
    EXPECT_EQ(clone->Tell(), 0);
    EXPECT_EQ(ReadAt(*clone, kB - 2, 4), plain.substr(kB - 2, 4));
    EXPECT_EQ(file->Tell(), 2 * kB + 1);
    EXPECT_EQ(ReadPieces(*file, 333), plain.substr(2 * kB + 1));
    EXPECT_EQ(clone->Tell(), kB + 2);
    clone->SeekBegin(0);
    EXPECT_EQ(ReadPieces(*clone, kB), plain);
    EXPECT_EQ(Text(clone->GetPath()), u"Dir\\file.bin");
    EXPECT_EQ(clone->GetRealSize(), file->GetRealSize());
}

// The clone takes the index it was given: damage to the index bytes after the file was opened
// does not reach it.
TEST(CrypVFileIndex, AClonesIndexIsShared) {
    const std::string plain = Sample(3 * kB);
    std::shared_ptr<MAP_FILE> host = MapHost(Region(Method::Zlib, plain));
    std::unique_ptr<CCrypVFile> file =
        OpenMap(host, Method::Zlib, int64_t(plain.size()), int64_t(host->content.size()));
    host->content.replace(0, 36, 36, '\xFF');
    std::unique_ptr<CCrypVFile> clone(file->Clone());
    EXPECT_EQ(ReadPieces(*clone, 1000), plain);
}

TEST_F(CrypVFileTest, ClonesReadAtTheSameTime) {
    const std::string plain = Sample(40 * kB + 99);
    std::unique_ptr<CCrypVFile> file = Open(Method::Zlib, plain);
    std::unique_ptr<CCrypVFile> a(file->Clone()), b(file->Clone());
    std::string readA, readB;
    std::thread first([&] {
        for (int i = 0; i < 5; ++i, a->SeekBegin(0))
            readA = ReadPieces(*a, 1000);
    });
    std::thread second([&] {
        for (int i = 0; i < 5; ++i, b->SeekBegin(0))
            readB = ReadPieces(*b, kB + 1);
    });
    first.join();
    second.join();
    EXPECT_EQ(readA, plain);
    EXPECT_EQ(readB, plain);
}

// --- the stored size of blocks ----------------------------------------------------------------

// The last block of an uncompressed region ends with the region: the host, whose bytes past
// the region cannot be read, is never asked for them.
TEST(CrypVFileBlocks, TheLastUncompressedBlockEndsWithTheRegion) {
    const std::string plain = Sample(kB + 10);
    for (size_t size : {plain.size(), size_t(10)}) {
        SCOPED_TRACE(size);
        std::shared_ptr<MAP_FILE> host = MapHost(plain.substr(0, size) + kTail);
        host->failAfter = uint32_t(size);
        std::unique_ptr<CCrypVFile> file =
            OpenMap(host, Method::None, int64_t(size), int64_t(size));
        EXPECT_EQ(ReadPieces(*file, 1000), plain.substr(0, size));
    }
}

// Every block but the last decodes to exactly one block size, the last to the rest: a block of
// another size is damaged, and nothing of it is handed out.
TEST(CrypVFileBlocks, ABlockOfTheWrongSizeIsRefused) {
    const std::string plain = Sample(3 * kB + 100);
    struct SIZE_CASE {
        size_t block;
        std::string content; // what that block decodes to
        uint32_t expected;
    };
    const SIZE_CASE cases[] = {
        {1, plain.substr(kB, kB - 10), kB},
        {1, plain.substr(kB, kB) + "12345", kB},
        {3, plain.substr(3 * kB, 99), 100},
        {3, plain.substr(3 * kB) + "x", 100},
        {0, "", kB},
    };
    for (Method m : {Method::Zlib, Method::Lz4}) {
        for (const SIZE_CASE& c : cases) {
            SCOPED_TRACE(std::string(Name(m)) + ", block " + std::to_string(c.block) + ", " +
                         std::to_string(c.content.size()) + " bytes");
            std::vector<std::string> blocks = StoredBlocks(m, plain);
            blocks[c.block] = Compress(m, c.content);
            std::shared_ptr<MAP_FILE> host = MapHost(IndexedRegion(blocks));
            // a block too long is stopped by its decompression as soon as it passes its size
            std::u16string cause =
                c.content.size() < c.expected
                    ? u"CCrypVFile::_LoadBlock - the block decodes to " +
                          Text(wstringEx().AppendUInt(uint32_t(c.content.size()))) +
                          u" bytes instead of " + Text(wstringEx().AppendUInt(c.expected))
                : m == Method::Zlib ? u"CCompAlgm::IterExtract - extraction error\n  error msg = "
                                      u"Inflator: output beyond the plain size of the unit"
                                    : u"CCompAlgm::IterExtract - failed extract data using lz4";
            std::u16string message = u"CCrypVFile::_LoadBlock - error extract data\n  block = " +
                                     Text(wstringEx().AppendUInt(uint32_t(c.block))) + u"\n@ " +
                                     cause;
            int64_t stored = int64_t(host->content.size());
            if (c.block == 0) {
                EXPECT_EQ(Raised([&] { OpenMap(host, m, int64_t(plain.size()), stored); }),
                          std::make_pair(1002, message));
                continue;
            }
            std::unique_ptr<CCrypVFile> file = OpenMap(host, m, int64_t(plain.size()), stored);
            file->SeekBegin(int64_t(c.block) * kB - 3);
            std::string buffer(10, '\0');
            EXPECT_EQ(Raised([&] { file->Read(buffer.data(), 10); }),
                      std::make_pair(1002, message));
            // the bytes before the block came, and the position stands after them
            EXPECT_EQ(buffer.substr(0, 3), plain.substr(c.block * kB - 3, 3));
            EXPECT_EQ(file->Tell(), int64_t(c.block) * kB);
            EXPECT_EQ(ReadAt(*file, 5, 10), plain.substr(5, 10));
        }
    }
}

TEST(CrypVFileBlocks, DamagedDataRaisesTheBlocksNumber) {
    const std::string plain = Sample(4 * kB);
    for (Method m : {Method::Zlib, Method::Lz4}) {
        SCOPED_TRACE(Name(m));
        std::vector<std::string> blocks = StoredBlocks(m, plain);
        blocks[2] = m == Method::Zlib ? std::string("\x78\xDA\xFF\xFF\xFF\xFF", 6)
                                      : std::string("\xF0\x00\x00\x10\x00\x00", 6);
        std::shared_ptr<MAP_FILE> host = MapHost(IndexedRegion(blocks));
        std::unique_ptr<CCrypVFile> file =
            OpenMap(host, m, int64_t(plain.size()), int64_t(host->content.size()));
        EXPECT_EQ(ReadAt(*file, kB + 5, 100), plain.substr(kB + 5, 100));
        auto [code, message] = Raised([&] { file->SeekBegin(2 * kB + 1); });
        EXPECT_EQ(code, 1002);
        const std::u16string expected =
            u"CCrypVFile::_LoadBlock - error extract data\n  block = 2\n@ " +
            std::u16string(m == Method::Lz4
                               ? u"CCompAlgm::IterExtract - failed extract data using lz4"
                               : u"CCompAlgm::IterExtract - extraction error\n  error msg = ");
        // the library's own text ends the zlib message
        EXPECT_EQ(message.substr(0, expected.size()), expected);
        // the position is where the caller put it; another read tries the block again
        EXPECT_EQ(file->Tell(), 2 * kB + 1);
        char c = 0;
        EXPECT_EQ(Raised([&] { file->Read(&c, 1); }).first, 1002);
        // the block that was in hand before comes back from the volume
        EXPECT_EQ(ReadAt(*file, kB + 5, 100), plain.substr(kB + 5, 100));
        EXPECT_EQ(ReadAt(*file, 3 * kB, kB), plain.substr(3 * kB));
    }
}

// A block whose zlib header declares a smaller window than the packer's is refused before it
// is decoded, as a damaged block, whichever window it declares; the file's other blocks read.
TEST(CrypVFileBlocks, ABlockDeclaringASmallerWindowIsRefused) {
    const std::string plain = Sample(3 * kB);
    for (int bits : {9, 12, 14}) {
        SCOPED_TRACE(bits);
        std::vector<std::string> blocks = StoredBlocks(Method::Zlib, plain);
        blocks[1] = ZlibBlock(plain.substr(kB, kB), bits);
        std::shared_ptr<MAP_FILE> host = MapHost(IndexedRegion(blocks));
        std::unique_ptr<CCrypVFile> file =
            OpenMap(host, Method::Zlib, int64_t(plain.size()), int64_t(host->content.size()));
        EXPECT_EQ(ReadAt(*file, 5, 100), plain.substr(5, 100));
        EXPECT_EQ(Raised([&] { file->SeekBegin(kB + 1); }),
                  std::pair(1002, std::u16string(
                                      u"CCrypVFile::_LoadBlock - error extract data\n  block = 1\n"
                                      u"@ CCompAlgm::IterExtract - extraction error\n"
                                      u"  error msg = ZlibDecompressor: header decoding error")));
        EXPECT_EQ(ReadAt(*file, 2 * kB, kB), plain.substr(2 * kB));
    }
}

// --- enciphered blocks ------------------------------------------------------------------------

const byteEx kPassPhrase = Testing::Bytes("pass phrase");

std::unique_ptr<CSymmetricCipher> Cipher(uint32_t cipherId, uint32_t modeId, uint32_t flags,
                                         const byteEx& passPhrase = kPassPhrase) {
    return std::make_unique<CSymmetricCipher>(cipherId, passPhrase, flags, modeId);
}

// Each stored block enciphered: at key-stream position eoff + its stored offset for a
// random-access cipher, else as a message of its own.
std::vector<std::string> Enciphered(const std::vector<std::string>& blocks, uint32_t cipherId,
                                    uint32_t modeId, uint64_t eoff) {
    auto cipher = Cipher(cipherId, modeId, kCipherEncryptor);
    std::vector<std::string> out;
    uint64_t offset = 0;
    for (const std::string& block : blocks) {
        byteEx stored;
        if (cipher->IsRandomAccess())
            cipher->EncryptAt(eoff + offset, stored, block.data(), uint32_t(block.size()));
        else
            cipher->Encrypt(stored, block.data(), uint32_t(block.size()));
        out.push_back(Text(stored));
        offset += stored.size();
    }
    return out;
}

std::string Joined(const std::vector<std::string>& blocks) {
    std::string all;
    for (const std::string& b : blocks)
        all += b;
    return all;
}

std::unique_ptr<CCrypVFile> OpenEnciphered(const std::shared_ptr<MAP_FILE>& host, Method m,
                                           int64_t size, int64_t eoff,
                                           std::unique_ptr<CSymmetricCipher> decipherer) {
    CVFileHandle file(new Testing::CMapVFile(host, u"host"_wx));
    return std::make_unique<CCrypVFile>(u"f"_wx, 0, size, int64_t(host->content.size()), eoff,
                                        kTime, file, kB, Decompressor(m), std::move(decipherer));
}

// Random-access ciphers seek to the block's position in the region's key stream, which starts
// at the cipher offset; a seek into the middle of a later block reads what was enciphered there.
TEST(CrypVFileCipher, RandomAccessCiphersSeekIntoLaterBlocks) {
    const std::string plain = Sample(4 * kB + 100);
    const uint32_t ciphers[][2] = {
        {MakeCipherId(kCipherAes, 128), kModeCtr},
        {MakeCipherId(kCipherSalsa20, 256), kNoAlgorithm},
        {MakeCipherId(kCipherXSalsa20, 256), kNoAlgorithm},
        {MakeCipherId(kCipherSealLe, 160), kNoAlgorithm},
    };
    for (const auto& c : ciphers)
        for (Method m : {Method::None, Method::Zlib}) {
            const uint32_t cipher = c[0], mode = c[1];
            SCOPED_TRACE(std::to_string(cipher) + " " + Name(m));
            std::vector<std::string> blocks =
                Enciphered(StoredBlocks(m, plain), cipher, mode, 5000);
            std::shared_ptr<MAP_FILE> host =
                MapHost(m == Method::None ? Joined(blocks) : IndexedRegion(blocks));
            auto file = OpenEnciphered(host, m, int64_t(plain.size()), 5000,
                                       Cipher(cipher, mode, kCipherDecryptor));
            EXPECT_EQ(ReadAt(*file, 3 * kB + 777, 500), plain.substr(3 * kB + 777, 500));
            EXPECT_EQ(ReadAt(*file, kB + 1, 10), plain.substr(kB + 1, 10));
            EXPECT_EQ(ReadAt(*file, 4 * kB + 99, 10), plain.substr(4 * kB + 99));
            std::unique_ptr<CCrypVFile> clone(file->Clone());
            EXPECT_EQ(ReadPieces(*clone, 1000), plain);
            // another cipher offset is another key stream
            auto shifted = [&] {
                return OpenEnciphered(host, m, int64_t(plain.size()), 5001,
                                      Cipher(cipher, mode, kCipherDecryptor));
            };
            if (m == Method::None)
                EXPECT_NE(ReadAt(*shifted(), 2 * kB, 100), plain.substr(2 * kB, 100));
            else
                EXPECT_EQ(Raised([&] { shifted(); }).first, 1002);
        }
}

// A block whose padding is wrong (deciphered with another key) fails as the file's
// cryptographic error naming the block; the blocks before it still read.
TEST(CrypVFileCipher, BadPaddingIsTheBlocksCryptographicError) {
    const std::string plain = Sample(3 * kB);
    const uint32_t aes = MakeCipherId(kCipherAes, 128);
    std::vector<std::string> blocks =
        Enciphered(StoredBlocks(Method::Zlib, plain), aes, kModeCbc, 0);
    std::vector<std::string> other =
        Enciphered(StoredBlocks(Method::Zlib, plain), aes, kModeEcb, 0);
    blocks[1] = other[1]; // enciphered in another mode, so its padding is noise
    std::shared_ptr<MAP_FILE> host = MapHost(IndexedRegion(blocks));
    auto file = OpenEnciphered(host, Method::Zlib, int64_t(plain.size()), 0,
                               Cipher(aes, kModeCbc, kCipherDecryptor));
    EXPECT_EQ(ReadAt(*file, 10, 100), plain.substr(10, 100));
    auto [code, message] = Raised([&] { file->SeekBegin(kB + 3); });
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(message, u"CCrypVFile::_LoadBlock - cryptographic error\n  block = 1\n"
                       u"@ CSymmetricCipher::IterDecrypt - decryption error\n"
                       u"  error msg = StreamTransformationFilter: invalid PKCS #7 block padding "
                       u"found");
    EXPECT_EQ(ReadAt(*file, 2 * kB, kB), plain.substr(2 * kB));
    CFakeRegistry info;
    file->QueryInfo(info, u"summary"_wx);
    wstringEx name;
    info.ObtainSubkey(u"Summary"_wx).ReadValue(u"CipherMode"_wx, name, false);
    EXPECT_EQ(Text(name), u"CBC");
}

// What ciphertext stealing cannot encipher the packer never writes. Made elsewhere, a stored
// block of less than a cipher block deciphers without complaint: no digest guards a block, so
// the reader cannot tell such bytes from the file's.
TEST(CrypVFileCipher, CiphertextStealingOnLessThanOneBlock) {
    const uint32_t aes = MakeCipherId(kCipherAes, 128);
    std::shared_ptr<MAP_FILE> host = MapHost(std::string(15, 'x'));
    auto file =
        OpenEnciphered(host, Method::None, 15, 0, Cipher(aes, kModeCbcCts, kCipherDecryptor));
    EXPECT_EQ(ReadPieces(*file, 100).size(), 15u);
}

// --- the region and its index -----------------------------------------------------------------

TEST(CrypVFileIndex, RegionsThatCannotHoldTheFileAreRefused) {
    const std::string plain = Sample(2 * kB + 1);
    const std::string zlib = Region(Method::Zlib, plain);
    const int64_t size = int64_t(plain.size());
    struct REGION_CASE {
        const char* what;
        Method m;
        std::string host;
        int64_t regionStart, size, storedSize;
        uint32_t blockSize;
    };
    const REGION_CASE cases[] = {
        {"block size 0", Method::Zlib, zlib, 0, size, int64_t(zlib.size()), 0},
        {"block size 0, uncompressed", Method::None, plain, 0, size, size, 0},
        {"negative size", Method::Zlib, zlib, 0, -1, int64_t(zlib.size()), kB},
        {"negative stored size", Method::None, plain, 0, size, -1, kB},
        {"negative region start", Method::None, plain, -1, size, size, kB},
        {"region past the host's end", Method::Zlib, zlib, 1, size, int64_t(zlib.size()), kB},
        {"region start past the host's end", Method::None, plain, size + 1, 0, 0, kB},
        {"index larger than the region", Method::Zlib, zlib, 0, size, 35, kB},
        {"absurd size", Method::Zlib, zlib, 0, int64_t(1) << 62, int64_t(zlib.size()), 1},
        {"uncompressed region of another size", Method::None, plain, 0, size, size - 1, kB},
    };
    for (const REGION_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<MAP_FILE> host = MapHost(c.host);
        CVFileHandle file(new Testing::CMapVFile(host, u"host"_wx));
        EXPECT_EQ(Raised([&] {
                      CCrypVFile(u"f"_wx, c.regionStart, c.size, c.storedSize, 0, kTime, file,
                                 c.blockSize, Decompressor(c.m));
                  }).first,
                  1003);
    }
    std::shared_ptr<MAP_FILE> host = MapHost(zlib);
    EXPECT_EQ(Raised([&] { OpenMap(host, Method::Zlib, size, 35); }).second,
              u"CCrypVFile::CCrypVFile - invalid file region\n"
              u"  region start = 0\n"
              u"  size         = 8193\n"
              u"  stored size  = 35\n"
              u"  block size   = 4096");
}

// An entry whose block would lie outside the stored blocks is refused before anything is read
// for it; the other blocks still read.
TEST(CrypVFileIndex, EntriesOutsideTheRegionAreRefused) {
    const std::string plain = Sample(3 * kB);
    const std::string good = Region(Method::Zlib, plain);
    const uint64_t data = good.size() - 36;
    const uint64_t offset1 = GetLe(good, 12, 8);
    struct ENTRY_CASE {
        uint64_t offset;
        uint32_t length;
    };
    const ENTRY_CASE cases[] = {
        {data + 1, 0},
        {offset1, uint32_t(data - offset1 + 1)},
        {std::numeric_limits<uint64_t>::max(), 2},
        {uint64_t(1) << 63, 10},
    };
    for (const ENTRY_CASE& c : cases) {
        SCOPED_TRACE(c.offset);
        std::shared_ptr<MAP_FILE> host = MapHost(good);
        PutLe(host->content, 12, c.offset, 8);
        PutLe(host->content, 20, c.length, 4);
        std::unique_ptr<CCrypVFile> file =
            OpenMap(host, Method::Zlib, int64_t(plain.size()), int64_t(good.size()));
        auto [code, message] = Raised([&] { file->SeekBegin(kB); });
        EXPECT_EQ(code, 1004);
        EXPECT_EQ(message, u"CCrypVFile::_LoadBlock - block outside the file region\n"
                           u"  block  = 1\n"
                           u"  offset = " +
                               Text(wstringEx().AppendUInt64(c.offset)) + u"\n  length = " +
                               Text(wstringEx().AppendUInt(c.length)));
        EXPECT_EQ(ReadAt(*file, 2 * kB, kB), plain.substr(2 * kB));
    }
}

// A host that gives its bytes in small reads serves every block; one that ends before the
// bytes its size promises fails the read instead of leaving it short.
// A file holds its loaded block and the stored bytes read for it, and says so. What the files
// of a volume leave for the next ones is kept only while it is small: the buffers of a large
// block go with their file instead of staying with the volume for the files after it.
TEST(CrypVFileSpares, BuffersOfALargeBlockGoWithTheirFile) {
    constexpr uint32_t kLarge = 20u << 20, kBlock = 32u << 20;
    const std::string large = Region(Method::Zlib, std::string(kLarge, '\0'), kBlock);
    const std::string small = Region(Method::Zlib, "small", kBlock);
    std::shared_ptr<MAP_FILE> host = MapHost(large + small);
    auto spares = std::make_shared<CCrypVFileSpares>(int64_t(host->content.size()));
    CVFileHandle volumeFile(new Testing::CMapVFile(host, u"host"_wx));
    auto open = [&](bool isLarge) {
        return std::make_unique<CCrypVFile>(
            u"f"_wx, isLarge ? 0 : int64_t(large.size()), isLarge ? kLarge : 5,
            int64_t(isLarge ? large.size() : small.size()), 0, kTime, volumeFile, kBlock,
            Decompressor(Method::Zlib), nullptr, spares);
    };
    uint64_t smallHeld = open(false)->GetHeldMemory();
    EXPECT_LT(smallHeld, 1u << 20);
    EXPECT_EQ(open(false)->GetHeldMemory(), smallHeld) << "small buffers are handed on";
    EXPECT_GE(open(true)->GetHeldMemory(), kLarge);
    EXPECT_LT(open(false)->GetHeldMemory(), 1u << 20);
}

TEST(CrypVFileHost, ShortHostReads) {
    const std::string plain = Sample(2 * kB + 500);
    for (Method m : {Method::None, Method::Zlib}) {
        SCOPED_TRACE(Name(m));
        const std::string region = Region(m, plain);
        std::shared_ptr<MAP_FILE> host = MapHost(region);
        host->chunk = 5;
        EXPECT_EQ(
            ReadPieces(*OpenMap(host, m, int64_t(plain.size()), int64_t(region.size())), kB + 3),
            plain);

        host = MapHost(region.substr(0, region.size() - 20));
        host->reportedSize = int64_t(region.size());
        std::unique_ptr<CCrypVFile> file =
            OpenMap(host, m, int64_t(plain.size()), int64_t(region.size()));
        auto [code, message] = Raised([&] { file->SeekBegin(2 * kB); });
        EXPECT_EQ(code, 1005);
        uint32_t stored = m == Method::None ? 500 : uint32_t(GetLe(region, 32, 4));
        EXPECT_EQ(message, u"CCrypVFile::_LoadBlock - stored block cut short\n"
                           u"  block  = 2\n"
                           u"  stored = " +
                               Text(wstringEx().AppendUInt(stored)) + u"\n  read   = " +
                               Text(wstringEx().AppendUInt(stored - 20)));
    }
    // a host that ends inside the block index
    const std::string region = Region(Method::Zlib, plain);
    std::shared_ptr<MAP_FILE> host = MapHost(region.substr(0, 30));
    host->reportedSize = int64_t(region.size());
    EXPECT_EQ(
        Raised([&] { OpenMap(host, Method::Zlib, int64_t(plain.size()), int64_t(region.size())); }),
        std::make_pair(1005, std::u16string(u"CCrypVFile::CCrypVFile - block index cut "
                                            u"short\n  index size = 36\n  read       = 30")));
}

// A file of one block reads its index and its block together; what the host gives short or an
// entry that points outside the region fails as it does for a file of many blocks, and a host
// that gives its bytes a few at a time still serves the whole file.
TEST(CrypVFileHost, AFileOfOneBlock) {
    const std::string plain = Sample(kB - 100);
    const std::string region = Region(Method::Zlib, plain);
    const uint32_t stored = uint32_t(GetLe(region, 8, 4));
    struct CASE {
        const char* what;
        std::function<void(MAP_FILE&)> fault;
        std::pair<int32_t, std::u16string> raised; // code 0: the file reads whole
    };
    const std::u16string kCutShort = u"CCrypVFile::_LoadBlock - stored block cut short\n"
                                     u"  block  = 0\n  stored = " +
                                     Text(wstringEx().AppendUInt(stored)) + u"\n  read   = ";
    const CASE cases[] = {
        {"whole", [](MAP_FILE&) {}, {0, u""}},
        {"five bytes a read", [](MAP_FILE& h) { h.chunk = 5; }, {0, u""}},
        {"the block cut short",
         [&](MAP_FILE& h) { h.content.resize(region.size() - 20); },
         {1005, kCutShort + Text(wstringEx().AppendUInt(stored - 20))}},
        {"the index cut short",
         [](MAP_FILE& h) { h.content.resize(7); },
         {1005, u"CCrypVFile::CCrypVFile - block index cut short\n  index size = 12\n"
                u"  read       = 7"}},
        {"the entry beyond the region",
         [&](MAP_FILE& h) { PutLe(h.content, 8, stored + 1, 4); },
         {1004, u"CCrypVFile::_LoadBlock - block outside the file region\n  block  = 0\n"
                u"  offset = 0\n  length = " +
                    Text(wstringEx().AppendUInt(stored + 1))}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<MAP_FILE> host = MapHost(region);
        c.fault(*host);
        host->reportedSize = int64_t(region.size());
        auto open = [&] {
            return OpenMap(host, Method::Zlib, int64_t(plain.size()), int64_t(region.size()));
        };
        if (c.raised.first == 0)
            EXPECT_EQ(ReadPieces(*open(), 100), plain);
        else
            EXPECT_EQ(Raised([&] { open(); }), c.raised);
    }
}

// A failure of the host file is the file's, with its code and message; the file stays usable.
TEST(CrypVFileHost, HostFailuresPassThrough) {
    const std::string plain = Sample(3 * kB);
    const std::string region = Region(Method::None, plain);
    std::shared_ptr<MAP_FILE> host = MapHost(region);
    host->failAfter = kB + 10;
    std::unique_ptr<CCrypVFile> file =
        OpenMap(host, Method::None, int64_t(plain.size()), int64_t(region.size()));
    std::string buffer(20, '\0');
    file->SeekBegin(kB - 10);
    EXPECT_EQ(Raised([&] { file->Read(buffer.data(), 20); }),
              std::make_pair(7, std::u16string(u"CMapVFile::Read - the block cannot be read")));
    host->failAfter = UINT32_MAX;
    EXPECT_EQ(ReadAt(*file, kB - 10, 20), plain.substr(kB - 10, 20));
}

// --- identity and information -----------------------------------------------------------------

TEST_F(CrypVFileTest, IdentityAndSummary) {
    constexpr uint32_t kVolumeBlock = 0x80000; // the system's own volume
    const std::string plain = Sample(kVolumeBlock + 1000);
    const std::string region = Region(Method::Zlib, plain, kVolumeBlock);
    EXPECT_EQ(region.substr(24, 2), "\x78\xDA");
    std::unique_ptr<CCrypVFile> file =
        Open(Method::Zlib, region, int64_t(plain.size()), kVolumeBlock);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->GetTypeId(), 2000);
    EXPECT_EQ(std::u16string(file->GetTypeName()), u"Cryptographic Virtual File");
    EXPECT_EQ(Text(file->GetPath()), u"Dir\\file.bin");
    EXPECT_EQ(Text(file->GetRealPath()), U(Host()));
    EXPECT_EQ(file->GetTime(), kTime);
    EXPECT_EQ(file->GetSize(), int64_t(plain.size()));
    EXPECT_EQ(file->GetRealSize(), int64_t(region.size()));

    CFakeRegistry tree;
    tree.GainSubkey(u"SUMMARY"_wx).WriteValue(u"size"_wx, u"stale"_wx, false);
    file->QueryInfo(tree, u"summary"_wx);
    CFakeRegistry summary = tree.ObtainSubkey(u"Summary"_wx);
    EXPECT_EQ(summary.GetValueCount(), 10u);
    auto number = [&](const char16_t* name, uint32_t type) {
        EXPECT_EQ(summary.GetValueType(wstringEx::FromLiteral(name)), type);
        uint64_t value = 0;
        if (type == T_DWORD) {
            uint32_t dword = 0;
            summary.ReadValue(wstringEx::FromLiteral(name), dword);
            value = dword;
        } else {
            summary.ReadValue(wstringEx::FromLiteral(name), value);
        }
        return value;
    };
    auto text = [&](const char16_t* name) {
        EXPECT_EQ(summary.GetValueType(wstringEx::FromLiteral(name)), uint32_t(T_STRING));
        wstringEx value;
        summary.ReadValue(wstringEx::FromLiteral(name), value, false);
        return Text(value);
    };
    EXPECT_EQ(number(u"Type", T_DWORD), 2000u);
    EXPECT_EQ(text(u"Name"), u"Cryptographic Virtual File");
    EXPECT_EQ(text(u"Path"), u"Dir\\file.bin");
    EXPECT_EQ(number(u"Size", T_QWORD), plain.size());
    EXPECT_EQ(text(u"RealPath"), U(Host()));
    EXPECT_EQ(number(u"RealSize", T_QWORD), region.size());
    EXPECT_EQ(number(u"BlockSize", T_DWORD), 524288u);
    EXPECT_EQ(text(u"CompAlgm"), u"ZLIB");
    EXPECT_EQ(text(u"CipherAlgm"), u"Unknown");
    EXPECT_EQ(text(u"CipherMode"), u"Unknown");

    std::unique_ptr<CCrypVFile> plainFile = Open(Method::None, plain.substr(0, 100));
    CFakeRegistry other;
    plainFile->QueryInfo(other, u"Summary"_wx);
    wstringEx comp;
    other.ObtainSubkey(u"Summary"_wx).ReadValue(u"CompAlgm"_wx, comp, false);
    EXPECT_EQ(Text(comp), u"Unknown");
    // another catalog writes nothing
    CFakeRegistry none;
    plainFile->QueryInfo(none, u"Summaries"_wx);
    EXPECT_EQ(none.GetSubkeyCount(), 0u);
    EXPECT_EQ(none.GetValueCount(), 0u);
}

// A host that can be closed and whose real path can fail.
class CFlakyHost : public Testing::CMapVFile {
public:
    struct STATE {
        bool open = true;
        bool realPathFails = false;
    };
    CFlakyHost(std::shared_ptr<const MAP_FILE> data, std::shared_ptr<STATE> state)
        : CMapVFile(data, u"host"_wx)
        , _data(std::move(data))
        , _state(std::move(state)) {}

    bool IsOpen() const override { return _state->open; }
    TVFile* Clone() override { return new CFlakyHost(_data, _state); }
    wstringEx GetRealPath() override {
        if (_state->realPathFails) throw sysfileExp(9, u"CSysFile::GetFileName - failed"_wx);
        return CMapVFile::GetRealPath();
    }

private:
    std::shared_ptr<const MAP_FILE> _data;
    std::shared_ptr<STATE> _state;
};

TEST(CrypVFileInfo, QueryInfoFailures) {
    auto state = std::make_shared<CFlakyHost::STATE>();
    CVFileHandle host(new CFlakyHost(MapHost("abc"), state));
    CCrypVFile file(u"f"_wx, 0, 3, 3, 0, kTime, host, kB, nullptr);
    auto raised = [&](const CFakeRegistry& tree, const char16_t* catalog) {
        return Testing::Raised<vfileExp>(
            [&] { file.QueryInfo(tree, wstringEx::FromLiteral(catalog)); });
    };

    state->realPathFails = true;
    EXPECT_EQ(raised(CFakeRegistry(), u"SUMMARY"),
              std::make_pair(
                  9, std::u16string(u"CCrypVFile::QueryInfo - failed query infomation, io error\n"
                                    u"  catalog = SUMMARY\n"
                                    u"@ CSysFile::GetFileName - failed")));
    state->realPathFails = false;

    CFakeRegistry released;
    released._Release(false);
    auto [code, message] = raised(released, u"Summary");
    EXPECT_EQ(code, 35);
    const std::u16string head = u"CCrypVFile::QueryInfo - failed query infomation, fmt error\n"
                                u"  catalog = Summary\n@ ";
    EXPECT_EQ(message.substr(0, head.size()), head);

    state->open = false;
    EXPECT_FALSE(file.IsOpen());
    CFakeRegistry tree;
    EXPECT_EQ(raised(tree, u"Summary"),
              std::make_pair(1, std::u16string(u"CCrypVFile::QueryInfo - invalid obj")));
    EXPECT_EQ(tree.GetSubkeyCount(), 0u);
}

} // namespace
} // namespace Dunmere::Crypto
