// The about box's logo: a 56 x 86, 24-bit BMP file (14,502 bytes) kept inside the program as
// an LZ4 blob (UnpackLz4Blob). The build makes the blob from app/about_logo.bmp.
#pragma once

#include <cstdint>

namespace Dunmere {

extern const unsigned char kAboutLogoBlob[];
extern const uint32_t kAboutLogoBlobSize;

} // namespace Dunmere
