#include "runtime/libconv.h"

#include "runtime/charset.h"
#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"

#include <unicode/uvernum.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <exception>
#include <limits>
#include <utility>

namespace Dunmere {

namespace IMPL {

// iconv_t is a pointer in the C library's iconv and in libiconv alike.
using IConvOpenProc = void*(const char* to, const char* from);
using IConvProc = size_t(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
using IConvCloseProc = int(void* cd);

// ICU's UErrorCode is an int, UChar a 16-bit unit, UConverter opaque.
using UcnvOpenProc = void*(const char* name, int32_t* error);
using UcnvToUCharsProc = int32_t(void* converter, char16_t* dest, int32_t capacity, const char* src,
                                 int32_t length, int32_t* error);
using UcnvFromUCharsProc = int32_t(void* converter, char* dest, int32_t capacity,
                                   const char16_t* src, int32_t length, int32_t* error);
using UcnvCloseProc = void(void* converter);
using UErrorNameProc = const char*(int32_t error);

// The loader is null until a load has succeeded.
struct TLoadedLibrary {
    TLoadedLibrary() = default;
    TLoadedLibrary(const TLoadedLibrary&) = delete;
    TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;
    ~TLoadedLibrary() { Free(); }

    // A library that refuses to unload only stays mapped until the process ends.
    void Free() noexcept {
        try {
            delete std::exchange(loader, nullptr);
        } catch (const dunmereExp&) {
        }
    }

    CDllLoader* loader = nullptr;
};

struct ICONV_API : TLoadedLibrary {
    IConvOpenProc* open = nullptr;
    IConvProc* convert = nullptr;
    IConvCloseProc* close = nullptr;
};

struct ICU_API : TLoadedLibrary {
    UcnvOpenProc* open = nullptr;
    UcnvToUCharsProc* toUChars = nullptr;
    UcnvFromUCharsProc* fromUChars = nullptr;
    UcnvCloseProc* close = nullptr;
    UErrorNameProc* errorName = nullptr;
};

} // namespace IMPL

namespace {

using IMPL::ICONV_API;
using IMPL::ICU_API;
using CLockHandle = TSharedHandle<TDeleteTraits<CRecursiveLock>>;

// One library's process-wide state. The process keeps one reference of each handle until
// exit; every converter holds one more for its lifetime.
template <class Api>
struct TLibraryState {
    CLockHandle lock{new CRecursiveLock()};
    TSharedHandle<TDeleteTraits<Api>> api{new Api()};
    bool tried = false; // set by the first load attempt, never cleared
};

struct ICU_STATE : TLibraryState<ICU_API> {
    wstringEx version; // empty until the load needs it
};

TLibraryState<ICONV_API>& GetIConvState() {
    return GetLazyObject([] { return new TLibraryState<ICONV_API>(); });
}

ICU_STATE& GetIcuState() {
    return GetLazyObject([] { return new ICU_STATE(); });
}

// Loads the library on the first call of the process (load fills the entry points or raises);
// later calls only take a reference, or raise the early fault when that first load failed.
template <class Exp, class State, class Api, class Load>
void TakeLibrary(State& state, IMPL::TLibraryRef<Api>& ref, const char16_t* earlyFault, Load load) {
    CLockGuard guard(*state.lock.Get());
    if (!state.tried) {
        state.tried = true;
        load(state);
    } else if (!state.api.Get()->loader) {
        throw Exp(3, wstringEx(earlyFault));
    }
    ref.lock = state.lock;
    ref.api = state.api;
}

template <class Api>
void DropLibrary(IMPL::TLibraryRef<Api>& ref) {
    if (!ref.lock.IsValid()) return;
    CLockHandle lock = std::move(ref.lock); // outlives the guard
    CLockGuard guard(*lock.Get());
    ref.api.Release();
}

// Runs find, which loads the library into api and looks up its entry points. Any failure
// frees what was loaded and raises Exp 3: head + what failed + the loader's message.
template <class Exp, class Api, class Find>
void LoadApi(Api& api, const char16_t* head, const char16_t* lookupFailure, Find find) {
    try {
        find(api);
    } catch (const dlllExp& e) {
        api.Free();
        const char16_t* what = e.GetCode() == 1 ? u"failed load dynamic library" : lookupFailure;
        throw Exp(3, CExpMessage(wstringEx(head) + what).Wrap(e).Text());
    } catch (...) {
        api.Free();
        throw Exp(3, wstringEx(head) + u"unknwon error");
    }
}

template <class F>
F* Proc(const CDllLoader& loader, stringEx name) {
    return reinterpret_cast<F*>(loader.GetProc(name.c_str()));
}

// libiconv exports its functions under its own names; the C library's iconv, the fallback,
// under the standard ones.
void FindIConv(ICONV_API& api) {
    try {
        api.loader = new CDllLoader(u"libiconv"_wx, wstringEx(), u"so.2"_wx);
    } catch (const dlllExp& e) {
        if (e.GetCode() != 1) throw;
        api.loader = new CDllLoader(u"libc"_wx, wstringEx(), u"so.6"_wx);
    }
    try {
        api.open = Proc<IMPL::IConvOpenProc>(*api.loader, "libiconv_open"_sx);
        api.convert = Proc<IMPL::IConvProc>(*api.loader, "libiconv"_sx);
        api.close = Proc<IMPL::IConvCloseProc>(*api.loader, "libiconv_close"_sx);
    } catch (const dlllExp& e) {
        if (e.GetCode() != 3) throw;
        api.open = Proc<IMPL::IConvOpenProc>(*api.loader, "iconv_open"_sx);
        api.convert = Proc<IMPL::IConvProc>(*api.loader, "iconv"_sx);
        api.close = Proc<IMPL::IConvCloseProc>(*api.loader, "iconv_close"_sx);
    }
}

// ICU renames its entry points per release: "_72" from release 49 on, one "_" before each
// character of the version before that ("_4_4").
stringEx IcuSuffix(const wstringEx& version) {
    stringEx suffix;
    if (version.ToInt(0, npos, 10) >= 49) return suffix.append("_").AppendWide(version);
    for (char16_t c : version)
        suffix.append("_").push_back(char(c & 0xFF));
    return suffix;
}

void FindIcu(ICU_STATE& state) {
    if (state.version.empty()) state.version.AppendNarrow(GetEnvVar("DUNMERE_LIBICU_VER"_sx));
    if (state.version.empty()) state.version.AppendInt(U_ICU_VERSION_MAJOR_NUM);
    ICU_API& api = *state.api.Get();
    api.loader = new CDllLoader(u"libicuuc.so."_wx, state.version, wstringEx());
    stringEx suffix = IcuSuffix(state.version);
    api.open = Proc<IMPL::UcnvOpenProc>(*api.loader, "ucnv_open" + suffix);
    api.toUChars = Proc<IMPL::UcnvToUCharsProc>(*api.loader, "ucnv_toUChars" + suffix);
    api.fromUChars = Proc<IMPL::UcnvFromUCharsProc>(*api.loader, "ucnv_fromUChars" + suffix);
    api.close = Proc<IMPL::UcnvCloseProc>(*api.loader, "ucnv_close" + suffix);
    api.errorName = Proc<IMPL::UErrorNameProc>(*api.loader, "u_errorName" + suffix);
}

// prefix and the code page in decimal.
stringEx CodePageName(const char* prefix, int32_t codePage) {
    stringEx name(prefix);
    if (codePage < 0) name.push_back('-');
    return name.AppendUInt(codePage < 0 ? 0u - uint32_t(codePage) : uint32_t(codePage));
}

wstringEx Wide(const stringEx& text) {
    return wstringEx().AppendNarrow(text);
}

// --- iconv ---

// Converters may be made during static initialization: nothing here needs initializing code.
void* Closed() noexcept {
    return reinterpret_cast<void*>(intptr_t(-1));
}
constexpr size_t kFailed = size_t(-1);
constexpr size_t kStep = 512; // bytes of output per call

// The units as iconv reads and writes them: UTF-16 in this machine's byte order.
constexpr bool kBigEndian = std::endian::native == std::endian::big;
constexpr const char* kUnits = kBigEndian ? "UTF-16BE" : "UTF-16LE";
constexpr const char* kToUnits = kBigEndian ? "UTF-16BE//IGNORE" : "UTF-16LE//IGNORE";

const char16_t kIConvInitFailure[] =
    u"CTextLibIConv::CTextLibIConv - failed init encoding convertion";

// The bytes that take cd back to its initial state (its shift sequence, for a stateful
// encoding), written to buffer; their count is returned.
size_t ShiftToInitial(const ICONV_API& api, void* cd, char* buffer) {
    char* out = buffer;
    size_t room = kStep;
    api.convert(cd, nullptr, nullptr, &out, &room);
    return kStep - room;
}

// One call converting into buffer; produced receives the count of bytes written.
size_t ConvertStep(const ICONV_API& api, void* cd, char*& in, size_t& left, char* buffer,
                   size_t& produced) {
    char* out = buffer;
    size_t room = kStep;
    size_t r = api.convert(cd, &in, &left, &out, &room);
    produced = kStep - room;
    return r;
}

// --- ICU ---

constexpr int32_t kIcuIllegalArgument = 1; // U_ILLEGAL_ARGUMENT_ERROR
constexpr int32_t kIcuBufferOverflow = 15; // U_BUFFER_OVERFLOW_ERROR

// U_INVALID_CHAR_FOUND, U_TRUNCATED_CHAR_FOUND, U_ILLEGAL_CHAR_FOUND: bad input, which ICU has
// substituted.
bool IsIcuCharError(int32_t error) {
    return error >= 10 && error <= 12;
}

const char16_t kIcuInitFailure[] = u"CTextLibIcu::CTextLibIcu - failed init encoding convertion";

wstringEx IcuErrorName(const ICU_API& api, int32_t error) {
    return wstringEx().AppendNarrow(api.errorName(error));
}

[[noreturn]] void RaiseIcuFailure(const ICU_API& api, const char16_t* head, int32_t error) {
    throw libicuExp(4, CExpMessage(head)
                           .Detail(u"  error code = ", error)
                           .Detail(u"  error desc = ", IcuErrorName(api, error))
                           .Text());
}

// ICU's whole-text conversion: first asked for the size it needs, then for the text, which is
// appended to out. convert (dest, capacity, error) runs one call on the whole input; length
// is the input's size, which ICU takes as a signed 32-bit count.
template <class Out, class Convert>
void IcuAppend(const ICU_API& api, Out& out, uint32_t length, Convert convert,
               const char16_t* sizeFailure, const char16_t* convertFailure) {
    constexpr uint32_t kIntMax = uint32_t(std::numeric_limits<int32_t>::max());
    uint32_t p = out.size();
    int32_t error = 0;
    int32_t needed = 0;
    if (length > kIntMax)
        error = kIcuIllegalArgument; // would read as a negative count
    else
        needed = convert(nullptr, 0, &error);
    if (error > 0 && !IsIcuCharError(error) && error != kIcuBufferOverflow)
        RaiseIcuFailure(api, sizeFailure, error);
    uint32_t n = uint32_t(std::max(needed, 0));
    if (uint64_t(p) + n + 2 > std::numeric_limits<uint32_t>::max())
        RaiseIcuFailure(api, sizeFailure, kIcuIllegalArgument);
    out.reserve(p + n + 2);
    uint32_t capacity = std::min(n + 1, kIntMax);
    error = 0;
    int32_t written = convert(out.writable() + p, int32_t(capacity), &error);
    if (error > 0 && !IsIcuCharError(error)) RaiseIcuFailure(api, convertFailure, error);
    // What was written, never more than the room given.
    out.set_size(p + std::min(uint32_t(std::max(written, 0)), capacity));
}

} // namespace

// --- CTextLibIConv ---

void CTextLibIConv::_AddRef() {
    TakeLibrary<libiconvExp>(
        GetIConvState(), _library,
        u"CTextLibIConv::__AddRef - libiconv could not be loaded (early fault)", [](auto& state) {
            LoadApi<libiconvExp>(*state.api.Get(), u"CTextLibIConv::__AddRef - ",
                                 u"failed locate iconv api", FindIConv);
        });
}

void CTextLibIConv::_Release() {
    DropLibrary(_library);
}

void* CTextLibIConv::_OpenDescriptor(stringEx to, stringEx from) {
    return _library.api.Get()->open(to.c_str(), from.c_str());
}

void CTextLibIConv::_CloseDescriptors() noexcept {
    const ICONV_API& api = *_library.api.Get();
    if (_fromWide != Closed()) api.close(_fromWide);
    if (_toWide != Closed()) api.close(_toWide);
    _toWide = _fromWide = Closed();
}

CTextLibIConv::CTextLibIConv(int32_t codePage)
    : _toWide(Closed())
    , _fromWide(Closed()) {
    _AddRef();
    try {
        _encoding = CodePageName("CP", codePage);
        _toWide = _OpenDescriptor(kToUnits, _encoding);
        if (_toWide == Closed()) {
            _encoding = CPToEnc(codePage);
            _toWide = _OpenDescriptor(kToUnits, _encoding);
        }
        if (_toWide != Closed()) _fromWide = _OpenDescriptor(_encoding + "//IGNORE", kUnits);
        if (_fromWide == Closed())
            throw libiconvExp(3, CExpMessage(kIConvInitFailure)
                                     .Detail(u"  code page     = ", codePage)
                                     .Detail(u"  encoding name = ", Wide(_encoding))
                                     .Text());
    } catch (...) {
        _CloseDescriptors();
        _Release();
        throw;
    }
}

CTextLibIConv::CTextLibIConv(const stringEx& encoding)
    : _toWide(Closed())
    , _fromWide(Closed()) {
    _AddRef();
    try {
        _encoding = encoding;
        _encoding.detach(); // kept beyond the caller's text
        _toWide = _OpenDescriptor(kToUnits, _encoding);
        if (_toWide == Closed()) {
            _encoding = CodePageName("CP", EncToCP(encoding));
            _toWide = _OpenDescriptor(kToUnits, _encoding);
            if (_toWide == Closed())
                throw libiconvExp(3, CExpMessage(kIConvInitFailure)
                                         .Detail(u"  encoding name = ",
                                                 Wide(encoding) + u" (" + Wide(_encoding) + u")")
                                         .Text());
        }
        _fromWide = _OpenDescriptor(_encoding + "//IGNORE", kUnits);
        if (_fromWide == Closed())
            throw libiconvExp(3, CExpMessage(kIConvInitFailure)
                                     .Detail(u"  encoding name = ", Wide(_encoding))
                                     .Text());
    } catch (...) {
        _CloseDescriptors();
        _Release();
        throw;
    }
}

CTextLibIConv::~CTextLibIConv() noexcept(false) {
    const ICONV_API& api = *_library.api.Get();
    bool failed = api.close(_fromWide) == -1;
    failed = api.close(_toWide) == -1 || failed;
    _toWide = _fromWide = Closed();
    _Release();
    if (failed && std::uncaught_exceptions() == 0)
        throw libiconvExp(5, u"CTextLibIConv::~CTextLibIConv - failed release lib iconv's "
                             u"convertion descriptor"_wx);
}

TTextConv* CTextLibIConv::NewByName(const stringEx& encoding) {
    return new CTextLibIConv(encoding);
}

TTextConv* CTextLibIConv::NewByCP(int32_t codePage) {
    return new CTextLibIConv(codePage);
}

TTextConv* CTextLibIConv::Clone() {
    return new CTextLibIConv(_encoding);
}

void CTextLibIConv::AppendMBtoWC(wstringEx& out, const stringEx& in) {
    if (in.empty()) return;
    CLockGuard guard(_lock);
    const ICONV_API& api = *_library.api.Get();
    char16_t units[kStep / 2];
    char* buffer = reinterpret_cast<char*>(units);
    ShiftToInitial(api, _toWide, buffer);
    char* input = const_cast<char*>(in.data()); // iconv never writes through it
    size_t left = in.size();
    while (left > 0) {
        size_t produced;
        size_t r = ConvertStep(api, _toWide, input, left, buffer, produced);
        uint32_t k = uint32_t(produced / 2);
        if (r != kFailed || k > 0) {
            out.append(units, k);
            continue;
        }
        // Nothing came of the next byte: it stands for one "?", an incomplete last byte too.
        out.push_back(u'?');
        if (left <= 1) break;
        ++input;
        --left;
    }
}

void CTextLibIConv::AppendWCtoMB(stringEx& out, const wstringEx& in) {
    if (in.empty()) return;
    CLockGuard guard(_lock);
    const ICONV_API& api = *_library.api.Get();
    char buffer[kStep];
    ShiftToInitial(api, _fromWide, buffer);
    char* input = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
    size_t left = size_t(in.size()) * 2;
    while (left > 0) {
        size_t produced;
        size_t r = ConvertStep(api, _fromWide, input, left, buffer, produced);
        if (r != kFailed || produced > 0) {
            out.append(buffer, uint32_t(produced));
            continue;
        }
        out.push_back('?');
        if (left < 3) break;
        input += 2;
        left -= 2;
    }
    // A stateful encoding (ISO-2022-JP) ends in its initial shift state.
    out.append(buffer, uint32_t(ShiftToInitial(api, _fromWide, buffer)));
}

// --- CTextLibIcu ---

void CTextLibIcu::_AddRef() {
    TakeLibrary<libicuExp>(
        GetIcuState(), _library,
        u"CTextLibIcu::__AddRef - libicu could not be loaded (early fault)", [](auto& state) {
            LoadApi<libicuExp>(*state.api.Get(), u"CTextLibIcu::__AddRef - ",
                               u"failed locate icu api", [&state](ICU_API&) { FindIcu(state); });
        });
}

void CTextLibIcu::_Release() {
    DropLibrary(_library);
}

bool CTextLibIcu::_Open(int32_t& error) {
    error = 0;
    _converter = _library.api.Get()->open(_encoding.c_str(), &error);
    return _converter != nullptr;
}

wstringEx CTextLibIcu::_ErrorName(int32_t error) const {
    return IcuErrorName(*_library.api.Get(), error);
}

CTextLibIcu::CTextLibIcu(int32_t codePage) {
    _AddRef();
    try {
        int32_t error;
        _encoding = CodePageName("windows-", codePage);
        if (_Open(error)) return;
        _encoding = CPToEnc(codePage);
        if (_Open(error)) return;
        throw libicuExp(3, CExpMessage(kIcuInitFailure)
                               .Detail(u"  code page     = ", codePage)
                               .Detail(u"  encoding name = ", Wide(_encoding))
                               .Detail(u"  error number  = ", error)
                               .Detail(u"  error desc    = ", _ErrorName(error))
                               .Text());
    } catch (...) {
        _converter = nullptr;
        _Release();
        throw;
    }
}

CTextLibIcu::CTextLibIcu(const stringEx& encoding) {
    _AddRef();
    try {
        int32_t error;
        _encoding = encoding;
        _encoding.detach(); // kept beyond the caller's text
        if (_Open(error)) return;
        _encoding = CodePageName("windows-", EncToCP(encoding));
        if (_Open(error)) return;
        throw libicuExp(
            3, CExpMessage(kIcuInitFailure)
                   .Detail(u"  encoding name = ", Wide(encoding) + u" (" + Wide(_encoding) + u")")
                   .Detail(u"  error number  = ", error)
                   .Detail(u"  error desc    = ", _ErrorName(error))
                   .Text());
    } catch (...) {
        _converter = nullptr;
        _Release();
        throw;
    }
}

CTextLibIcu::~CTextLibIcu() {
    _library.api.Get()->close(_converter);
    _converter = nullptr;
    _Release();
}

TTextConv* CTextLibIcu::NewByName(const stringEx& encoding) {
    return new CTextLibIcu(encoding);
}

TTextConv* CTextLibIcu::NewByCP(int32_t codePage) {
    return new CTextLibIcu(codePage);
}

TTextConv* CTextLibIcu::Clone() {
    return new CTextLibIcu(_encoding);
}

void CTextLibIcu::AppendMBtoWC(wstringEx& out, const stringEx& in) {
    if (in.empty()) return;
    CLockGuard guard(_lock);
    const ICU_API& api = *_library.api.Get();
    auto convert = [&](char16_t* dest, int32_t capacity, int32_t* error) {
        return api.toUChars(_converter, dest, capacity, in.data(), int32_t(in.size()), error);
    };
    IcuAppend(api, out, in.size(), convert, u"CTextLibIcu::AppendMBtoWC - failed retrive dest size",
              u"CTextLibIcu::AppendMBtoWC - failed converting string");
}

void CTextLibIcu::AppendWCtoMB(stringEx& out, const wstringEx& in) {
    if (in.empty()) return;
    CLockGuard guard(_lock);
    const ICU_API& api = *_library.api.Get();
    auto convert = [&](char* dest, int32_t capacity, int32_t* error) {
        return api.fromUChars(_converter, dest, capacity, in.data(), int32_t(in.size()), error);
    };
    IcuAppend(api, out, in.size(), convert, u"CTextLibIcu::WCtoMB - failed retrive dest size",
              u"CTextLibIcu::WCtoMB - failed converting string");
}

} // namespace Dunmere
