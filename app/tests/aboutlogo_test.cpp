// The about box's logo as the program carries it: an LZ4 blob that unpacks into a 56 x 86,
// 24-bit BMP file of 14,502 bytes.
#include "app/aboutlogo.h"

#include "runtime/lz4blob.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Dunmere {
namespace {

uint32_t U32(const byteEx& bytes, uint32_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint16_t U16(const byteEx& bytes, uint32_t at) {
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

TEST(AboutLogoTest, TheBlobUnpacksIntoA56By86TrueColourBmp) {
    ASSERT_GT(kAboutLogoBlobSize, 4u);
    EXPECT_EQ(kAboutLogoBlob[kAboutLogoBlobSize - 4] | kAboutLogoBlob[kAboutLogoBlobSize - 3] << 8,
              14502); // the trailer: the plain size
    const byteEx bmp = UnpackLz4Blob(kAboutLogoBlob, kAboutLogoBlobSize);
    ASSERT_EQ(bmp.size(), 14502u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(U32(bmp, 2), 14502u); // file size
    EXPECT_EQ(U32(bmp, 10), 54u);   // pixels right after the two headers
    EXPECT_EQ(U32(bmp, 14), 40u);   // the plain information header
    EXPECT_EQ(U32(bmp, 18), 56u);   // width
    EXPECT_EQ(U32(bmp, 22), 86u);   // height, rows from the bottom
    EXPECT_EQ(U16(bmp, 26), 1u);    // planes
    EXPECT_EQ(U16(bmp, 28), 24u);   // bits a pixel
    EXPECT_EQ(U32(bmp, 30), 0u);    // uncompressed
    // The black page around the emblem: the bottom-left corner pixel is black.
    EXPECT_EQ(bmp[54] | bmp[55] | bmp[56], 0);
}

} // namespace
} // namespace Dunmere
