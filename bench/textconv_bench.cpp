// UTF-8 <-> UTF-16 through the library's entry points (Utf8toWC, WCtoUtf8) against ICU's
// converter (ucnv_toUChars / ucnv_fromUChars) and the C library's iconv, on the same 10 MB
// of mixed text: mostly ASCII, some Latin-1, CJK and emoji. The other two write into buffers
// made once, large enough for any result, which is their fastest use; the entry points make
// a new string per call.
#include "runtime/textconv.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <iconv.h>

#include <random>
#include <string>
#include <vector>

using namespace Dunmere;

namespace {

constexpr size_t kTextBytes = 10 << 20;

const std::string& MixedText() {
    static const std::string text = [] {
        static const char* const kWords[] = {"the",       "release", "folder", "settings",
                                             "StarCraft", "version", "patch",  "install",
                                             "switch",    "game"};
        static const char* const kOthers[] = {"caf\xC3\xA9",
                                              "na\xC3\xAFve",
                                              ("\xC3\x9C"
                                               "ber"), // the escape ends before "b"
                                              "\xE4\xB8\xAD\xE6\x96\x87",
                                              "\xE6\x97\xA5\xE6\x9C\xAC",
                                              "\xF0\x9F\x98\x80",
                                              "\xF0\x9F\x8E\xAE"};
        std::mt19937 random(20240611);
        std::string s;
        s.reserve(kTextBytes + 16);
        while (s.size() < kTextBytes) {
            uint32_t pick = random() % 100;
            s += pick < 92 ? kWords[pick % 10] : kOthers[pick % 7];
            s += pick % 13 == 0 ? ".\n" : " ";
        }
        return s;
    }();
    return text;
}

const std::u16string& MixedWide() {
    static const std::u16string wide = [] {
        wstringEx w = Utf8toWC(stringEx(MixedText().data(), uint32_t(MixedText().size())));
        return std::u16string(w.data(), w.size());
    }();
    return wide;
}

void Utf8toWC_Library(benchmark::State& state) {
    const stringEx in(MixedText().data(), uint32_t(MixedText().size()));
    for (auto _ : state) {
        wstringEx out = Utf8toWC(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * in.size());
}

void WCtoUtf8_Library(benchmark::State& state) {
    const wstringEx in(MixedWide().data(), uint32_t(MixedWide().size()));
    for (auto _ : state) {
        stringEx out = WCtoUtf8(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * MixedText().size());
}

// ICU's own UTF-8 converter.
class CIcu {
public:
    CIcu() {
        UErrorCode error = U_ZERO_ERROR;
        _conv = ucnv_open("UTF-8", &error);
        if (U_FAILURE(error)) _conv = nullptr;
    }
    ~CIcu() {
        if (_conv) ucnv_close(_conv);
    }
    UConverter* Get() const { return _conv; }

private:
    UConverter* _conv;
};

void Utf8toWC_Icu(benchmark::State& state) {
    CIcu icu;
    if (!icu.Get()) return state.SkipWithError("ucnv_open failed");
    const std::string& in = MixedText();
    std::vector<UChar> out(in.size() + 1);
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(icu.Get(), out.data(), int32_t(out.size()), in.data(),
                                  int32_t(in.size()), &error);
        if (U_FAILURE(error)) return state.SkipWithError("ucnv_toUChars failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * in.size());
}

void WCtoUtf8_Icu(benchmark::State& state) {
    CIcu icu;
    if (!icu.Get()) return state.SkipWithError("ucnv_open failed");
    const std::u16string& in = MixedWide();
    std::vector<char> out(in.size() * 3 + 1);
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(icu.Get(), out.data(), int32_t(out.size()), in.data(),
                                    int32_t(in.size()), &error);
        if (U_FAILURE(error)) return state.SkipWithError("ucnv_fromUChars failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * MixedText().size());
}

// One whole text through one iconv call.
void IconvRun(benchmark::State& state, const char* to, const char* from, const char* in,
              size_t inBytes, size_t outBytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return state.SkipWithError("iconv_open failed");
    std::vector<char> out(outBytes);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        size_t srcLeft = inBytes;
        char* dst = out.data();
        size_t dstLeft = out.size();
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(dst);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * MixedText().size());
}

void Utf8toWC_Iconv(benchmark::State& state) {
    const std::string& in = MixedText();
    IconvRun(state, "UTF-16LE", "UTF-8", in.data(), in.size(), in.size() * 2 + 2);
}

void WCtoUtf8_Iconv(benchmark::State& state) {
    const std::u16string& in = MixedWide();
    IconvRun(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(in.data()), in.size() * 2,
             in.size() * 3 + 1);
}

} // namespace

BENCHMARK(Utf8toWC_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8toWC_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8toWC_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(WCtoUtf8_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(WCtoUtf8_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(WCtoUtf8_Iconv)->Unit(benchmark::kMillisecond);
