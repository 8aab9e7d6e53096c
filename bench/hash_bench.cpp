// CHashAlgm against the cryptographic library called directly, on the same data: MD5 (the
// release detection, over a file read in chunks) and SHA-384 (the volume table's digest).
#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"

#include <benchmark/benchmark.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>
#include <crypto++/sha.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

constexpr uint32_t kChunk = 64 << 10;

byteEx Data(int64_t n) {
    std::string s;
    for (int i = 0; int64_t(s.size()) < n; ++i)
        s += "block " + std::to_string(i * 7919 % 4099);
    s.resize(size_t(n));
    return byteEx(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(n));
}

template <uint32_t Id>
void WrapperCalculate(benchmark::State& state) {
    byteEx data = Data(state.range(0));
    CHashAlgm hash(Id);
    byteEx digest;
    for (auto _ : state) {
        hash.Calculate(digest, data);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <class H>
void DirectCalculate(benchmark::State& state) {
    byteEx data = Data(state.range(0));
    H hash;
    CryptoPP::byte digest[H::DIGESTSIZE];
    for (auto _ : state) {
        hash.CalculateDigest(digest, data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A file's bytes pushed in chunks, then the digest.
template <uint32_t Id>
void WrapperChunks(benchmark::State& state) {
    byteEx data = Data(state.range(0));
    CHashAlgm hash(Id);
    byteEx digest;
    for (auto _ : state) {
        for (uint32_t at = 0; at < data.size(); at += kChunk)
            hash.IterPush(data.data() + at, std::min(kChunk, data.size() - at));
        hash.IterFinal(digest);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <class H>
void DirectChunks(benchmark::State& state) {
    byteEx data = Data(state.range(0));
    H hash;
    CryptoPP::byte digest[H::DIGESTSIZE];
    for (auto _ : state) {
        for (uint32_t at = 0; at < data.size(); at += kChunk)
            hash.Update(data.data() + at, std::min(kChunk, data.size() - at));
        hash.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The machine is shared: the fastest of five repetitions is the one least disturbed.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Repetitions(5)->ComputeStatistics("min", Fastest);
}
void File(benchmark::internal::Benchmark* b) {
    b->Arg(4 << 20)->Repetitions(5)->ComputeStatistics("min", Fastest);
}

} // namespace

BENCHMARK(WrapperCalculate<kHashMd5>)->Apply(Sizes);
BENCHMARK(DirectCalculate<CryptoPP::Weak::MD5>)->Apply(Sizes);
BENCHMARK(WrapperCalculate<kHashSha384>)->Apply(Sizes);
BENCHMARK(DirectCalculate<CryptoPP::SHA384>)->Apply(Sizes);
BENCHMARK(WrapperChunks<kHashMd5>)->Apply(File);
BENCHMARK(DirectChunks<CryptoPP::Weak::MD5>)->Apply(File);
BENCHMARK(WrapperChunks<kHashSha384>)->Apply(File);
BENCHMARK(DirectChunks<CryptoPP::SHA384>)->Apply(File);
