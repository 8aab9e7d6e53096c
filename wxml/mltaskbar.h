// The tray icon whose tool tip comes from the current language pack. It keeps the icon it was
// given, so a language change can set it again with the new pack's text.
#pragma once

#include "wxml/mlobj.h"

#include <wx/icon.h>
#include <wx/taskbar.h>

#include <cstdint>

namespace Dunmere::wxML {

class CMLTaskBarIcon : public wxTaskBarIcon, public CMLObj {
public:
    CMLTaskBarIcon() = default;

    // The toolkit's own form (an icon with a fixed tool tip) stays visible beside this one.
    using wxTaskBarIcon::SetIcon;
    // Binds the record id and shows the icon with item index of the record's Descriptions as
    // its tool tip; the toolkit's result.
    bool SetIcon(const wxIcon& icon, uint32_t id, uint32_t index = 0);
    // Takes the icon out of the notification area for good: a later relabel does not bring it
    // back.
    bool RemoveIcon() override;

    // Sets the kept icon again with the tool tip of the current pack; nothing without an icon.
    void UpdateMLText() override;

    // True while a tray host shows the icon: a host is there and has embedded it. A host may
    // take a moment to embed an icon just set, and may refuse it.
    bool IsShownInTray() const;

private:
    bool _Show();

    wxIcon _icon;
    uint32_t _tipIndex = 0;
};

} // namespace Dunmere::wxML
