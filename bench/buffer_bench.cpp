// wstringEx against std::u16string on the operations text flows through most.
#include "runtime/strings.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Dunmere;

namespace {

const char16_t kWord[] = u"settings";
const std::u16string kHay = [] {
    std::u16string s;
    for (int i = 0; i < 200; ++i) s += u"Software\\Kovrane\\Releases\\";
    return s + u"needle";
}();

template <class S>
void Append(benchmark::State& state) {
    for (auto _ : state) {
        S s;
        for (int i = 0; i < 1000; ++i) s.append(kWord, 8);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

template <class S>
void AppendUnit(benchmark::State& state) {
    for (auto _ : state) {
        S s;
        for (int i = 0; i < 4000; ++i) s.push_back(u'x');
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}

template <class S>
void Copy(benchmark::State& state) {
    S source(kHay.data(), uint32_t(state.range(0)));
    for (auto _ : state) {
        S copy = source;
        benchmark::DoNotOptimize(copy.data());
    }
}

template <class S>
void Substr(benchmark::State& state) {
    S source(kHay.data(), uint32_t(kHay.size()));
    for (auto _ : state) {
        S part = source.substr(100, 64);
        benchmark::DoNotOptimize(part.data());
    }
}

template <class S>
void Find(benchmark::State& state) {
    S hay(kHay.data(), uint32_t(kHay.size()));
    for (auto _ : state) benchmark::DoNotOptimize(hay.find(u"needle", 0, 6));
}

} // namespace

BENCHMARK(Append<wstringEx>);
BENCHMARK(Append<std::u16string>);
BENCHMARK(AppendUnit<wstringEx>);
BENCHMARK(AppendUnit<std::u16string>);
BENCHMARK(Copy<wstringEx>)->Arg(8)->Arg(4096);
BENCHMARK(Copy<std::u16string>)->Arg(8)->Arg(4096);
BENCHMARK(Substr<wstringEx>);
BENCHMARK(Substr<std::u16string>);
BENCHMARK(Find<wstringEx>);
BENCHMARK(Find<std::u16string>);
