#include "wxml/mltaskbar.h"

#include "runtime/wxbridge.h"

#include <wx/bmpbndl.h>

namespace Dunmere::wxML {

bool CMLTaskBarIcon::SetIcon(const wxIcon& icon, uint32_t id, uint32_t index) {
    _BindId(id);
    _icon = icon;
    _tipIndex = index;
    return _Show();
}

bool CMLTaskBarIcon::RemoveIcon() {
    _icon = wxIcon();
    return wxTaskBarIcon::RemoveIcon();
}

void CMLTaskBarIcon::UpdateMLText() {
    if (_icon.IsOk()) _Show();
}

bool CMLTaskBarIcon::_Show() {
    return wxTaskBarIcon::SetIcon(wxBitmapBundle(_icon), ToWxString(GetMLDesc(_tipIndex)));
}

} // namespace Dunmere::wxML
