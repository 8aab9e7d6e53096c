// Lz4DecompByteEx against the bare LZ4 decoder on the same blob.
#include "runtime/lz4blob.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <string>
#include <vector>

using namespace Dunmere;

namespace {

struct Blob {
    std::vector<char> bytes;
    int plain = 0;
};

Blob MakeBlob(int plain) {
    std::string text;
    for (int i = 0; int(text.size()) < plain; ++i) text += "label " + std::to_string(i % 500) + "\n";
    text.resize(size_t(plain));
    Blob b;
    b.plain = plain;
    b.bytes.resize(size_t(LZ4_compressBound(plain)) + 4);
    int n = LZ4_compress_default(text.data(), b.bytes.data(), plain, int(b.bytes.size()));
    b.bytes.resize(size_t(n));
    for (int i = 0; i < 4; ++i) b.bytes.push_back(char(uint32_t(plain) >> (8 * i)));
    return b;
}

void Library(benchmark::State& state) {
    Blob b = MakeBlob(int(state.range(0)));
    byteEx out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Lz4DecompByteEx(out, b.bytes.data(), uint32_t(b.bytes.size())));
    }
    state.SetBytesProcessed(state.iterations() * b.plain);
}

void Direct(benchmark::State& state) {
    Blob b = MakeBlob(int(state.range(0)));
    std::vector<char> out(size_t(b.plain));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(b.bytes.data(), out.data(),
                                                     int(b.bytes.size()) - 4, b.plain));
    }
    state.SetBytesProcessed(state.iterations() * b.plain);
}

} // namespace

BENCHMARK(Library)->Arg(256)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(Direct)->Arg(256)->Arg(64 << 10)->Arg(1 << 20);
