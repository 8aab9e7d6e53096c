// The bridge between wstringEx (UTF-16) and the toolkit's wxString, which
// holds one code point per wchar_t here: surrogate pairs are joined on the
// way in and split on the way out; a lone surrogate passes as its own value.
#pragma once

#include "runtime/strings.h"

#include <wx/string.h>

namespace Dunmere {

wxString ToWxString(const wstringEx& text);
wstringEx FromWxString(const wxString& text);

} // namespace Dunmere
