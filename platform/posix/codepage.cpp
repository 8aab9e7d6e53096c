#include "platform/codepage.h"

#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Dunmere::Platform {

namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16LE is the in-memory form here");

constexpr uint32_t kCodePage1252 = 1252;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// --- test hooks -------------------------------------------------------------

std::atomic<uint32_t> g_acp{0};
std::array<std::atomic<uint32_t>, 16> g_missing{};

bool IsMarkedMissing(uint32_t cp) {
    for (auto& m : g_missing)
        if (m.load(std::memory_order_relaxed) == cp) return true;
    return false;
}

// --- where the elements go --------------------------------------------------

// Counts what a conversion produces and, when it has room, writes it.
template <class U>
class Sink {
public:
    Sink(U* out, int outSize) : _out(outSize > 0 ? out : nullptr), _cap(size_t(std::max(outSize, 0))) {}

    void Put(U u) {
        if (_out) {
            if (_n >= _cap) _overflow = true;
            else _out[_n] = u;
        }
        ++_n;
    }
    void Put(const U* p, size_t k) {
        if (_out) {
            if (k > _cap - std::min(_n, _cap)) _overflow = true;
            else std::memcpy(_out + _n, p, k * sizeof(U));
        }
        _n += k;
    }
    // The result as the services report it: the count, or 0 with errno set.
    int Result() const {
        if (_overflow) return errno = ENOBUFS, 0;
        if (_n > size_t(INT_MAX)) return errno = EINVAL, 0;
        return int(_n);
    }

private:
    U* _out;
    size_t _cap;
    size_t _n = 0;
    bool _overflow = false;
};

// --- UTF-8 ------------------------------------------------------------------
// Most text is ASCII: runs of it go sixteen elements at a time, and where a run ends the
// characters are converted one by one. Each direction is one loop, instantiated once to
// count the result and once to write it.

constexpr size_t kNoRoom = SIZE_MAX;
constexpr size_t kBlock = 16;

// How many of the 16 bytes at p are ASCII before the first that is not. With kWrite, all 16
// are also widened into out (those past the ASCII ones are scratch that later writes
// replace).
template <bool kWrite>
inline size_t AsciiBytes16(const char* p, char16_t* out) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (kWrite) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    }
    const unsigned high = unsigned(_mm_movemask_epi8(v));
    return high ? size_t(std::countr_zero(high)) : kBlock;
#else
    size_t i = 0;
    for (; i < kBlock && uint8_t(p[i]) < 0x80; ++i)
        if constexpr (kWrite) out[i] = char16_t(p[i]);
    return i;
#endif
}

// The same for 16 units: how many are ASCII, and with kWrite all 16 narrowed into out.
template <bool kWrite>
inline size_t AsciiUnits16(const char16_t* p, char* out) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    if constexpr (kWrite) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    const __m128i notAscii = _mm_set1_epi16(int16_t(0xFF80)), zero = _mm_setzero_si128();
    const __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, notAscii), zero),
                                          _mm_cmpeq_epi16(_mm_and_si128(b, notAscii), zero));
    const unsigned mask = unsigned(_mm_movemask_epi8(ascii));
    return mask == 0xFFFF ? kBlock : size_t(std::countr_one(mask));
#else
    size_t i = 0;
    for (; i < kBlock && p[i] < 0x80; ++i)
        if constexpr (kWrite) out[i] = char(p[i]);
    return i;
#endif
}

// The well-formed two-, three- and four-byte forms are decoded here (the three-byte ones
// only where the lead needs no range check on the second byte); everything else, ill-formed
// input included, goes to the full decoder.
inline char32_t DecodeUtf8Char(const char*& p, const char* end) {
    const uint8_t b0 = uint8_t(p[0]);
    if (b0 >= 0xC2 && b0 < 0xE0 && end - p >= 2) {
        const uint8_t b1 = uint8_t(p[1]);
        if ((b1 & 0xC0) == 0x80) {
            p += 2;
            return char32_t(b0 & 0x1F) << 6 | (b1 & 0x3F);
        }
    } else if (b0 > 0xE0 && b0 < 0xF0 && b0 != 0xED && end - p >= 3) {
        const uint8_t b1 = uint8_t(p[1]), b2 = uint8_t(p[2]);
        if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
            p += 3;
            return char32_t(b0 & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (b2 & 0x3F);
        }
    } else if (b0 >= 0xF0 && b0 < 0xF5 && end - p >= 4) {
        // F0 and F4 narrow the second byte: no overlong forms, nothing past U+10FFFF
        const uint8_t b1 = uint8_t(p[1]), b2 = uint8_t(p[2]), b3 = uint8_t(p[3]);
        const uint8_t low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
        if (b1 >= low && b1 <= high && (b2 & 0xC0) == 0x80 && (b3 & 0xC0) == 0x80) {
            p += 4;
            return char32_t(b0 & 0x07) << 18 | char32_t(b1 & 0x3F) << 12 |
                   char32_t(b2 & 0x3F) << 6 | (b3 & 0x3F);
        }
    }
    return DecodeUtf8(p, end);
}

// Units below U+0800 and those of the BMP that are not surrogates are encoded here; pairs
// and lone surrogates go to the full encoder.
inline size_t EncodeUtf8Char(const char16_t*& p, const char16_t* end, char* out) {
    const char16_t c = *p;
    if (c < 0x800) {
        ++p;
        if (c < 0x80) return out[0] = char(c), 1;
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0xD800 || c > 0xDFFF) {
        ++p;
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    return EncodeUtf8(DecodeUtf16(p, end), out);
}

// The UTF-16 form of [p, end): its unit count, and with kWrite the units in out (cap of
// them; kNoRoom when that is too few).
template <bool kWrite>
size_t DecodeUtf8Run(const char* p, const char* const end, char16_t* out, size_t cap) {
    size_t n = 0;
    while (p < end) {
        if (end - p >= ptrdiff_t(kBlock) && (!kWrite || cap - n >= kBlock)) {
            const size_t ascii = AsciiBytes16<kWrite>(p, kWrite ? out + n : nullptr);
            p += ascii;
            n += ascii;
            if (ascii == kBlock) continue;
        } else if (uint8_t(*p) < 0x80) {
            if constexpr (kWrite) {
                if (n == cap) return kNoRoom;
                out[n] = char16_t(*p);
            }
            ++p;
            ++n;
            continue;
        }
        const char32_t c = DecodeUtf8Char(p, end);
        const size_t k = c < 0x10000 ? 1 : 2;
        if constexpr (kWrite) {
            if (cap - n < k) return kNoRoom;
            EncodeUtf16(c, out + n);
        }
        n += k;
    }
    return n;
}

// The UTF-8 form of [p, end) in the same way.
template <bool kWrite>
size_t EncodeUtf8Run(const char16_t* p, const char16_t* const end, char* out, size_t cap) {
    size_t n = 0;
    while (p < end) {
        if (end - p >= ptrdiff_t(kBlock) && (!kWrite || cap - n >= kBlock)) {
            const size_t ascii = AsciiUnits16<kWrite>(p, kWrite ? out + n : nullptr);
            p += ascii;
            n += ascii;
            if (ascii == kBlock) continue;
        }
        char bytes[4];
        const size_t k = EncodeUtf8Char(p, end, bytes);
        if constexpr (kWrite) {
            if (cap - n < k) return kNoRoom;
            std::memcpy(out + n, bytes, k);
        }
        n += k;
    }
    return n;
}

// What the services report for a count of the two runs above.
int RunResult(size_t n) {
    if (n == kNoRoom) return errno = ENOBUFS, 0;
    if (n > size_t(INT_MAX)) return errno = EINVAL, 0;
    return int(n);
}

// --- 1252 -------------------------------------------------------------------

// 0x80-0x9F; the five bytes the code page leaves undefined stand for the C1
// controls of the same value, as the system maps them.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void Decode1252(const char* p, const char* end, Sink<char16_t>& sink) {
    for (; p < end; ++p) {
        uint8_t b = uint8_t(*p);
        sink.Put(b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : char16_t(b));
    }
}

char Encode1252Char(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
    for (int i = 0; i < 32; ++i)
        if (k1252High[i] == c) return char(0x80 + i);
    return kDefaultChar;
}

void Encode1252(const char16_t* p, const char16_t* end, Sink<char>& sink) {
    while (p < end) sink.Put(Encode1252Char(DecodeUtf16(p, end)));
}

// --- the other code pages, through iconv -------------------------------------

struct IconvName {
    uint32_t codePage;
    const char* name;
};

constexpr IconvName kIconvNames[] = {
    {37, "IBM037"},         {437, "CP437"},         {500, "IBM500"},       {737, "CP737"},
    {775, "CP775"},         {850, "CP850"},         {852, "CP852"},        {855, "CP855"},
    {857, "CP857"},         {858, "CP858"},         {860, "CP860"},        {861, "CP861"},
    {862, "CP862"},         {863, "CP863"},         {864, "CP864"},        {865, "CP865"},
    {866, "CP866"},         {869, "CP869"},         {870, "IBM870"},       {874, "CP874"},
    {875, "IBM875"},        {932, "CP932"},         {936, "CP936"},        {949, "CP949"},
    {950, "CP950"},         {1026, "IBM1026"},      {1047, "IBM1047"},     {1140, "IBM1140"},
    {1141, "IBM1141"},      {1142, "IBM1142"},      {1143, "IBM1143"},     {1144, "IBM1144"},
    {1145, "IBM1145"},      {1146, "IBM1146"},      {1147, "IBM1147"},     {1148, "IBM1148"},
    {1149, "IBM1149"},      {1200, "UTF-16LE"},     {1201, "UTF-16BE"},    {1250, "CP1250"},
    {1251, "CP1251"},       {1253, "CP1253"},       {1254, "CP1254"},      {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},       {1258, "CP1258"},      {1361, "JOHAB"},
    {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {10017, "MACUKRAINIAN"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},      {12000, "UTF-32LE"},    {12001, "UTF-32BE"},   {20127, "ANSI_X3.4-1968"},
    {20273, "IBM273"},      {20277, "IBM277"},      {20278, "IBM278"},     {20280, "IBM280"},
    {20284, "IBM284"},      {20285, "IBM285"},      {20290, "IBM290"},     {20297, "IBM297"},
    {20420, "IBM420"},      {20423, "IBM423"},      {20424, "IBM424"},     {20838, "IBM838"},
    {20866, "KOI8-R"},      {20871, "IBM871"},      {20880, "IBM880"},     {20905, "IBM905"},
    {20924, "IBM924"},      {20932, "EUC-JP"},      {20936, "GB2312"},     {21025, "IBM1025"},
    {21866, "KOI8-U"},      {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"},  {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP-2"},
    {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},     {51936, "EUC-CN"},
    {51949, "EUC-KR"},      {51950, "EUC-TW"},      {54936, "GB18030"},    {65000, "UTF-7"},
};

const char* IconvNameOf(uint32_t cp) {
    for (const auto& e : kIconvNames)
        if (e.codePage == cp) return e.name;
    return nullptr;
}

// The iconv descriptors this thread has opened, by direction. Opening one costs far more than
// converting a short text (the library looks up and loads its modules), and labels are short,
// so each is opened once per thread and reset to its initial state before every use. Failed
// opens are kept too, so a missing converter is not looked up again.
class CIconvCache {
public:
    CIconvCache() = default;
    CIconvCache(const CIconvCache&) = delete;
    CIconvCache& operator=(const CIconvCache&) = delete;
    ~CIconvCache() {
        for (const ENTRY& e : _entries)
            if (e.cd != iconv_t(-1)) iconv_close(e.cd);
    }

    iconv_t Get(const char* to, const char* from) {
        for (const ENTRY& e : _entries)
            if (e.to == to && e.from == from) return e.cd;
        _entries.push_back({to, from, iconv_open(to, from)});
        return _entries.back().cd;
    }

private:
    struct ENTRY {
        std::string to, from;
        iconv_t cd;
    };
    std::vector<ENTRY> _entries;
};

// The thread's descriptor for one conversion, in its initial shift state.
class CIconv {
public:
    CIconv(const char* to, const char* from) : _cd(_Cache().Get(to, from)) {
        if (Ok()) iconv(_cd, nullptr, nullptr, nullptr, nullptr);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool Ok() const { return _cd != iconv_t(-1); }
    // One step: what fits into [out, out + outLeft); errno as iconv leaves it.
    size_t Step(char** in, size_t* inLeft, char** out, size_t* outLeft) { return iconv(_cd, in, inLeft, out, outLeft); }

private:
    static CIconvCache& _Cache() {
        thread_local CIconvCache cache;
        return cache;
    }
    iconv_t _cd;
};

constexpr size_t kChunk = 1024;

// Feeds what one step produced into the sink, as units or bytes.
void Emit(const char* chunk, size_t bytes, Sink<char16_t>& sink) {
    for (size_t i = 0; i + 1 < bytes; i += 2) sink.Put(char16_t(uint8_t(chunk[i]) | uint8_t(chunk[i + 1]) << 8));
}
void Emit(const char* chunk, size_t bytes, Sink<char>& sink) { sink.Put(chunk, bytes); }

// Runs a whole conversion through iconv. Input that does not convert gives
// the replacement and is stepped over (one byte, or one unit when encoding);
// the shift state is closed at the end, so stateful encodings end properly.
template <class U>
bool IconvRun(CIconv& cd, const char* in, size_t n, size_t step, U replacement, Sink<U>& sink) {
    char* inp = const_cast<char*>(in); // iconv's interface; the input is not written
    char chunk[kChunk];
    auto flush = [&](char** src, size_t* left) {
        char* out = chunk;
        size_t outLeft = kChunk;
        size_t r = cd.Step(src, left, &out, &outLeft);
        Emit(chunk, size_t(out - chunk), sink);
        return r;
    };
    while (n > 0) {
        if (flush(&inp, &n) != size_t(-1)) continue;
        int err = errno;
        if (err == E2BIG) continue;
        if (err != EILSEQ && err != EINVAL) return false;
        flush(nullptr, nullptr); // back to the initial shift state first
        sink.Put(replacement);
        size_t skip = err == EINVAL ? n : std::min(step, n); // EINVAL: cut short at the end
        inp += skip;
        n -= skip;
    }
    flush(nullptr, nullptr);
    return true;
}

// The width of the code page's own units, the step over input it cannot decode.
size_t UnitBytes(uint32_t cp) {
    if (cp == 1200 || cp == 1201) return 2;
    if (cp == 12000 || cp == 12001) return 4;
    return 1;
}

bool Usable(uint32_t cp) {
    if (IsMarkedMissing(cp)) return false;
    if (cp == kCodePageUtf8 || cp == kCodePage1252) return true;
    const char* name = IconvNameOf(cp);
    return name && CIconv("UTF-16LE", name).Ok() && CIconv(name, "UTF-16LE").Ok();
}

bool BadArguments(const void* in, int n, const void* out, int outSize) {
    return !in || n <= 0 || outSize < 0 || (outSize > 0 && !out);
}

// --- locale -----------------------------------------------------------------

// The first of LC_ALL, LC_MESSAGES and LANG that is set, or null for the
// C locale.
const char* LocaleText() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string_view s(v);
            if (s == "C" || s == "POSIX" || s.starts_with("C.")) return nullptr;
            return v;
        }
    }
    return nullptr;
}

struct LOCALE_PARTS {
    std::string_view language, country;
};

// "zh_TW.UTF-8@mod" as "zh" and "TW". A bare "zh" is simplified Chinese, as gettext and the
// desktops read it.
LOCALE_PARTS SplitLocale(std::string_view text) {
    text = text.substr(0, text.find_first_of(".@"));
    size_t us = text.find('_');
    LOCALE_PARTS parts{text.substr(0, us),
                       us == std::string_view::npos ? std::string_view() : text.substr(us + 1)};
    if (us == std::string_view::npos && parts.language == "zh") parts.country = "CN";
    return parts;
}

} // namespace

uint32_t GetACP() noexcept {
    uint32_t cp = g_acp.load(std::memory_order_relaxed);
    return cp ? cp : kCodePageUtf8;
}

bool IsValidCodePage(uint32_t codePage) noexcept { return Usable(codePage); }

int MultiByteToWideChar(uint32_t cp, const char* in, int n, char16_t* out, int outSize) noexcept {
    if (BadArguments(in, n, out, outSize) || IsMarkedMissing(cp)) return errno = EINVAL, 0;
    if (cp == kCodePageUtf8) {
        return RunResult(outSize > 0 ? DecodeUtf8Run<true>(in, in + n, out, size_t(outSize))
                                     : DecodeUtf8Run<false>(in, in + n, nullptr, 0));
    }
    Sink<char16_t> sink(out, outSize);
    if (cp == kCodePage1252) {
        Decode1252(in, in + n, sink);
    } else {
        const char* name = IconvNameOf(cp);
        if (!name) return errno = EINVAL, 0;
        CIconv cd("UTF-16LE", name);
        if (!cd.Ok() || !IconvRun(cd, in, size_t(n), UnitBytes(cp), kReplacement, sink))
            return errno = EINVAL, 0;
    }
    return sink.Result();
}

int WideCharToMultiByte(uint32_t cp, const char16_t* in, int n, char* out, int outSize) noexcept {
    if (BadArguments(in, n, out, outSize) || IsMarkedMissing(cp)) return errno = EINVAL, 0;
    if (cp == kCodePageUtf8) {
        return RunResult(outSize > 0 ? EncodeUtf8Run<true>(in, in + n, out, size_t(outSize))
                                     : EncodeUtf8Run<false>(in, in + n, nullptr, 0));
    }
    Sink<char> sink(out, outSize);
    if (cp == kCodePage1252) {
        Encode1252(in, in + n, sink);
    } else {
        const char* name = IconvNameOf(cp);
        if (!name) return errno = EINVAL, 0;
        CIconv cd(name, "UTF-16LE");
        const char* bytes = reinterpret_cast<const char*>(in);
        if (!cd.Ok() || !IconvRun(cd, bytes, size_t(n) * 2, 2, kDefaultChar, sink)) return errno = EINVAL, 0;
    }
    return sink.Result();
}

int GetLocaleInfo(LocaleField field, char* out, int outSize) noexcept {
    const char* text = LocaleText();
    LOCALE_PARTS parts = text ? SplitLocale(text) : LOCALE_PARTS{"en", "US"};
    std::string_view value = field == LocaleField::Language ? parts.language : parts.country;
    if (value.empty() || !out || outSize <= int(value.size())) return errno = EINVAL, 0;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = 0;
    return int(value.size()) + 1;
}

bool UseMessagesLocale(const std::vector<std::string>& names) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    bool found = false;
    for (const std::string& name : names)
        if ((found = std::setlocale(LC_MESSAGES, name.c_str()) != nullptr)) break;
    auto utf8 = [] { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; };
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    if (std::setlocale(LC_CTYPE, messages.c_str()) && utf8()) return found;
    if (std::setlocale(LC_CTYPE, "") && utf8()) return found;
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return found;
}

std::vector<std::string> GetPreferredLanguages() {
    std::vector<std::string> languages;
    const char* list = std::getenv("LANGUAGE");
    if (!list || !LocaleText()) return languages;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        LOCALE_PARTS parts = SplitLocale(entry);
        if (parts.language.empty() || parts.language == "C" || parts.language == "POSIX") continue;
        std::string name(parts.language);
        if (!parts.country.empty()) name.append("_").append(parts.country);
        languages.push_back(std::move(name));
    }
    return languages;
}

void SetCodePageMissingForTests(uint32_t codePage, bool missing) noexcept {
    for (auto& m : g_missing) {
        uint32_t expected = missing ? 0 : codePage;
        if (m.compare_exchange_strong(expected, missing ? codePage : 0)) return;
    }
}

void SetACPForTests(uint32_t codePage) noexcept { g_acp.store(codePage, std::memory_order_relaxed); }

} // namespace Dunmere::Platform
