#include "volume/crypto/compress.h"

#include "volume/crypto/algmid.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Dunmere::Crypto {
namespace {

using Testing::Text;
using Blob = std::vector<uint8_t>;

// --- compressed fixtures, made with the libraries' own compressors ---------------------------

std::string Sample(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) {
        s += "record " + std::to_string(i * 7919 % 4099) + " ";
        s += char(i * 31); // a binary byte now and then
    }
    s.resize(n);
    return s;
}

void PutLe32(Blob& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Runs deflate over each part in turn with the given flush, into one stream; ends[i] is where
// the output of part i ends.
Blob Deflate(const std::vector<std::string>& parts, int flush, int windowBits,
             std::vector<size_t>* ends = nullptr) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Blob out;
    for (const std::string& part : parts) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
        z.avail_in = uInt(part.size());
        uint8_t chunk[16384];
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0);
        if (ends) ends->push_back(out.size());
    }
    deflateEnd(&z);
    return out;
}

// A zlib stream as the volumes store their blocks: it stops at a flush point (an empty stored
// block, 00 00 FF FF), with no final block and no Adler-32.
Blob ZlibFlushPoint(const std::string& plain) {
    return Deflate({plain}, Z_SYNC_FLUSH, 15);
}
Blob ZlibComplete(const std::string& plain) {
    return Deflate({plain}, Z_FINISH, 15);
}
Blob GzipMember(const std::string& plain) {
    return Deflate({plain}, Z_FINISH, 15 + 16);
}
Blob GzipFlushPoint(const std::string& plain) {
    return Deflate({plain}, Z_SYNC_FLUSH, 15 + 16);
}

Blob Lz4Blob(const std::string& plain, int64_t trailerDelta = 0) {
    Blob out(size_t(LZ4_compressBound(int(plain.size()))));
    int n = LZ4_compress_default(plain.data(), reinterpret_cast<char*>(out.data()),
                                 int(plain.size()), int(out.size()));
    out.resize(size_t(n));
    PutLe32(out, uint32_t(int64_t(plain.size()) + trailerDelta));
    return out;
}

Blob Bz2Stream(const std::string& plain) {
    Blob out(plain.size() + plain.size() / 100 + 600);
    unsigned int n = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                       const_cast<char*>(plain.data()), unsigned(plain.size()), 9,
                                       0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

Blob Bz2Blob(const std::string& plain, int64_t trailerDelta = 0) {
    Blob out = Bz2Stream(plain);
    PutLe32(out, uint32_t(int64_t(plain.size()) + trailerDelta));
    return out;
}

std::string Extracted(CCompAlgm& algm, const Blob& blob) {
    byteEx out;
    algm.Extract(out, blob.data(), uint32_t(blob.size()));
    return Text(out);
}

template <class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    return Testing::Raised<crcompExp>(std::forward<F>(f));
}

// The failure of one Extract call, which must leave out empty.
std::pair<int32_t, std::u16string> ExtractFailure(CCompAlgm& algm, const Blob& blob) {
    byteEx out = Testing::Bytes("stale");
    auto failure = Raised([&] { algm.Extract(out, blob.data(), uint32_t(blob.size())); });
    EXPECT_TRUE(out.empty());
    return failure;
}

constexpr const char16_t* kLz4Failed = u"CCompAlgm::IterExtract - failed extract data using lz4";
constexpr const char16_t* kBz2Failed =
    u"bz2DecompByteEx - failed decompress data with the bz2 stream\n  error number = ";
const std::u16string kInflateFailed = u"CCompAlgm::IterExtract - extraction error\n  error msg = ";

struct FORM {
    const char* name;
    uint32_t id;
    std::function<Blob(const std::string&)> make;
};

const std::vector<FORM> kForms = {
    {"gzip member", kCompGzip, GzipMember},
    {"gzip to a flush point", kCompGzip, GzipFlushPoint},
    {"zlib stream", kCompZlib, ZlibComplete},
    {"zlib to a flush point", kCompZlib, ZlibFlushPoint},
    {"lz4 blob", kCompLz4, [](const std::string& p) { return Lz4Blob(p); }},
    {"bzip2 blob", kCompBzip2, [](const std::string& p) { return Bz2Blob(p); }},
};

// --- round trips ----------------------------------------------------------------------------

// A caller's bound on the plain size: a unit of exactly that size decodes, one byte more is
// each form's own failure, and the wrapper goes on serving.
TEST(CompAlgm, OutputPastTheBoundIsRefused) {
    const std::string plain = Sample(300000);
    const std::pair<int32_t, std::u16string> kPast[] = {
        {4, kInflateFailed + u"Inflator: output beyond the plain size of the unit"},
        {4, kLz4Failed},
        {6, kBz2Failed + std::u16string(u"-4")},
    };
    for (const FORM& form : kForms) {
        SCOPED_TRACE(form.name);
        CCompAlgm algm(form.id);
        const Blob blob = form.make(plain);
        byteEx out;
        algm.Extract(out, blob.data(), uint32_t(blob.size()), uint32_t(plain.size()));
        EXPECT_EQ(Text(out), plain);
        out = Testing::Bytes("stale");
        auto failure = Raised([&] {
            algm.Extract(out, blob.data(), uint32_t(blob.size()), uint32_t(plain.size() - 1));
        });
        EXPECT_TRUE(out.empty());
        size_t kind = form.id == kCompLz4 ? 1 : form.id == kCompBzip2 ? 2 : 0;
        EXPECT_EQ(failure, kPast[kind]);
        EXPECT_EQ(Extracted(algm, blob), plain);
    }
}

TEST(CompAlgm, FlushPointFixtureHasNoFinalBlock) {
    Blob b = ZlibFlushPoint(Sample(1000));
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(Blob(b.end() - 4, b.end()), (Blob{0x00, 0x00, 0xFF, 0xFF}));
}

TEST(CompAlgm, EveryFormRoundTrips) {
    for (const FORM& form : kForms) {
        CCompAlgm algm(form.id);
        for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
            SCOPED_TRACE(testing::Message() << form.name << ", " << n << " bytes");
            std::string plain = Sample(n);
            EXPECT_EQ(Extracted(algm, form.make(plain)), plain);
        }
    }
}

TEST(CompAlgm, BlocksAsTheVolumesStoreThem) {
    // 512 KiB plain blocks, each its own zlib stream up to a flush point, one wrapper for all
    CCompAlgm algm(kCompZlib);
    algm.SetCompressLevel(6);
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        std::string plain = Sample((512 << 10) + block * 1000).substr(size_t(block) * 1000);
        EXPECT_EQ(Extracted(algm, ZlibFlushPoint(plain)), plain);
    }
}

TEST(CompAlgm, MostCompressibleBzip2StillDecodes) {
    // one block of zeros comes close to the format's largest expansion
    std::string zeros(45000000, '\0');
    Blob blob = Bz2Blob(zeros);
    EXPECT_LT(blob.size() * 500000, zeros.size());
    CCompAlgm algm(kCompBzip2);
    byteEx out;
    algm.Extract(out, blob.data(), uint32_t(blob.size()));
    EXPECT_EQ(out.size(), zeros.size());
    EXPECT_EQ(out.capacity(), zeros.size()); // reserved exactly
}

TEST(CompAlgm, IterExtractContinuesAUnitAndCloneHasItsOwnState) {
    // one zlib stream cut at a flush point; its second part refers back into the first
    std::string first = Sample(50000);
    std::string second = first.substr(100, 20000) + Sample(3000);
    std::vector<size_t> ends;
    Blob stream = Deflate({first, second}, Z_SYNC_FLUSH, 15, &ends);

    CCompAlgm algm(kCompZlib);
    byteEx out;
    algm.Extract(out, stream.data(), uint32_t(ends[0]));
    EXPECT_EQ(Text(out), first);

    // the clone works through another stream meanwhile
    std::unique_ptr<CCompAlgm> clone(algm.Clone());
    std::string other = Sample(7000).substr(9);
    EXPECT_EQ(Extracted(*clone, ZlibComplete(other)), other);

    algm.IterExtract(out, stream.data() + ends[0], uint32_t(ends[1] - ends[0]));
    EXPECT_EQ(Text(out), second);

    // and outlives its original
    std::unique_ptr<CCompAlgm> lz4(CCompAlgm(kCompLz4).Clone());
    EXPECT_EQ(Extracted(*lz4, Lz4Blob(other)), other);
    std::unique_ptr<CCompAlgm> bz2(CCompAlgm(kCompBzip2).Clone());
    EXPECT_EQ(Extracted(*bz2, Bz2Blob(other)), other);
}

TEST(CompAlgm, TwoIndependentStreamsOnOneWrapper) {
    CCompAlgm algm(kCompZlib);
    std::string a = Sample(40000), b = Sample(41000).substr(500);
    EXPECT_EQ(Extracted(algm, ZlibFlushPoint(a)), a);
    EXPECT_EQ(Extracted(algm, ZlibFlushPoint(b)), b);
    EXPECT_EQ(Extracted(algm, ZlibComplete(a)), a);
}

// --- damaged data ---------------------------------------------------------------------------

TEST(CompAlgm, WrongChecksumAfterTheFinalBlock) {
    std::string plain = Sample(5000);
    Blob zlib = ZlibComplete(plain);
    zlib.back() ^= 0x01; // the Adler-32 trailer's last byte
    CCompAlgm zlibAlgm(kCompZlib);
    EXPECT_EQ(ExtractFailure(zlibAlgm, zlib),
              std::pair(3, kInflateFailed + u"ZlibDecompressor: ADLER32 check error"));

    Blob gzip = GzipMember(plain);
    gzip[gzip.size() - 8] ^= 0x01; // the CRC-32 trailer's first byte
    CCompAlgm gzipAlgm(kCompGzip);
    EXPECT_EQ(ExtractFailure(gzipAlgm, gzip),
              std::pair(3, kInflateFailed + u"Gunzip: CRC check error"));
}

// The trailer is checked over the whole unit, also one cut short, and a unit that failed on it
// leaves nothing that a following unit without a trailer is checked against.
TEST(CompAlgm, ATrailerCountsForItsOwnUnitOnly) {
    const std::string plain = Sample(300000); // many windows of output
    Blob wrong = ZlibComplete(plain);
    wrong.back() ^= 0x01;
    Blob cut = ZlibComplete(plain);
    cut.resize(cut.size() - 2);
    CCompAlgm algm(kCompZlib);
    for (const Blob& bad : {wrong, cut}) {
        EXPECT_EQ(ExtractFailure(algm, bad),
                  std::pair(3, kInflateFailed + u"ZlibDecompressor: ADLER32 check error"));
        EXPECT_EQ(Extracted(algm, ZlibFlushPoint(plain)), plain);
        EXPECT_EQ(Extracted(algm, ZlibComplete(plain)), plain);
    }
}

// Bytes that deflate cannot compress: it stores them as they are.
std::string Noise(size_t n) {
    std::mt19937 random(7);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

// What Extract or ExtractWhole makes of a unit: the bytes, or the failure.
template <class F>
std::pair<std::string, std::pair<int32_t, std::u16string>> Outcome(F&& extract) {
    byteEx out = Testing::Bytes("stale");
    try {
        extract(out);
        return {Text(out), {}};
    } catch (const crcompExp& e) {
        return {Text(out), {e.GetCode(), Text(e.GetMessage())}};
    }
}

// A whole unit with its bound gives what Extract gives, failures included: a unit that zlib
// decodes soundly to its end within the bound, and every other kind, which goes to the library.
TEST(CompAlgm, AWholeUnitGivesWhatExtractGives) {
    const std::string noise = Noise(300000);
    const std::string text = Sample(200000);
    const uint32_t size = 300000;
    const Blob stored = ZlibFlushPoint(noise);
    ASSERT_EQ(stored[2] & 0x07, 0) << "deflate stores noise";
    Blob complement = stored;
    complement[5] ^= 0x01; // of the first block's length
    Blob cut = stored;
    cut.resize(cut.size() - 1000);
    Blob wrongSum = ZlibComplete(noise);
    wrongSum.back() ^= 0x01;
    Blob dictionary = stored;
    for (uint8_t check = 0; check < 32; ++check) { // the header's check bits made good again
        dictionary[1] = uint8_t((stored[1] & 0xC0) | 0x20 | check);
        if ((uint32_t(dictionary[0]) << 8 | dictionary[1]) % 31 == 0) break;
    }
    Blob trailing = ZlibFlushPoint(noise);
    trailing.push_back(0x03); // a final block begun, no more
    Blob afterEnd = ZlibComplete(noise);
    afterEnd.push_back(0x00);
    Blob broken = ZlibFlushPoint(text);
    broken[broken.size() / 2] ^= 0x55;
    const struct {
        const char* what;
        Blob unit;
        uint32_t maxPlain;
    } cases[] = {
        {"stored blocks", stored, size},
        {"stored blocks within a wider bound", stored, size + 1},
        {"stored blocks past the bound", stored, size - 1},
        {"stored blocks without a bound", stored, kNoPlainLimit},
        {"the header alone", Blob(stored.begin(), stored.begin() + 2), size},
        {"a wrong complement", complement, size},
        {"a block cut short", cut, size},
        {"a final block and its sum", ZlibComplete(noise), size},
        {"a final block and a wrong sum", wrongSum, size},
        {"bytes after the end", afterEnd, size},
        {"a block begun after the flush point", trailing, size},
        {"a preset dictionary", dictionary, size},
        {"compressed blocks", ZlibFlushPoint(text), 200000},
        {"compressed blocks past the bound", ZlibFlushPoint(text), 199999},
        {"a damaged compressed block", broken, 200000},
        {"a gzip member", GzipFlushPoint(noise), size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t id : {kCompZlib, kCompGzip}) {
            CCompAlgm algm(id);
            const auto& unit = c.unit;
            auto whole = Outcome([&](byteEx& out) {
                algm.ExtractWhole(out, unit.data(), uint32_t(unit.size()), c.maxPlain);
            });
            auto library = Outcome([&](byteEx& out) {
                algm.Extract(out, unit.data(), uint32_t(unit.size()), c.maxPlain);
            });
            EXPECT_EQ(whole, library) << id;
        }
    }
    CCompAlgm algm(kCompZlib);
    byteEx out;
    algm.ExtractWhole(out, stored.data(), uint32_t(stored.size()), size);
    EXPECT_EQ(Text(out), noise);
    algm.ExtractWhole(out, ZlibFlushPoint(text).data(), uint32_t(ZlibFlushPoint(text).size()),
                      200000);
    EXPECT_EQ(Text(out), text);
}

// The header's first byte (method and window field) replaced, its check bits made good again.
Blob WithHeader(Blob unit, uint8_t cmf) {
    unit[0] = cmf;
    unit[1] = uint8_t(unit[1] & 0xE0);
    unit[1] = uint8_t(unit[1] + (31 - (uint32_t(cmf) << 8 | unit[1]) % 31) % 31);
    return unit;
}

// A zlib unit whose header declares a window other than the packer's 32 KiB is refused before
// either decoder decodes it, as a damaged header, by ExtractWhole as by Extract: the library
// would read past a smaller window, where zlib decodes the unit. Headers the library refuses
// anyway keep its own failure.
TEST(CompAlgm, AWindowOtherThanThePackersIsRefusedOnBothPaths) {
    const std::string text = Sample(200000);
    const std::pair<int32_t, std::u16string> kHeader(
        4, kInflateFailed + u"ZlibDecompressor: header decoding error");
    const std::pair<int32_t, std::u16string> kAlgorithm(
        4, kInflateFailed + u"ZlibDecompressor: unsupported algorithm");
    struct CASE {
        std::string what;
        Blob unit;
        std::pair<int32_t, std::u16string> failure;
    };
    std::vector<CASE> cases;
    // Made by zlib with each smaller window (a 256-byte one is written as 512 by zlib), to a
    // flush point and with the final block, and each window field written over the packer's.
    for (int bits = 9; bits <= 14; ++bits) {
        const std::string what = "window of 2^" + std::to_string(bits);
        cases.push_back({what, Deflate({text}, Z_SYNC_FLUSH, bits), kHeader});
        cases.push_back({what + ", final block", Deflate({text}, Z_FINISH, bits), kHeader});
    }
    for (uint8_t field = 0; field < 16; ++field) {
        if (field == 7) continue;
        const std::string what = "window field " + std::to_string(field);
        cases.push_back({what, WithHeader(ZlibFlushPoint(text), uint8_t(field << 4 | 8)), kHeader});
        cases.push_back({what + ", another method",
                         WithHeader(ZlibFlushPoint(text), uint8_t(field << 4 | 9)), kAlgorithm});
    }
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CCompAlgm algm(kCompZlib);
        for (uint32_t maxPlain : {uint32_t(text.size()), kNoPlainLimit}) {
            auto whole = Outcome([&](byteEx& out) {
                algm.ExtractWhole(out, c.unit.data(), uint32_t(c.unit.size()), maxPlain);
            });
            EXPECT_EQ(whole, std::pair(std::string(), c.failure));
            EXPECT_EQ(ExtractFailure(algm, c.unit), c.failure);
        }
        // the wrapper goes on serving units of the packer's window
        EXPECT_EQ(Extracted(algm, ZlibFlushPoint(text)), text);
    }
}

// A stream whose data breaks off into a reserved block type, after more than one window of
// output has already gone to the sink.
Blob BrokenOff(Blob stream) {
    stream.push_back(0x06); // not final, block type 3
    return stream;
}

TEST(CompAlgm, DamagedBlockThenAGoodOneOnTheSameWrapper) {
    const std::string plain = Sample(100000);
    Blob bz2 = Bz2Blob(plain);
    bz2[bz2.size() / 2] ^= 0x55;
    Blob lz4 = Lz4Blob(plain);
    lz4.erase(lz4.begin() + ptrdiff_t(lz4.size() / 2), lz4.end() - 4); // block cut short
    struct CASE {
        const char* name;
        uint32_t id;
        Blob damaged;
        int32_t code;
        Blob good;
    };
    const CASE cases[] = {
        {"zlib", kCompZlib, BrokenOff(ZlibFlushPoint(plain)), 4, ZlibFlushPoint(plain)},
        {"zlib header", kCompZlib, Blob{0x00, 0x00, 0x00, 0x00}, 4, ZlibComplete(plain)},
        {"gzip", kCompGzip, BrokenOff(GzipFlushPoint(plain)), 4, GzipMember(plain)},
        {"lz4", kCompLz4, lz4, 4, Lz4Blob(plain)},
        {"lz4 trailer", kCompLz4, Lz4Blob(plain, 1), 4, Lz4Blob(plain)},
        {"bzip2", kCompBzip2, bz2, 6, Bz2Blob(plain)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CCompAlgm algm(c.id);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(ExtractFailure(algm, c.damaged).first, c.code);
            EXPECT_EQ(Extracted(algm, c.good), plain);
        }
    }
}

TEST(CompAlgm, InflateFailureCarriesTheLibraryText) {
    CCompAlgm algm(kCompZlib);
    EXPECT_EQ(ExtractFailure(algm, BrokenOff(ZlibFlushPoint(Sample(40000)))),
              std::pair(4, kInflateFailed + u"Inflator: error in compressed block"));
    // the two header bytes fail their check sum
    EXPECT_EQ(ExtractFailure(algm, Blob{0x78, 0x9D, 0x03, 0x00}),
              std::pair(4, kInflateFailed + u"ZlibDecompressor: header decoding error"));
}

TEST(CompAlgm, Lz4Blobs) {
    CCompAlgm algm(kCompLz4);
    Blob three = {0x10, 0x41, 0x00};
    EXPECT_EQ(ExtractFailure(algm, three), std::pair(4, std::u16string(kLz4Failed)));
    // a trailer of 0 is an empty result, whatever the block
    Blob zeroTrailer = Lz4Blob(Sample(100), -100);
    EXPECT_EQ(Extracted(algm, zeroTrailer), "");
}

TEST(CompAlgm, Bzip2TrailerMustMatchThePlainSize) {
    const std::string plain = Sample(20000);
    CCompAlgm algm(kCompBzip2);
    // one larger: the stream ends with room left
    EXPECT_EQ(ExtractFailure(algm, Bz2Blob(plain, 1)),
              std::pair(6, kBz2Failed + std::u16string(u"4")));
    // one smaller: the room fills before the stream ends
    EXPECT_EQ(ExtractFailure(algm, Bz2Blob(plain, -1)),
              std::pair(6, kBz2Failed + std::u16string(u"0")));
    EXPECT_EQ(ExtractFailure(algm, Bz2Blob(plain, -int64_t(plain.size()))),
              std::pair(6, kBz2Failed + std::u16string(u"0")));
    EXPECT_EQ(Extracted(algm, Bz2Blob(plain)), plain);
}

TEST(CompAlgm, Bzip2SizeBeyondWhatTheStreamCanHoldReservesNothing) {
    struct CASE {
        std::string plain;
        uint32_t trailer;
    };
    const CASE cases[] = {
        {"", 1},                    // a stream without blocks holds nothing
        {"a", 100u << 20},          // one block decodes to 46620000 bytes at most
        {Sample(1000), 300u << 20}, // more than any caller asks for
        {Sample(1000), 0xFFFFFFFFu},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.trailer);
        Blob blob = Bz2Stream(c.plain);
        PutLe32(blob, c.trailer);
        byteEx out;
        CCompAlgm algm(kCompBzip2);
        auto failure = Raised([&] { algm.Extract(out, blob.data(), uint32_t(blob.size())); });
        EXPECT_EQ(failure, std::pair(6, kBz2Failed + std::u16string(u"-4")));
        EXPECT_EQ(out.capacity(), 0u);
    }
}

TEST(CompAlgm, Bzip2InputShorterThanItsSizeField) {
    CCompAlgm algm(kCompBzip2);
    Blob three = {'B', 'Z', 'h'};
    EXPECT_EQ(ExtractFailure(algm, three),
              std::pair(1, std::u16string(u"bz2DecompByteEx - nothing to extract")));
    bz_stream stream;
    byteEx out;
    EXPECT_EQ(Raised([&] { bz2DecompByteEx(stream, out, nullptr, 0); }).first, 1);
}

TEST(CompAlgm, UnknownIds) {
    for (uint32_t id : {0u, 5u, kNoAlgorithm}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Raised([&] { CCompAlgm algm(id); }),
                  std::pair(-3, std::u16string(
                                    u"CCompAlgm::__ResetAlgorithm - Unknown Compress Algorithm")));
    }
}

} // namespace
} // namespace Dunmere::Crypto
