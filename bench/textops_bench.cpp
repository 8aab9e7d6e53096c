// The case-insensitive operations against a plain loop with the C library's
// towlower / tolower, as code without the library would write them.
#include "runtime/strings.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cwctype>
#include <string>

using namespace Dunmere;

namespace {

const std::u16string kWideA = [] {
    std::u16string s;
    for (int i = 0; i < 64; ++i) s += u"Software\\Kovrane\\Releases\\";
    return s + u"A";
}();
const std::u16string kWideB = [] {
    std::u16string s;
    for (int i = 0; i < 64; ++i) s += u"SOFTWARE\\KOVRANE\\RELEASES\\";
    return s + u"B";
}();
const std::string kHay = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "Software\\Kovrane\\Releases\\";
    return s + "StarCraft.exe";
}();

int PlainCompareNoCase(const std::u16string& a, const std::u16string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wint_t x = towlower(a[i]), y = towlower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size();
}

size_t PlainFindNoCase(const std::string& hay, const std::string& needle) {
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && tolower((unsigned char)hay[i + k]) == tolower((unsigned char)needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

void CompareNoCase_Library(benchmark::State& state) {
    wstringEx a(kWideA.data(), uint32_t(kWideA.size())), b(kWideB.data(), uint32_t(kWideB.size()));
    for (auto _ : state) benchmark::DoNotOptimize(a.CompareNoCase(b));
    state.SetItemsProcessed(state.iterations() * int64_t(kWideA.size()));
}

void CompareNoCase_Towlower(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PlainCompareNoCase(kWideA, kWideB));
    state.SetItemsProcessed(state.iterations() * int64_t(kWideA.size()));
}

void FindNoCase_Library(benchmark::State& state) {
    stringEx hay(kHay.data(), uint32_t(kHay.size()));
    for (auto _ : state) benchmark::DoNotOptimize(hay.FindNoCase("STARCRAFT.EXE"_sx));
    state.SetItemsProcessed(state.iterations() * int64_t(kHay.size()));
}

void FindNoCase_Tolower(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PlainFindNoCase(kHay, "STARCRAFT.EXE"));
    state.SetItemsProcessed(state.iterations() * int64_t(kHay.size()));
}

void Format_Library(benchmark::State& state) {
    for (auto _ : state) {
        wstringEx s;
        s.Format(u"%s=%d (%08X)", u"InstallPath", 42, 0xBEEFu);
        benchmark::DoNotOptimize(s.data());
    }
}

void Format_Snprintf(benchmark::State& state) {
    for (auto _ : state) {
        char buf[257];
        benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%s=%d (%08X)", "InstallPath", 42, 0xBEEFu));
        benchmark::DoNotOptimize(buf);
    }
}

} // namespace

BENCHMARK(CompareNoCase_Library);
BENCHMARK(CompareNoCase_Towlower);
BENCHMARK(FindNoCase_Library);
BENCHMARK(FindNoCase_Tolower);
BENCHMARK(Format_Library);
BENCHMARK(Format_Snprintf);
