// Resources and decoding: PNG and BMP made here, damaged data, missing names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/resources.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace kv {
namespace {

// Writer callback for stb_image_write: ctx is the vector the test passed in. The library may hand
// over one file in several pieces, so each piece goes on the end and nothing is replaced.
void Append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(ctx);
  out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// RGBA bytes of a 3 x 2 image: red, green, blue / half-transparent white, clear, black.
const unsigned char kRgba[] = {255, 0,   0,   255, 0, 255, 0, 255, 0, 0, 255, 255,
                               255, 255, 255, 128, 0, 0,   0, 0,   0, 0, 0,   255};

TEST(DecodeTest, PngKeepsAlpha) {
  std::vector<unsigned char> png;
  // The last argument is the row stride in bytes: 3 pixels of 4 bytes, 12.
  ASSERT_TRUE(stbi_write_png_to_func(Append, &png, 3, 2, 4, kRgba, 3 * 4));
  Image img = DecodeImage(png.data(), png.size());
  ASSERT_EQ(img.Width(), 3);
  ASSERT_EQ(img.Height(), 2);
  EXPECT_EQ(img.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(img.At(1, 0), 0xFF00FF00u);
  EXPECT_EQ(img.At(2, 0), 0xFF0000FFu);
  // The bytes 255, 255, 255, 128 come back with alpha in the top byte: 0x80 above 0xFFFFFF.
  EXPECT_EQ(img.At(0, 1), 0x80FFFFFFu);
  EXPECT_EQ(img.At(1, 1), 0x00000000u);
}

TEST(DecodeTest, Bmp24GetsOpaqueAlpha) {
  unsigned char rgb[3 * 2 * 3];
  // Drops each fourth byte, so the clear pixel (1, 1) goes into the file as plain black and has to
  // come back opaque.
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = kRgba[i * 4 + c];
  std::vector<unsigned char> bmp;
  ASSERT_TRUE(stbi_write_bmp_to_func(Append, &bmp, 3, 2, 3, rgb));
  Image img = DecodeImage(bmp.data(), bmp.size());
  ASSERT_EQ(img.Width(), 3);
  EXPECT_EQ(img.At(2, 0), 0xFF0000FFu);
  EXPECT_EQ(img.At(1, 1), 0xFF000000u);  // black, opaque: the usual colour key
  // BMP rows are usually stored bottom up; white at the left of row 1, not row 0, shows the order
  // was restored.
  EXPECT_EQ(img.At(0, 1), 0xFFFFFFFFu);
}

TEST(DecodeTest, DamagedDataGivesAnEmptyImage) {
  std::vector<unsigned char> png;
  ASSERT_TRUE(stbi_write_png_to_func(Append, &png, 3, 2, 4, kRgba, 3 * 4));
  EXPECT_TRUE(DecodeImage(nullptr, 10).Empty());
  EXPECT_TRUE(DecodeImage(png.data(), 0).Empty());
  // 8 signature bytes, 8 of chunk length and type and 4 of width make 20, so the height is already
  // missing.
  EXPECT_TRUE(DecodeImage(png.data(), 20).Empty());  // cut inside the header chunk
  std::vector<unsigned char> huge = png;
  // IHDR width at bytes 16..19: claim 60000 x 60000.
  huge[16] = 0;
  huge[17] = 0;
  // Big-endian 00 00 EA 60 is 60000. At four bytes a pixel the claimed picture would need 14.4
  // billion bytes, more than 32 bits can count.
  huge[18] = 0xEA;
  huge[19] = 0x60;
  huge[20] = 0;
  huge[21] = 0;
  huge[22] = 0xEA;
  huge[23] = 0x60;
  EXPECT_TRUE(DecodeImage(huge.data(), huge.size()).Empty());
  const unsigned char text[] = "GIF89a not an image we decode";
  EXPECT_TRUE(DecodeImage(text, sizeof text).Empty());
}

TEST(ResourceTest, MissingNameGivesEmptyImage) {
  EXPECT_FALSE(HasResource("NO_SUCH_IMAGE_NAME"));
  EXPECT_TRUE(LoadResourceImage("NO_SUCH_IMAGE_NAME").Empty());
  EXPECT_TRUE(LoadResourceImage("NO_SUCH_IMAGE_NAME").Empty());  // warned once, still empty
  EXPECT_TRUE(LoadResourceImage("").Empty());
}

TEST(ResourceTest, EveryEmbeddedImageDecodesAndCopiesAreIndependent) {
  const std::vector<std::string_view> names = ResourceNames();
  for (std::string_view name : names) {
    EXPECT_TRUE(HasResource(name)) << name;
    EXPECT_FALSE(LoadResourceImage(name).Empty()) << name;
  }
  // Must come before names[0] is read; with no names the loop above has checked nothing.
  if (names.empty()) GTEST_SKIP() << "no images embedded";
  // The second load comes from the decoded cache; changing one copy leaves the next.
  Image first = LoadResourceImage(names[0]);
  const uint32_t was = first.At(0, 0);
  // Flipping every RGB bit gives a value that differs from the old one whatever the image holds;
  // alpha stays.
  first.Set(0, 0, was ^ 0x00FFFFFF);
  Image second = LoadResourceImage(names[0]);
  EXPECT_EQ(second.At(0, 0), was);
  EXPECT_EQ(second.Width(), first.Width());
}

}  // namespace
}  // namespace kv
