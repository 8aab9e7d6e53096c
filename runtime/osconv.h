// The two converters that need nothing beyond the process itself:
//   COSTextConv     - the system code-page services (platform/codepage.h) for one code page,
//                     back-end "MSW", the first choice for every converter;
//   NewIsoSysDefConv - the C library's restartable multibyte functions in the current C
//                     locale, back-end "ISOC", the last real back-end before byte copying.
// Both are made by the choice rules of runtime/textconv.h; nothing else constructs them.
#pragma once

#include "runtime/textconv.h"

#include <atomic>
#include <cstdint>

namespace Dunmere {

// Raises ostxtconvExp 3 when the code page is not usable and 4 when a conversion fails.
// Bytes the code page cannot decode become U+FFFD and units it cannot encode "?", without
// an error.
class COSTextConv : public TTextConv {
public:
    // A code page that is not installed is replaced by its stand-in when there is one
    // (936 by 54936, 20936 by 936).
    explicit COSTextConv(int32_t codePage);
    // The code page of a charset-table name; tconvExp 1 for a name the table lacks.
    explicit COSTextConv(const stringEx& encoding);

    TTextConv* NewByName(const stringEx& encoding) override;
    TTextConv* NewByCP(int32_t codePage) override;
    TTextConv* Clone() override;

    // Nothing happens for an empty input; on failure out keeps what it held.
    void AppendMBtoWC(wstringEx& out, const stringEx& in) override;
    void AppendWCtoMB(stringEx& out, const wstringEx& in) override;

    // The code page converted with now: a conversion may still move it to the stand-in.
    int32_t GetCodePage() const noexcept { return _codePage.load(std::memory_order_relaxed); }

private:
    void _ValidCodepage(const stringEx& encoding);
    // The stand-in of a code page (936 -> 54936, 20936 -> 936), or 0 when it has none.
    static int32_t _StandIn(int32_t codePage) noexcept;
    template <class Out, class In, class Convert>
    void _Append(Out& out, const In& in, Convert convert, const char16_t* head);

    // Changed by a conversion that falls back while another thread may read it.
    std::atomic<int32_t> _codePage;
};

// A new converter of the C library's multibyte functions in the current C locale. Input the
// locale cannot decode gives "?" per byte, units it cannot encode "?"; it never raises a
// conversion error. UTF-16 surrogate pairs pass as one character.
TTextConv* NewIsoSysDefConv();

} // namespace Dunmere
