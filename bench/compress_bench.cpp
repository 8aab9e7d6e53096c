// CCompAlgm against the libraries' own calls on the same blocks: 512 KiB plain blocks as the
// volumes store them (zlib streams up to a flush point, no final block), complete zlib streams
// for the cryptographic library's one-shot pipeline, zlib's own inflate for reference, and LZ4
// blobs against the bare LZ4 decoder.
#include "volume/crypto/algmid.h"
#include "volume/crypto/compress.h"

#include <benchmark/benchmark.h>
#include <crypto++/filters.h>
#include <crypto++/zlib.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

constexpr size_t kBlockPlain = 512 << 10;
constexpr int kBlocks = 4;

using Blob = std::vector<uint8_t>;

// Program-like data: text, numbers and runs of binary bytes, about 3:1 under deflate.
std::string Plain(int block) {
    std::string s;
    uint32_t x = 12345u + uint32_t(block);
    while (s.size() < kBlockPlain) {
        x = x * 1103515245u + 12345u;
        switch (x >> 29) {
        case 0:
        case 1:
            s += "Software\\Kovrane\\Release " + std::to_string(x % 977) + "; ";
            break;
        case 2:
            s.append(size_t(x >> 24 & 15) + 1, char(x >> 16));
            break;
        default:
            for (int i = 0; i < 4; ++i)
                s += char(x >> (8 * i));
        }
    }
    s.resize(kBlockPlain);
    return s;
}

Blob Deflate(const std::string& plain, int flush) {
    z_stream z{};
    deflateInit(&z, 6);
    Blob out(deflateBound(&z, uLong(plain.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

Blob Lz4(const std::string& plain) {
    Blob out(size_t(LZ4_compressBound(int(plain.size()))) + 4);
    int n = LZ4_compress_default(plain.data(), reinterpret_cast<char*>(out.data()),
                                 int(plain.size()), int(out.size()));
    out.resize(size_t(n));
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(plain.size() >> (8 * i)));
    return out;
}

struct BLOCKS {
    std::vector<Blob> flushPoint, complete, lz4;
};

const BLOCKS& Blocks() {
    static const BLOCKS blocks = [] {
        BLOCKS b;
        for (int i = 0; i < kBlocks; ++i) {
            std::string plain = Plain(i);
            b.flushPoint.push_back(Deflate(plain, Z_SYNC_FLUSH));
            b.complete.push_back(Deflate(plain, Z_FINISH));
            b.lz4.push_back(Lz4(plain));
        }
        return b;
    }();
    return blocks;
}

// Plain bytes per second, and how far the blocks were compressed.
void Count(benchmark::State& state, const std::vector<Blob>& blocks) {
    size_t packed = 0;
    for (const Blob& b : blocks)
        packed += b.size();
    state.SetBytesProcessed(state.iterations() * int64_t(kBlocks * kBlockPlain));
    state.counters["ratio"] = double(kBlocks * kBlockPlain) / double(packed);
}

// --- zlib -------------------------------------------------------------------------------------

void Wrapper(benchmark::State& state, uint32_t id, const std::vector<Blob>& blocks) {
    CCompAlgm algm(id);
    byteEx out;
    for (auto _ : state) {
        for (const Blob& b : blocks) {
            algm.Extract(out, b.data(), uint32_t(b.size()));
            benchmark::DoNotOptimize(out.data());
        }
    }
    Count(state, blocks);
}

void ZlibWrapperFlushPoint(benchmark::State& state) {
    Wrapper(state, kCompZlib, Blocks().flushPoint);
}
void ZlibWrapperComplete(benchmark::State& state) {
    Wrapper(state, kCompZlib, Blocks().complete);
}

// The library's one-shot pipeline needs a complete stream: it ends the input as a message.
void ZlibCryptoppOneShotComplete(benchmark::State& state) {
    std::vector<uint8_t> out(kBlockPlain);
    for (auto _ : state) {
        for (const Blob& b : Blocks().complete) {
            CryptoPP::StringSource(
                b.data(), b.size(), true,
                new CryptoPP::ZlibDecompressor(new CryptoPP::ArraySink(out.data(), out.size())));
            benchmark::DoNotOptimize(out.data());
        }
    }
    Count(state, Blocks().complete);
}

// Its nearest form for a stream that stops at a flush point: a fresh decompressor, the bytes
// put in and a hard flush.
void ZlibCryptoppDirectFlushPoint(benchmark::State& state) {
    std::vector<uint8_t> out(kBlockPlain);
    for (auto _ : state) {
        for (const Blob& b : Blocks().flushPoint) {
            CryptoPP::ZlibDecompressor z(new CryptoPP::ArraySink(out.data(), out.size()));
            z.Put(b.data(), b.size());
            z.Flush(true);
            benchmark::DoNotOptimize(out.data());
        }
    }
    Count(state, Blocks().flushPoint);
}

void ZlibInflate(benchmark::State& state, const std::vector<Blob>& blocks) {
    std::vector<uint8_t> out(kBlockPlain);
    for (auto _ : state) {
        for (const Blob& b : blocks) {
            z_stream z{};
            inflateInit(&z);
            z.next_in = const_cast<Bytef*>(b.data());
            z.avail_in = uInt(b.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            inflate(&z, Z_SYNC_FLUSH);
            inflateEnd(&z);
            benchmark::DoNotOptimize(out.data());
        }
    }
    Count(state, blocks);
}

void ZlibInflateFlushPoint(benchmark::State& state) {
    ZlibInflate(state, Blocks().flushPoint);
}
void ZlibInflateComplete(benchmark::State& state) {
    ZlibInflate(state, Blocks().complete);
}

// --- LZ4 --------------------------------------------------------------------------------------

void Lz4Wrapper(benchmark::State& state) {
    Wrapper(state, kCompLz4, Blocks().lz4);
}

void Lz4Direct(benchmark::State& state) {
    std::vector<char> out(kBlockPlain);
    for (auto _ : state) {
        for (const Blob& b : Blocks().lz4) {
            benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(b.data()),
                                                         out.data(), int(b.size()) - 4,
                                                         int(out.size())));
        }
    }
    Count(state, Blocks().lz4);
}

// The machine is shared: the fastest of five repetitions is the one least disturbed.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(ZlibWrapperFlushPoint)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(ZlibCryptoppDirectFlushPoint)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(ZlibInflateFlushPoint)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(ZlibWrapperComplete)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(ZlibCryptoppOneShotComplete)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(ZlibInflateComplete)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(Lz4Wrapper)->Repetitions(5)->ComputeStatistics("min", Fastest);
BENCHMARK(Lz4Direct)->Repetitions(5)->ComputeStatistics("min", Fastest);
