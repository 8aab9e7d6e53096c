/*
 * Converts text between wstringEx's UTF-16 units and wxString, one code point at a time: pairs are
 * decoded on the way in and each code point is encoded on the way out.
 */
#include "runtime/wxbridge.h"

#include "platform/utf8.h"

namespace Dunmere {

using namespace Platform;

wxString ToWxString(const wstringEx& text) {
    wxString r;
    if (text.empty()) return r;
    r.reserve(text.size());
    for (const char16_t *p = text.begin(), *end = text.end(); p < end;)
        r.append(1, wchar_t(DecodeUtf16(p, end)));
    return r;
}

wstringEx FromWxString(const wxString& text) {
    wstringEx r;
    if (text.empty()) return r;
    // A code point takes at most two units, so 3 code points reserve 7.
    r.reserve(uint32_t(text.length()) * 2 + 1);
    char16_t* out = r.writable();
    uint32_t n = 0;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        n += EncodeUtf16(char32_t(wxUniChar(*it).GetValue()), out + n);
    return r.set_size(n);
}

} // namespace Dunmere
