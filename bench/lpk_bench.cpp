// Looking up the application's texts: the English pack through GetLangText and through the
// pack's own tables, against std::unordered_map holding the same texts (what a program that
// keeps its translations in memory would use).
#include "wxml/langpack.h"

#include "runtime/strings.h"
#include "volume/sysvfile.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

using namespace Dunmere;

namespace {

// The English pack the build compiles, made current, and its keys.
struct ENGLISH {
    CLangPackHandle pack{new CLangPack};
    std::vector<stringEx> keys;

    ENGLISH() {
        CSysVFile file(wstringEx().AppendNarrow(DUNMERE_ENGLISH_LPK), u"english.lpk"_wx);
        pack->Open(file);
        for (const auto& entry : pack->Keys()) keys.push_back(entry.first);
        SetLangPack(pack);
    }
};

const ENGLISH& English() {
    static const ENGLISH english;
    return english;
}

std::string Std(const stringEx& s) {
    return std::string(s.data(), s.size());
}

void BM_GetLangText(benchmark::State& state) {
    const auto& keys = English().keys;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetLangText(keys[i]));
        i = (i + 1) % keys.size();
    }
}
BENCHMARK(BM_GetLangText);

void BM_UnorderedMapText(benchmark::State& state) {
    const auto& keys = English().keys;
    std::unordered_map<std::string, std::u16string> texts;
    std::vector<std::string> lookups;
    for (const stringEx& key : keys) {
        wstringEx text = GetLangText(key);
        texts.emplace(Std(key), std::u16string(text.data(), text.size()));
        lookups.push_back(Std(key));
    }
    size_t i = 0;
    for (auto _ : state) {
        std::u16string text = texts.find(lookups[i])->second; // a copy, as GetLangText returns
        benchmark::DoNotOptimize(text);
        i = (i + 1) % lookups.size();
    }
}
BENCHMARK(BM_UnorderedMapText);

// The pack's tables without the conversion to UTF-16.
void BM_PackRecordLabel(benchmark::State& state) {
    const ENGLISH& english = English();
    size_t i = 0;
    for (auto _ : state) {
        uint32_t id = english.pack->GainRecordId(english.keys[i], false);
        benchmark::DoNotOptimize(&english.pack->GetLabel(id, 0));
        i = (i + 1) % english.keys.size();
    }
}
BENCHMARK(BM_PackRecordLabel);

void BM_UnorderedMapLabel(benchmark::State& state) {
    const ENGLISH& english = English();
    std::unordered_map<std::string, stringEx> labels;
    std::vector<std::string> lookups;
    for (const stringEx& key : english.keys) {
        uint32_t id = english.pack->GainRecordId(key, false);
        labels.emplace(Std(key), english.pack->GetLabel(id, 0));
        lookups.push_back(Std(key));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&labels.find(lookups[i])->second);
        i = (i + 1) % lookups.size();
    }
}
BENCHMARK(BM_UnorderedMapLabel);

} // namespace
