// CMYK JPEGs, as print workflows and some scanners write them, made here with libjpeg's own
// compressor: with the Adobe marker (inverted samples, as Photoshop stores them) and without.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <array>
#include <vector>

#include "fixtures.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

using Ink = std::array<std::uint8_t, 4>;  // cyan, magenta, yellow, black; 255 is full ink
using SeenRgb = std::array<int, 3>;

struct Patch {
  Ink ink;
  SeenRgb seen;
};

// Four flat quadrants: red, green, blue and white; the centre strip is black.
constexpr std::array<Patch, 5> kPatches{{
    {{0, 255, 255, 0}, {255, 0, 0}},
    {{255, 0, 255, 0}, {0, 255, 0}},
    {{255, 255, 0, 0}, {0, 0, 255}},
    {{0, 0, 0, 0}, {255, 255, 255}},
    {{0, 0, 0, 255}, {0, 0, 0}},
}};
constexpr unsigned kWidth = 64, kHeight = 48;

std::size_t patch_at(unsigned x, unsigned y) {
  if (y >= 20 && y < 28) return 4;
  return (y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1);
}

void write_cmyk_jpeg(const std::filesystem::path& path, bool adobe) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_set_quality(&cinfo, 95, TRUE);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(kWidth * 4);
  while (cinfo.next_scanline < kHeight) {
    for (unsigned x = 0; x < kWidth; ++x) {
      const Ink& ink = kPatches[patch_at(x, cinfo.next_scanline)].ink;
      for (int c = 0; c < 4; ++c) row[x * 4 + c] = adobe ? static_cast<std::uint8_t>(255 - ink[c]) : ink[c];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

void expect_patches(const DecodedPicture& picture, const char* what) {
  ASSERT_EQ(picture.layout, PixelLayout::Rgb8) << what;
  ASSERT_EQ(picture.samples.size(), std::size_t{picture.width} * picture.height * 3) << what;
  // The centre of each patch, in the picture's own size.
  const std::array<std::pair<unsigned, unsigned>, 5> probes{{{8, 6}, {56, 6}, {8, 42}, {56, 42}, {32, 24}}};
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const unsigned x = probes[i].first * picture.width / kWidth, y = probes[i].second * picture.height / kHeight;
    const std::uint8_t* px = &picture.samples[(std::size_t{y} * picture.width + x) * 3];
    const SeenRgb& want = kPatches[patch_at(probes[i].first, probes[i].second)].seen;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want[c], 16) << what << " patch " << i << " channel " << c;
  }
}

TEST(CmykJpeg, DecodesToTheColoursTheInksMake) {
  TempFolder folder;
  for (bool adobe : {true, false}) {
    const auto file = folder / (adobe ? "adobe.jpg" : "plain.jpg");
    write_cmyk_jpeg(file, adobe);
    const char* what = adobe ? "adobe" : "plain";

    auto full = decode_photo(file);
    ASSERT_TRUE(full.ok()) << what << " " << full.error().detail();
    EXPECT_EQ(full->width, kWidth);
    EXPECT_EQ(full->height, kHeight);
    expect_patches(*full, what);

    // A grid-size request takes the same colours, whatever path makes the smaller picture.
    auto scaled = decode_photo_scaled(file, 24);
    ASSERT_TRUE(scaled.ok()) << what << " " << scaled.error().detail();
    EXPECT_GE(std::max(scaled->width, scaled->height), 24u) << what;
    expect_patches(*scaled, what);

    auto analysis = decode_for_analysis(file, testing::read_bytes(file), 24);
    ASSERT_TRUE(analysis.ok()) << what;
    expect_patches(*analysis, what);
  }
}

}  // namespace
}  // namespace moxel::image
