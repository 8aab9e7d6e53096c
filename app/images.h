// The program's built-in pictures: the refresh button's bitmap and the window and tray icons,
// kept as raw RGB pixels inside the program. The colour (1, 0, 0) is their transparent colour.
#pragma once

#include <wx/image.h>

namespace Dunmere {

// The transparent colour of every built-in picture.
inline constexpr unsigned char kImageMaskRgb[3] = {1, 0, 0};

// 15 x 15: the refresh button's arrow.
wxImage GetRefreshImage();
// 16 x 16 and 32 x 32: the program's icon.
wxImage GetIconImage16();
wxImage GetIconImage32();

} // namespace Dunmere
