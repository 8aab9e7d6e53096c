#include "platform/codepage.h"

#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string_view>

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

constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kHighBits16 = 0xFF80FF80FF80FF80ull;

void DecodeUtf8Run(const char* p, const char* end, Sink<char16_t>& sink) {
    while (p < end) {
        // Most text is ASCII: eight bytes at a time while it is.
        uint64_t w;
        if (end - p >= 8 && (std::memcpy(&w, p, 8), (w & kHighBits8) == 0)) {
            char16_t units[8];
            for (int i = 0; i < 8; ++i) units[i] = char16_t(uint8_t(p[i]));
            sink.Put(units, 8);
            p += 8;
            continue;
        }
        char16_t units[2];
        sink.Put(units, EncodeUtf16(DecodeUtf8(p, end), units));
    }
}

void EncodeUtf8Run(const char16_t* p, const char16_t* end, Sink<char>& sink) {
    while (p < end) {
        uint64_t w;
        if (end - p >= 4 && (std::memcpy(&w, p, 8), (w & kHighBits16) == 0)) {
            const char bytes[4] = {char(p[0]), char(p[1]), char(p[2]), char(p[3])};
            sink.Put(bytes, 4);
            p += 4;
            continue;
        }
        char bytes[4];
        sink.Put(bytes, EncodeUtf8(DecodeUtf16(p, end), bytes));
    }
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

// One iconv descriptor for the length of one conversion.
class CIconv {
public:
    CIconv(const char* to, const char* from) : _cd(iconv_open(to, from)) {}
    ~CIconv() {
        if (Ok()) iconv_close(_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool Ok() const { return _cd != iconv_t(-1); }
    // One step: what fits into [out, out + outLeft); errno as iconv leaves it.
    size_t Step(char** in, size_t* inLeft, char** out, size_t* outLeft) { return iconv(_cd, in, inLeft, out, outLeft); }

private:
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

} // namespace

uint32_t GetACP() noexcept {
    uint32_t cp = g_acp.load(std::memory_order_relaxed);
    return cp ? cp : kCodePageUtf8;
}

bool IsValidCodePage(uint32_t codePage) noexcept { return Usable(codePage); }

int MultiByteToWideChar(uint32_t cp, const char* in, int n, char16_t* out, int outSize) noexcept {
    if (BadArguments(in, n, out, outSize) || IsMarkedMissing(cp)) return errno = EINVAL, 0;
    Sink<char16_t> sink(out, outSize);
    if (cp == kCodePageUtf8) {
        DecodeUtf8Run(in, in + n, sink);
    } else if (cp == kCodePage1252) {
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
    Sink<char> sink(out, outSize);
    if (cp == kCodePageUtf8) {
        EncodeUtf8Run(in, in + n, sink);
    } else if (cp == kCodePage1252) {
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
    std::string_view lang = "en", country = "US";
    if (text) {
        std::string_view s(text);
        s = s.substr(0, s.find_first_of(".@"));
        size_t us = s.find('_');
        lang = s.substr(0, us);
        country = us == std::string_view::npos ? std::string_view() : s.substr(us + 1);
    }
    std::string_view value = field == LocaleField::Language ? lang : country;
    if (value.empty() || !out || outSize <= int(value.size())) return errno = EINVAL, 0;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = 0;
    return int(value.size()) + 1;
}

void SetCodePageMissingForTests(uint32_t codePage, bool missing) noexcept {
    for (auto& m : g_missing) {
        uint32_t expected = missing ? 0 : codePage;
        if (m.compare_exchange_strong(expected, missing ? codePage : 0)) return;
    }
}

void SetACPForTests(uint32_t codePage) noexcept { g_acp.store(codePage, std::memory_order_relaxed); }

} // namespace Dunmere::Platform
