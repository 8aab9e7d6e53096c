// Text conversion between multibyte text (stringEx) and UTF-16 (wstringEx).
//
// Every conversion of the library goes through TTextConv. Four back-ends
// implement it: the system code-page services ("MSW", runtime/osconv.h), the
// C library's multibyte functions in the current locale ("ISOC", also
// runtime/osconv.h), a libiconv and an ICU common library loaded at run time
// ("ICONV", "ICU", runtime/libconv.h). The base class itself is the last
// resort, the byte-copy converter: bytes widen to units by sign extension and
// units narrow to their low byte, so bytes -> units -> bytes is lossless.
//
// Converters are handed out in counted handles (GainConv and friends), or
// borrowed per thread (GetThreadUtf8Conv, GetThreadSysConv); the entry points
// at the end never raise a conversion error.
#pragma once

#include "runtime/shared_handle.h"
#include "runtime/strings.h"

#include <cstdint>
#include <vector>

namespace Dunmere {

class TTextConv {
public:
    TTextConv() = default;
    TTextConv(const TTextConv&) = delete;
    TTextConv& operator=(const TTextConv&) = delete;
    // Back-ends that hold library state may fail to release it.
    virtual ~TTextConv() noexcept(false);

    // New converters of the same back-end (caller owns them).
    virtual TTextConv* NewByName(const stringEx& encoding);
    virtual TTextConv* NewByCP(int32_t codePage);
    virtual TTextConv* Clone();

    // Append the UTF-16 decoding of in to out, or the multibyte encoding of
    // in to out.
    virtual void AppendMBtoWC(wstringEx& out, const stringEx& in);
    virtual void AppendWCtoMB(stringEx& out, const wstringEx& in);

    wstringEx DecodeToWide(const stringEx& in);
    stringEx EncodeFromWide(const wstringEx& in);

    // The code page of an encoding name: "CP" and a number give the number,
    // any other name is looked up in the charset table (runtime/charset.h);
    // tconvExp 1 for a name it cannot map.
    static int32_t EncToCP(const stringEx& encoding);
};

// Deletes a converter; when its destructor raises, the memory is freed and
// the exception raised again. Nothing for null.
void DeleteTextConv(TTextConv* conv);

namespace IMPL {
struct TTextConvTraits {
    using value_type = TTextConv*;
    static constexpr TTextConv* Invalid() noexcept { return nullptr; }
    static void Destroy(TTextConv* conv) { DeleteTextConv(conv); }
};
} // namespace IMPL

// Shared ownership of one converter; the last holder deletes it.
class CTextConvHandle : public TSharedHandle<IMPL::TTextConvTraits> {
public:
    using TSharedHandle::TSharedHandle;

    TTextConv* operator->() const noexcept { return Get(); }
    // Shares other's converter; nothing when both already hold the same one.
    void Assign(const CTextConvHandle& other) {
        if (Get() != other.Get()) *this = other;
    }
};

// --- choosing a back-end ------------------------------------------------------

// Back-end bits of DUNMERE_TEXTCONV_IGNORE_LIST.
enum : int32_t { TEXTCONV_MSW = 1, TEXTCONV_ICONV = 2, TEXTCONV_ICU = 4, TEXTCONV_ISOC = 8 };

// The back-ends switched off for this process, read once.
int32_t ReadConvIgnoreList();

namespace IMPL {
// The mask of a list such as "msw; ICU": items separated by ",", ";", "/" or "|", blanks
// around them ignored, names compared without regard to case, other words adding nothing.
int32_t ParseConvIgnoreList(const stringEx& list);
} // namespace IMPL

int32_t GetSysCodePage();
bool IsSysCodePageUtf8();
stringEx GetSysEncName();
// The user's locale as language_COUNTRY, for example "zh_CN"; "en_US" when
// either part is unknown.
stringEx GetSysLocaleName();
// The languages the user put before the locale (LANGUAGE), in order: "zh_TW" or a bare "en";
// none under the C locale. Read anew at each call.
std::vector<stringEx> GetSysPreferredLocales();

// A new converter for a code page or an encoding name (either may be 0 or
// empty); never raises a conversion error, the byte-copy converter being
// the last resort.
CTextConvHandle GainConv(int32_t codePage, const stringEx& encoding);
CTextConvHandle GainConvByName(const stringEx& encoding);
CTextConvHandle GainSysConv();
CTextConvHandle GainUtf8Conv();

// --- per-thread converters ------------------------------------------------------

// Borrowed: valid on the calling thread until ReleaseThreadConvs runs there.
TTextConv* GetThreadSysConv();
TTextConv* GetThreadUtf8Conv();
// Called when a thread ends; never raises.
void ReleaseThreadConvs() noexcept;

// --- entry points that never raise a conversion error -------------------------

// Through the thread's UTF-8 converter; on any failure the units are cut to
// their low byte, or the bytes widened, instead.
stringEx WCtoUtf8(const wstringEx& text);
void AssignWCtoUtf8(stringEx& out, const wstringEx& text);
wstringEx Utf8toWC(const stringEx& text);
void AssignUtf8toWC(wstringEx& out, const stringEx& text);
// Narrow text of the system code page, or wide text as it is, as wide text.
wstringEx SysMBtoWC(const stringEx& text);
inline wstringEx ToWC(const wstringEx& text) {
    return text;
}

} // namespace Dunmere
