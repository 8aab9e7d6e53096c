/*
 * Keeps the icon and tool-tip index given to SetIcon, so _Show can set the icon again with the
 * current pack's description. An invalid kept icon means removed, and then UpdateMLText does
 * nothing.
 */
#include "wxml/mltaskbar.h"

#include "runtime/wxbridge.h"

#include <wx/bmpbndl.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gtk/gtkx.h>
#endif
#endif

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

bool CMLTaskBarIcon::IsShownInTray() const {
    if (!_icon.IsOk() || !IsIconInstalled() || !wxTaskBarIcon::IsAvailable()) return false;
#if defined(__WXGTK__) && defined(GDK_WINDOWING_X11)
    // The toolkit's icon is a plug of the program's that the host embeds; the toolkit does not
    // say whether one did.
    bool embedded = false;
    // Checks each top-level GTK window and stops at the first plug a host has embedded; only the
    // list is freed, not the windows.
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window && !embedded; window = window->next)
        embedded = GTK_IS_PLUG(window->data) && gtk_plug_get_embedded(GTK_PLUG(window->data));
    g_list_free(windows);
    return embedded;
#else
    return true;
#endif
}

bool CMLTaskBarIcon::_Show() {
    return wxTaskBarIcon::SetIcon(wxBitmapBundle(_icon), ToWxString(GetMLDesc(_tipIndex)));
}

} // namespace Dunmere::wxML
