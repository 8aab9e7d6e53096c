// Encoding and decoding ISXF items in memory: a record of small numbers (mostly tag bytes and
// fixed fields) and one of short texts, each 10,000 items, written into a growing buffer and
// read back under a bound.
#include "system/isxf.h"
#include "system/stream.h"

#include "runtime/strings.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Dunmere;

namespace {

constexpr int kItems = 10000;

const stringEx& Text() {
    static const stringEx text("a setting's value of some length");
    return text;
}

// Numbers of every width, a few of them zero (one-byte void items).
void PutNumbers(CISXFWriter<CByteExWriter>& w) {
    for (int i = 0; i < kItems; ++i) {
        switch (i % 5) {
        case 0:
            w.PutInt32(i);
            break;
        case 1:
            w.PutInt64(int64_t(i) << 33);
            break;
        case 2:
            w.PutDouble(i * 0.5);
            break;
        case 3:
            w.PutSize(uint32_t(i));
            break;
        default:
            w.PutSmallEnum(uint8_t(i));
            break;
        }
    }
}
void GetNumbers(CISXFReader<CByteExReader>& r) {
    for (int i = 0; i < kItems; ++i) {
        switch (i % 5) {
        case 0:
            benchmark::DoNotOptimize(r.GetInt32());
            break;
        case 1:
            benchmark::DoNotOptimize(r.GetInt64());
            break;
        case 2:
            benchmark::DoNotOptimize(r.GetDouble());
            break;
        case 3:
            benchmark::DoNotOptimize(r.GetSize());
            break;
        default:
            benchmark::DoNotOptimize(r.GetSmallEnum());
            break;
        }
    }
}

void PutTexts(CISXFWriter<CByteExWriter>& w) {
    for (int i = 0; i < kItems; ++i)
        w.PutString(Text());
}
void GetTexts(CISXFReader<CByteExReader>& r) {
    stringEx s;
    for (int i = 0; i < kItems; ++i) {
        r.GetString(s);
        benchmark::DoNotOptimize(s.data());
    }
}

using TPut = void (*)(CISXFWriter<CByteExWriter>&);
using TGet = void (*)(CISXFReader<CByteExReader>&);

void Encode(benchmark::State& state, TPut put) {
    uint32_t size = 0;
    for (auto _ : state) {
        byteEx b;
        CByteExWriter out(b);
        CISXFWriter<CByteExWriter> w(kISXFUnlimited, out);
        put(w);
        size = b.size();
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}

void Decode(benchmark::State& state, TPut put, TGet get) {
    byteEx b;
    CByteExWriter out(b);
    CISXFWriter<CByteExWriter> w(kISXFUnlimited, out);
    put(w);
    for (auto _ : state) {
        CByteExReader in(b);
        CISXFReader<CByteExReader> r(b.size(), in);
        get(r);
        if (r.GetBound() != 0) state.SkipWithError("record not used up");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * b.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}

void EncodeNumbers(benchmark::State& state) {
    Encode(state, PutNumbers);
}
void DecodeNumbers(benchmark::State& state) {
    Decode(state, PutNumbers, GetNumbers);
}
void EncodeTexts(benchmark::State& state) {
    Encode(state, PutTexts);
}
void DecodeTexts(benchmark::State& state) {
    Decode(state, PutTexts, GetTexts);
}

} // namespace

BENCHMARK(EncodeNumbers);
BENCHMARK(DecodeNumbers);
BENCHMARK(EncodeTexts);
BENCHMARK(DecodeTexts);
