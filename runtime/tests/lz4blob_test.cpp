#include "runtime/lz4blob.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// A blob as the packers write it: one LZ4 block and the plain size.
std::vector<uint8_t> Blob(const std::string& plain, int64_t trailerDelta = 0) {
    std::vector<uint8_t> out(LZ4_compressBound(int(plain.size())) + 4);
    int n = LZ4_compress_default(plain.data(), reinterpret_cast<char*>(out.data()),
                                 int(plain.size()), int(out.size()));
    uint32_t size = uint32_t(int64_t(plain.size()) + trailerDelta);
    out.resize(size_t(n));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(size >> (8 * i)));
    return out;
}


std::string Sample(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "unit " + std::to_string(i % 97) + "; ";
    s.resize(n);
    return s;
}

} // namespace

TEST(Lz4Blob, RoundTrips) {
    for (size_t n : {size_t(1), size_t(17), size_t(4096), size_t(200000)}) {
        SCOPED_TRACE(n);
        std::string plain = Sample(n);
        auto blob = Blob(plain);
        byteEx out;
        ASSERT_TRUE(Lz4DecompByteEx(out, blob.data(), uint32_t(blob.size())));
        EXPECT_EQ(Text(out), plain);
        EXPECT_EQ(out.capacity(), n); // reserved exactly
        EXPECT_EQ(Text(UnpackLz4Blob(blob.data(), uint32_t(blob.size()))), plain);
    }
}

TEST(Lz4Blob, MostCompressibleInputStillDecodes) {
    // long zero runs come close to the format's largest expansion
    std::string zeros(4 << 20, '\0');
    auto blob = Blob(zeros);
    EXPECT_LT(blob.size() * 250, zeros.size());
    byteEx out;
    ASSERT_TRUE(Lz4DecompByteEx(out, blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(out.size(), zeros.size());
}

TEST(Lz4Blob, InvalidBlobsGiveFalseAndNothing) {
    auto good = Blob(Sample(1000));
    std::vector<uint8_t> damaged = good;
    damaged[0] = 0xFF; // a literal run that reaches past the block
    std::vector<uint8_t> truncated(good.begin() + 10, good.end());
    const uint8_t three[] = {1, 2, 3};
    struct Case {
        const char* name;
        const uint8_t* data;
        size_t n;
    };
    auto moreBlob = Blob(Sample(1000), +1);
    auto lessBlob = Blob(Sample(1000), -1);
    const Case cases[] = {
        {"null", nullptr, 8},
        {"3 bytes", three, 3},
        {"trailer one more than the block holds", moreBlob.data(), moreBlob.size()},
        {"trailer one less", lessBlob.data(), lessBlob.size()},
        {"damaged block", damaged.data(), damaged.size()},
        {"truncated block", truncated.data(), truncated.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        byteEx out = byteEx(reinterpret_cast<const uint8_t*>("old"), 3);
        EXPECT_FALSE(Lz4DecompByteEx(out, c.data, uint32_t(c.n)));
        EXPECT_EQ(out.size(), 0u);
        EXPECT_EQ(UnpackLz4Blob(c.data, uint32_t(c.n)).size(), 0u);
    }
}

TEST(Lz4Blob, ZeroPlainSizeIsEmptyData) {
    const uint8_t zeros[4] = {};
    byteEx out = byteEx(reinterpret_cast<const uint8_t*>("old"), 3);
    EXPECT_TRUE(Lz4DecompByteEx(out, zeros, 4));
    EXPECT_EQ(out.size(), 0u);
    const uint8_t junkThenZero[] = {0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_TRUE(Lz4DecompByteEx(out, junkThenZero, 6));
}

TEST(Lz4Blob, ImpossiblePlainSizeIsRefusedBeforeReserving) {
    auto blob = Blob(Sample(100));
    for (uint32_t claimed : {0xFFFFFFFFu, uint32_t(255 * (blob.size() - 4) + 1)}) {
        SCOPED_TRACE(claimed);
        for (int i = 0; i < 4; ++i) blob[blob.size() - 4 + i] = uint8_t(claimed >> (8 * i));
        byteEx out;
        IMPL::FailBlockAllocAfter(1); // any reservation would throw
        bool ok = Lz4DecompByteEx(out, blob.data(), uint32_t(blob.size()));
        IMPL::FailBlockAllocAfter(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.data(), nullptr);
    }
    const uint8_t onlyTrailer[] = {1, 0, 0, 0};
    byteEx out;
    EXPECT_FALSE(Lz4DecompByteEx(out, onlyTrailer, 4));
}

TEST(Lz4Blob, SharedOrViewedOutputIsNeverWritten) {
    std::string plain = Sample(300);
    auto blob = Blob(plain);

    byteEx other = byteEx(reinterpret_cast<const uint8_t*>("keep these bytes"), 16);
    byteEx out = other;
    ASSERT_TRUE(Lz4DecompByteEx(out, blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(Text(out), plain);
    EXPECT_EQ(Text(other), "keep these bytes");

    static const uint8_t readOnly[] = "read-only bytes";
    byteEx view = byteEx::MakeView(readOnly, sizeof readOnly);
    ASSERT_TRUE(Lz4DecompByteEx(view, blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(Text(view), plain);
}
