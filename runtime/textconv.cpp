/*
 * Chooses and hands out text converters. Each factory tries back-ends in turn: the system
 * code-page services, then libiconv, then ICU. It skips any back-end switched off by
 * DUNMERE_TEXTCONV_IGNORE_LIST and any whose constructor raises, and ends at the C-library default
 * or byte copy. The ignore mask, code page, encoding and locale names, and the system and UTF-8
 * prototypes are held by GetLazyObject; callers get clones of the prototypes. Each thread also
 * keeps its own pair of converters in a thread-slot record that is made on first use and freed by
 * ReleaseThreadConvs. The entry points at the end copy ASCII directly and fall back to byte
 * widening or narrowing when a converter raises.
 */
#include "runtime/textconv.h"

#include "runtime/charset.h"
#include "runtime/libconv.h"
#include "runtime/lock.h"
#include "runtime/osconv.h"
#include "runtime/sync.h"
#include "runtime/sysinfo.h"

#include "platform/codepage.h"

#include <type_traits>

namespace Dunmere {

// --- the byte-copy converter ------------------------------------------------------------

TTextConv::~TTextConv() noexcept(false) = default;

// Whatever code page or name is given, another byte-copy converter results.
TTextConv* TTextConv::NewByName(const stringEx&) {
    return new TTextConv();
}
TTextConv* TTextConv::NewByCP(int32_t) {
    return new TTextConv();
}
TTextConv* TTextConv::Clone() {
    return new TTextConv();
}

// Each byte widens to one unit through AppendNarrow, so exactly in.size() units are appended.
void TTextConv::AppendMBtoWC(wstringEx& out, const stringEx& in) {
    out.AppendNarrow(in);
}
void TTextConv::AppendWCtoMB(stringEx& out, const wstringEx& in) {
    out.AppendWide(in);
}

// Goes through the virtual Append methods, so a derived back-end's conversion is used here too.
wstringEx TTextConv::DecodeToWide(const stringEx& in) {
    wstringEx out;
    AppendMBtoWC(out, in);
    return out;
}

stringEx TTextConv::EncodeFromWide(const wstringEx& in) {
    stringEx out;
    AppendWCtoMB(out, in);
    return out;
}

// A delete-expression calls the deallocation function whether or not the destructor
// throws, so a destructor that raises still has its memory freed.
void DeleteTextConv(TTextConv* conv) {
    delete conv;
}

// --- the ignore list --------------------------------------------------------------------

int32_t IMPL::ParseConvIgnoreList(const stringEx& list) {
    static constexpr struct {
        const char* name;
        int32_t bit;
    } kBackEnds[] = {{"ICONV", TEXTCONV_ICONV},
                     {"ICU", TEXTCONV_ICU},
                     {"MSW", TEXTCONV_MSW},
                     {"ISOC", TEXTCONV_ISOC}};
    const stringEx separators = ",;/|"_sx;
    int32_t mask = 0;
    // start <= size lets the loop run once past the last separator, so the final item is read, and
    // an empty list yields one empty item. Example: "msw; ICU" gives "msw", then " ICU" trimmed to
    // "ICU", so the mask is 1|4 = 5. Then start reaches 9, past the size of 8.
    for (uint32_t start = 0; start <= list.size();) {
        uint32_t stop = list.find_first_of(separators, start);
        if (stop == npos) stop = list.size();
        const stringEx item = list.subview(start, stop - start).TrimBlanks();
        // A word matching no name adds nothing; a repeated name only sets its bit again.
        for (const auto& backEnd : kBackEnds)
            if (item.EqualsNoCase(stringEx::FromLiteral(backEnd.name))) mask |= backEnd.bit;
        start = stop + 1;
    }
    return mask;
}

int32_t ReadConvIgnoreList() {
    return GetLazyObject([] {
        return new int32_t(IMPL::ParseConvIgnoreList(GetEnvVar("DUNMERE_TEXTCONV_IGNORE_LIST"_sx)));
    });
}

// --- the system's code page, encoding and locale -------------------------------------------

int32_t GetSysCodePage() {
    return GetLazyObject([] {
        // A code page of 0 from the platform is taken as UTF-8.
        uint32_t cp = Platform::GetACP();
        return new int32_t(cp == 0 ? int32_t(Platform::kCodePageUtf8) : int32_t(cp));
    });
}

bool IsSysCodePageUtf8() {
    return GetSysCodePage() == int32_t(Platform::kCodePageUtf8);
}

stringEx GetSysEncName() {
    return GetLazyObject([] {
        stringEx name;
        // If CPToEnc raises for the code page, the name becomes "ASCII" instead.
        try {
            name = CPToEnc(GetSysCodePage());
        } catch (...) {
            name = "ASCII"_sx;
        }
        return new stringEx(name.detach());
    });
}

namespace {

stringEx BuildLocaleName() {
    try {
        // A zero from either GetLocaleInfo call sends the whole name to "en_US", as does any
        // exception.
        char language[32], country[32];
        if (Platform::GetLocaleInfo(Platform::LocaleField::Language, language, 32) == 0 ||
            Platform::GetLocaleInfo(Platform::LocaleField::Country, country, 32) == 0)
            return stringEx("en_US");
        return stringEx(language) + "_"_sx + stringEx(country);
    } catch (...) {
        return stringEx("en_US");
    }
}

} // namespace

stringEx GetSysLocaleName() {
    return GetLazyObject([] { return new stringEx(BuildLocaleName()); });
}

// Nothing is cached; the platform list is read and converted at every call.
std::vector<stringEx> GetSysPreferredLocales() {
    std::vector<stringEx> locales;
    for (const std::string& name : Platform::GetPreferredLanguages())
        locales.emplace_back(name.c_str());
    return locales;
}

// --- the back-end factories ---------------------------------------------------------------

namespace {

bool IsIgnored(int32_t bit) {
    return (ReadConvIgnoreList() & bit) != 0;
}

// A new converter of the back-end, or null when the back-end is switched off or refuses;
// why it refused does not matter here, the next back-end is tried instead.
template <class Make>
TTextConv* TryNew(int32_t bit, Make make) {
    if (IsIgnored(bit)) return nullptr;
    try {
        return make();
    } catch (...) {
        return nullptr;
    }
}

// By name when there is one, then by code page when there is one.
template <class Conv>
TTextConv* TryByNameThenCP(int32_t bit, int32_t codePage, const stringEx& encoding) {
    TTextConv* conv = nullptr;
    if (!encoding.empty()) conv = TryNew(bit, [&] { return new Conv(encoding); });
    // The code page is tried only when the name gave nothing, whether the name was empty, switched
    // off or refused.
    if (!conv && codePage != 0) conv = TryNew(bit, [&] { return new Conv(codePage); });
    return conv;
}

TTextConv* TryOSConv(int32_t codePage) {
    return TryNew(TEXTCONV_MSW, [&] { return new COSTextConv(codePage); });
}

// ---- the library back-ends (runtime/libconv.h) ----
TTextConv* TryIConvConv(const stringEx& encoding) {
    return TryNew(TEXTCONV_ICONV, [&] { return new CTextLibIConv(encoding); });
}
TTextConv* TryIcuConv(const stringEx& encoding) {
    return TryNew(TEXTCONV_ICU, [&] { return new CTextLibIcu(encoding); });
}
TTextConv* TryIConvConv(int32_t codePage, const stringEx& encoding) {
    return TryByNameThenCP<CTextLibIConv>(TEXTCONV_ICONV, codePage, encoding);
}
TTextConv* TryIcuConv(int32_t codePage, const stringEx& encoding) {
    return TryByNameThenCP<CTextLibIcu>(TEXTCONV_ICU, codePage, encoding);
}
// ---- end of the library back-ends ----

TTextConv* NewDefaultConv() {
    // With the C-library back-end switched off, the default is plain byte copy.
    return IsIgnored(TEXTCONV_ISOC) ? new TTextConv() : NewIsoSysDefConv();
}

// Order for the system: the system services by code page, then libiconv and ICU by the system
// encoding name, then the C-library default.
TTextConv* BuildSysConv() {
    if (TTextConv* conv = TryOSConv(GetSysCodePage())) return conv;
    const stringEx encoding = GetSysEncName();
    if (TTextConv* conv = TryIConvConv(encoding)) return conv;
    if (TTextConv* conv = TryIcuConv(encoding)) return conv;
    return NewDefaultConv();
}

TTextConv* BuildUtf8Conv() {
    if (TTextConv* conv = TryOSConv(int32_t(Platform::kCodePageUtf8))) return conv;
    if (TTextConv* conv = TryIConvConv("UTF-8"_sx)) return conv;
    if (TTextConv* conv = TryIcuConv("UTF-8"_sx)) return conv;
    // With no UTF-8 back-end, the C-library default is used only when the system code page is
    // UTF-8 itself; otherwise byte copy is used.
    return IsSysCodePageUtf8() ? NewDefaultConv() : new TTextConv();
}

// The prototypes are only ever cloned.
TTextConv& GetSysPrototype() {
    return GetLazyObject([] { return BuildSysConv(); });
}
TTextConv& GetUtf8Prototype() {
    return GetLazyObject([] { return BuildUtf8Conv(); });
}

// When cloning raises, fallback supplies a new converter; a raise from fallback itself passes to
// the caller.
CTextConvHandle CloneOr(TTextConv& prototype, TTextConv* (*fallback)()) {
    TTextConv* conv;
    try {
        conv = prototype.Clone();
    } catch (...) {
        conv = fallback();
    }
    return CTextConvHandle(conv);
}

TTextConv* NewByteCopyConv() {
    return new TTextConv();
}

} // namespace

CTextConvHandle GainSysConv() {
    // The system prototype falls back to the C-library default, and the UTF-8 one falls back to
    // byte copy.
    return CloneOr(GetSysPrototype(), NewDefaultConv);
}

CTextConvHandle GainUtf8Conv() {
    return CloneOr(GetUtf8Prototype(), NewByteCopyConv);
}

CTextConvHandle GainConv(int32_t codePage, const stringEx& encoding) {
    // A code page or name matching the system or UTF-8 reuses a prototype clone; names compare
    // without regard to case, so "utf-8" matches "UTF-8".
    if (codePage == GetSysCodePage() || encoding.EqualsNoCase(GetSysEncName()))
        return GainSysConv();
    if (codePage == int32_t(Platform::kCodePageUtf8) || encoding.EqualsNoCase("UTF-8"_sx))
        return GainUtf8Conv();
    // The system back-end by code page first, the libraries by name first.
    if (!IsIgnored(TEXTCONV_MSW)) {
        // Each constructor failure is swallowed so that the next way is tried.
        if (codePage != 0) {
            try {
                return CTextConvHandle(new COSTextConv(codePage));
            } catch (...) {
            }
        }
        if (!encoding.empty()) {
            try {
                return CTextConvHandle(new COSTextConv(encoding));
            } catch (...) {
            }
        }
    }
    // The library factories catch constructor failures themselves; this catch also covers anything
    // raised outside them, such as reading the ignore list.
    try {
        TTextConv* conv = TryIConvConv(codePage, encoding);
        if (!conv) conv = TryIcuConv(codePage, encoding);
        if (conv) return CTextConvHandle(conv);
    } catch (...) {
    }
    // Last resort, so a returned handle always holds a converter.
    return CTextConvHandle(new TTextConv());
}

CTextConvHandle GainConvByName(const stringEx& encoding) {
    // Code page 0 counts as no code page, so only the name is tried.
    return GainConv(0, encoding);
}

// --- per-thread converters ----------------------------------------------------------------

namespace {

// What the thread slot points to. On a UTF-8 system both handles share one converter.
struct THREAD_CONVS {
    // Empty until this thread's first GetThreadSysConv; on a UTF-8 system it may share utf8's
    // converter.
    CTextConvHandle sys;
    // Empty until this thread's first GetThreadUtf8Conv; on a UTF-8 system it may share sys's
    // converter.
    CTextConvHandle utf8;
};

CTlsSlot& GetThreadSlot() {
    return GetLazyObject([] { return new CTlsSlot(); });
}

// The record is made on the thread's first call. If storing it raises, it is freed and the error
// is raised again, which GetThreadConv turns into its fallback.
THREAD_CONVS& GetThreadRecord() {
    CTlsSlot& slot = GetThreadSlot();
    if (void* value = slot.GetValue()) return *static_cast<THREAD_CONVS*>(value);
    auto* record = new THREAD_CONVS();
    try {
        slot.SetValue(record);
    } catch (...) {
        delete record;
        throw;
    }
    return *record;
}

// Borrowed by callers when their own converter cannot be had; both keep no state between
// calls, so every thread may use them at once.
TTextConv& GetByteCopyFallback() noexcept {
    static TTextConv conv;
    return conv;
}
TTextConv& GetDefaultFallback() noexcept {
    try {
        // If building the default raises, byte copy is lent instead, so this never raises.
        return GetLazyObject([] { return NewDefaultConv(); });
    } catch (...) {
        return GetByteCopyFallback();
    }
}

// The thread's converter in own, shared from other when the system code page is UTF-8
// (both are then the same conversion), else gained anew.
TTextConv* GetThreadConv(CTextConvHandle THREAD_CONVS::*own, CTextConvHandle THREAD_CONVS::*other,
                         CTextConvHandle (*gain)(), TTextConv& (*fallback)()) noexcept {
    try {
        THREAD_CONVS& record = GetThreadRecord();
        CTextConvHandle& handle = record.*own;
        if (!handle.IsValid()) {
            // Shared only on a UTF-8 system, where both handles convert alike; Assign makes the
            // two handles count the same converter.
            if (IsSysCodePageUtf8() && (record.*other).IsValid())
                handle.Assign(record.*other);
            else
                handle = gain();
        }
        return handle.Get();
    } catch (...) {
        // The fallback is lent, not stored, so the next call tries again to gain a converter.
        return &fallback();
    }
}

void ReleaseQuietly(CTextConvHandle& handle) noexcept {
    try {
        handle.Release();
    } catch (...) {
    }
}

} // namespace

TTextConv* GetThreadSysConv() {
    // The system converter falls back to the C-library default, and the UTF-8 one to byte copy.
    return GetThreadConv(&THREAD_CONVS::sys, &THREAD_CONVS::utf8, GainSysConv, GetDefaultFallback);
}

TTextConv* GetThreadUtf8Conv() {
    return GetThreadConv(&THREAD_CONVS::utf8, &THREAD_CONVS::sys, GainUtf8Conv,
                         GetByteCopyFallback);
}

void ReleaseThreadConvs() noexcept {
    try {
        CTlsSlot& slot = GetThreadSlot();
        auto* record = static_cast<THREAD_CONVS*>(slot.GetValue());
        if (!record) return;
        try {
            // The slot is cleared before the handles go, so a later call on this thread builds a
            // new record instead of reading the deleted one.
            slot.SetValue(nullptr);
        } catch (...) {
        }
        // Each handle is released on its own, so a raise from the first still lets the second go
        // and the record be deleted. When both share one converter, the last release deletes it.
        ReleaseQuietly(record->sys);
        ReleaseQuietly(record->utf8);
        delete record;
    } catch (...) {
    }
}

// --- entry points ---------------------------------------------------------------------------

namespace {

// ASCII, which most names and texts are, reads the same in UTF-8 and UTF-16: it is copied unit
// for unit into out without asking the converter. False, with out untouched, for other text.
template <class Out, class In>
bool AssignIfAscii(Out& out, const In& text) {
    const auto* p = text.data();
    const uint32_t n = text.size();
    for (uint32_t i = 0; i < n; ++i)
        if (std::make_unsigned_t<typename In::value_type>(p[i]) >= 0x80) return false;
    out.clear();
    if (n == 0) return true;
    out.reserve(n + 1); // and the terminator
    auto* dst = out.writable();
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = typename Out::value_type(p[i]);
    // set_size fixes the length after the raw writes; the reserve left one unit for the
    // terminator.
    out.set_size(n);
    return true;
}

} // namespace

void AssignWCtoUtf8(stringEx& out, const wstringEx& text) {
    // For non-ASCII text, out is cleared and the converter appends to it; if that raises, out is
    // rebuilt by cutting each unit to its low byte.
    if (AssignIfAscii(out, text)) return;
    try {
        out.clear();
        GetThreadUtf8Conv()->AppendWCtoMB(out, text);
    } catch (...) {
        out.clear();
        out.AppendWide(text);
    }
}

stringEx WCtoUtf8(const wstringEx& text) {
    stringEx out;
    AssignWCtoUtf8(out, text);
    return out;
}

void AssignUtf8toWC(wstringEx& out, const stringEx& text) {
    // Non-ASCII bytes go through the converter; if it raises, each byte is widened by sign
    // extension instead.
    if (AssignIfAscii(out, text)) return;
    try {
        out.clear();
        GetThreadUtf8Conv()->AppendMBtoWC(out, text);
    } catch (...) {
        out.clear();
        out.AppendNarrow(text);
    }
}

wstringEx Utf8toWC(const stringEx& text) {
    wstringEx out;
    AssignUtf8toWC(out, text);
    return out;
}

// Unlike Utf8toWC there is no ASCII shortcut: every text goes through the thread's system
// converter, and a raise widens the bytes instead.
wstringEx SysMBtoWC(const stringEx& text) {
    wstringEx out;
    try {
        GetThreadSysConv()->AppendMBtoWC(out, text);
    } catch (...) {
        out.clear();
        out.AppendNarrow(text);
    }
    return out;
}

} // namespace Dunmere
