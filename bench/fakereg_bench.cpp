// The settings tree: parsing and compiling the record of a tree of 10,000 keys with five values
// each, and looking a value up by its key path.
#include "system/fakereg.h"

#include "runtime/strings.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Dunmere;

namespace {

constexpr uint32_t kTop = 100;   // keys below the root
constexpr uint32_t kInner = 100; // keys below each of them: 10,000 in all

wstringEx KeyPath(uint32_t top, uint32_t inner) {
    wstringEx path(u"group");
    path.AppendUInt(top).append(u"\\entry").AppendUInt(inner);
    return path;
}

// Every key of the tree holds one value of five different types.
const CFakeRegistry& Tree() {
    static const CFakeRegistry tree = [] {
        CFakeRegistry root;
        const byteEx blob(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
        for (uint32_t top = 0; top < kTop; ++top) {
            for (uint32_t inner = 0; inner < kInner; ++inner) {
                CFakeRegistry key = root.GainSubkey(KeyPath(top, inner));
                key.WriteValue(u"Count"_wx, top * kInner + inner);
                key.WriteValue(u"Size"_wx, uint64_t(top) << 40 | inner);
                key.WriteValue(u"Path"_wx, u"/home/player/games/starcraft/maps"_wx, false);
                key.WriteRawValue(u"Digest"_wx, blob, T_BLOB);
                uint8_t yes = 1;
                key.WriteRawValue(u"Enabled"_wx, &yes, 1, T_BOOL);
            }
        }
        return root;
    }();
    return tree;
}

const byteEx& Record() {
    static const byteEx record = [] {
        CFakeRegistry tree = Tree();
        byteEx out;
        tree.Save(out);
        return out;
    }();
    return record;
}

void BM_Compile(benchmark::State& state) {
    CFakeRegistry tree = Tree();
    byteEx out;
    for (auto _ : state) {
        tree.Save(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
    const byteEx& record = Record();
    CFakeRegistry tree;
    for (auto _ : state) {
        tree.Load(record);
        benchmark::DoNotOptimize(&tree);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_LookupByPath(benchmark::State& state) {
    const CFakeRegistry& tree = Tree();
    std::vector<wstringEx> paths;
    for (uint32_t i = 0; i < 1024; ++i)
        paths.push_back(KeyPath((i * 37) % kTop, (i * 61) % kInner));
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        uint32_t count = 0;
        tree.ObtainSubkey(paths[i++ & 1023]).ReadValue(u"Count"_wx, count);
        sum += count;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LookupByPath);

} // namespace
