// The two converters backed by conversion libraries that are loaded at run time and may be
// missing:
//   CTextLibIConv - iconv, back-end "ICONV": libiconv.so.2, else the C library's own iconv;
//   CTextLibIcu   - ICU's common library, back-end "ICU": libicuuc.so.<version>, the version
//                   from DUNMERE_LIBICU_VER, else the one this program was built with.
// Each library is loaded once per process, by the first construction of a converter of its
// kind, and stays loaded until exit; after a failed load every later construction fails at
// once, without trying again. Both are made by the choice rules of runtime/textconv.h, which
// turn their construction failures into "try the next back-end".
//
// A converter locks itself during each conversion, so one converter may be shared between
// threads through a CTextConvHandle.
#pragma once

#include "runtime/lock.h"
#include "runtime/shared_handle.h"
#include "runtime/textconv.h"

#include <cstdint>

namespace Dunmere {

namespace IMPL {
struct ICONV_API;
struct ICU_API;

// A converter's hold on its loaded library: the library's lock and its entry points, both
// counted, so that the library outlives every converter that uses it.
template <class Api>
struct TLibraryRef {
    TSharedHandle<TDeleteTraits<CRecursiveLock>> lock;
    TSharedHandle<TDeleteTraits<Api>> api;
};
} // namespace IMPL

// Raises libiconvExp 3 when the library or the encoding is not available, tconvExp 1 when an
// encoding name has no code page to fall back on. Conversions never raise for bad input:
// what converts to nothing at all becomes "?", one per byte or unit.
class CTextLibIConv : public TTextConv {
public:
    // Opens "CP" and the number, else the charset-table name of the code page.
    explicit CTextLibIConv(int32_t codePage);
    // Opens the name, else "CP" and the name's code page.
    explicit CTextLibIConv(const stringEx& encoding);
    // libiconvExp 5 when the library fails to release a descriptor, unless another exception
    // is unwinding.
    ~CTextLibIConv() noexcept(false) override;

    TTextConv* NewByName(const stringEx& encoding) override;
    TTextConv* NewByCP(int32_t codePage) override;
    // Reopens the encoding name that this converter opened.
    TTextConv* Clone() override;

    void AppendMBtoWC(wstringEx& out, const stringEx& in) override;
    // Ends the output in the encoding's initial shift state.
    void AppendWCtoMB(stringEx& out, const wstringEx& in) override;

private:
    // Loads the library on first use and takes this converter's reference to it.
    void _AddRef();
    void _Release();
    void* _OpenDescriptor(stringEx to, stringEx from);
    void _CloseDescriptors() noexcept;

    void* _toWide;   // iconv_t from the encoding to UTF-16
    void* _fromWide; // iconv_t from UTF-16 to the encoding
    stringEx _encoding;
    CRecursiveLock _lock;
    IMPL::TLibraryRef<IMPL::ICONV_API> _library;
};

// Raises libicuExp 3 when the library or the encoding is not available, tconvExp 1 when an
// encoding name has no code page to fall back on, and libicuExp 4 when ICU fails a
// conversion for another reason than bad input (which ICU substitutes); out is unchanged then.
class CTextLibIcu : public TTextConv {
public:
    // Opens "windows-" and the number, else the charset-table name of the code page.
    explicit CTextLibIcu(int32_t codePage);
    // Opens the name, else "windows-" and the name's code page.
    explicit CTextLibIcu(const stringEx& encoding);
    ~CTextLibIcu() override;

    TTextConv* NewByName(const stringEx& encoding) override;
    TTextConv* NewByCP(int32_t codePage) override;
    // Reopens the encoding name that this converter opened.
    TTextConv* Clone() override;

    void AppendMBtoWC(wstringEx& out, const stringEx& in) override;
    void AppendWCtoMB(stringEx& out, const wstringEx& in) override;

private:
    void _AddRef();
    void _Release();
    // Opens _encoding; error receives ICU's code when it cannot.
    bool _Open(int32_t& error);
    wstringEx _ErrorName(int32_t error) const;

    void* _converter = nullptr; // UConverter*
    stringEx _encoding;
    CRecursiveLock _lock;
    IMPL::TLibraryRef<IMPL::ICU_API> _library;
};

} // namespace Dunmere
