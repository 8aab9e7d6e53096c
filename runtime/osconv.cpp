#include "runtime/osconv.h"

#include "runtime/exceptions.h"

#include "platform/codepage.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>

namespace Dunmere {

constexpr SYS_ERROR_KEYS kConvErrorKeys{u"  sys err num  = ", u"  sys err desc = "};

// --- COSTextConv ------------------------------------------------------------------------

COSTextConv::COSTextConv(int32_t codePage)
    : _codePage(codePage) {
    _ValidCodepage(stringEx());
}

COSTextConv::COSTextConv(const stringEx& encoding)
    : _codePage(EncToCP(encoding)) {
    _ValidCodepage(encoding);
}

int32_t COSTextConv::_StandIn(int32_t codePage) noexcept {
    if (codePage == 936) return 54936;
    if (codePage == 20936) return 936;
    return 0;
}

void COSTextConv::_ValidCodepage(const stringEx& encoding) {
    int32_t cp = GetCodePage();
    while (!Platform::IsValidCodePage(uint32_t(cp))) {
        int32_t standIn = _StandIn(cp);
        if (standIn == 0) {
            CExpMessage message(
                u"COSTextConv::__ValidCodepage - invalid codepage or not installed"_wx);
            message.Detail(u"  code page     = ", uint32_t(cp));
            if (!encoding.empty())
                message.Detail(u"  from encoding = ", wstringEx().AppendNarrow(encoding));
            throw ostxtconvExp(3, message.Text());
        }
        cp = standIn;
        _codePage.store(cp, std::memory_order_relaxed);
    }
}

TTextConv* COSTextConv::NewByName(const stringEx& encoding) {
    return new COSTextConv(encoding);
}
TTextConv* COSTextConv::NewByCP(int32_t codePage) {
    return new COSTextConv(codePage);
}
TTextConv* COSTextConv::Clone() {
    return new COSTextConv(GetCodePage());
}

// Sizes the result, converts into out's tail and, when the system refuses the code page,
// moves to its stand-in and starts again. A failure leaves out's content as it was.
template <class Out, class In, class Convert>
void COSTextConv::_Append(Out& out, const In& in, Convert convert, const char16_t* head) {
    if (in.empty()) return;
    const uint32_t p = out.size();
    for (;;) {
        const int32_t cp = GetCodePage();
        int error = EOVERFLOW; // an input too long for the system's counts
        if (in.size() <= uint32_t(INT_MAX)) {
            const int n = int(in.size());
            const int need = convert(uint32_t(cp), in.data(), n, nullptr, 0);
            if (need > 0) {
                out.reserve(p + uint32_t(need) + 2);
                const int r = convert(uint32_t(cp), in.data(), n, out.writable() + p, need);
                out.set_size(p + uint32_t(std::max(r, 0))); // a failure may have written there
                if (r > 0) return;
            }
            error = errno;
        }
        const int32_t standIn = error == EINVAL ? _StandIn(cp) : 0;
        if (standIn == 0) {
            throw ostxtconvExp(4, CExpMessage(wstringEx::FromLiteral(head))
                                      .Detail(u"  code page    = ", uint32_t(cp))
                                      .SysError(kConvErrorKeys, uint32_t(error))
                                      .Text());
        }
        _codePage.store(standIn, std::memory_order_relaxed);
    }
}

void COSTextConv::AppendMBtoWC(wstringEx& out, const stringEx& in) {
    _Append(out, in, Platform::MultiByteToWideChar,
            u"COSTextConv::AppendMBtoWC - failed converting multibyte string to unicode one");
}

void COSTextConv::AppendWCtoMB(stringEx& out, const wstringEx& in) {
    _Append(out, in, Platform::WideCharToMultiByte,
            u"COSTextConv::AppendWCtoMB - failed converting unicode string to multibyte one");
}

// --- the C library's converter ------------------------------------------------------------

namespace {

class CIsoSysDefConv final : public TTextConv {
public:
    TTextConv* NewByName(const stringEx&) override { return new CIsoSysDefConv(); }
    TTextConv* NewByCP(int32_t) override { return new CIsoSysDefConv(); }
    TTextConv* Clone() override { return new CIsoSysDefConv(); }
    void AppendMBtoWC(wstringEx& out, const stringEx& in) override;
    void AppendWCtoMB(stringEx& out, const wstringEx& in) override;
};

// A failed call leaves the state undefined, so every failure starts over from the initial
// state; otherwise a byte it held back would join the next one into a character that is not
// in the input. wchar_t holds whole code points here: what lies past the BMP becomes a
// surrogate pair, and what lies past Unicode (the C library decodes up to 31 bits) counts as
// undecodable.
void CIsoSysDefConv::AppendMBtoWC(wstringEx& out, const stringEx& in) {
    out.reserve(out.size() + in.size() / 2 + 1);
    std::mbstate_t state{};
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p < end) {
        wchar_t c;
        const size_t left = size_t(end - p);
        const size_t r = std::mbrtowc(&c, p, left, &state);
        if (r == 0) { // a NUL ends the text, as it does for the C library
            out.push_back(0);
            return;
        }
        if (r == size_t(-2)) { // the rest is the start of a character that never ends
            out.push_back(u'?');
            return;
        }
        if (r > left || char32_t(c) > 0x10FFFF) {
            state = std::mbstate_t{};
            out.push_back(u'?');
            ++p;
            continue;
        }
        char16_t units[2];
        out.append(units, Platform::EncodeUtf16(char32_t(c), units));
        p += r;
    }
}

void CIsoSysDefConv::AppendWCtoMB(stringEx& out, const wstringEx& in) {
    out.reserve(out.size() + in.size() / 2 + 1);
    std::mbstate_t state{};
    const char16_t* p = in.data();
    const char16_t* const end = p + in.size();
    while (p < end) {
        char bytes[MB_LEN_MAX];
        // A lone surrogate goes as it is, and the locale refuses it.
        const size_t r = std::wcrtomb(bytes, wchar_t(Platform::DecodeUtf16(p, end)), &state);
        if (r == 0 || r > sizeof bytes) {
            state = std::mbstate_t{};
            out.push_back('?');
            continue;
        }
        out.append(bytes, uint32_t(r));
    }
}

} // namespace

TTextConv* NewIsoSysDefConv() {
    return new CIsoSysDefConv();
}

} // namespace Dunmere
