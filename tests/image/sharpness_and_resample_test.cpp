/*
 * Checks the pixel arithmetic behind sharpness scores and thumbnails on small pictures whose
 * results can be worked out by hand. Pictures are passed as a DecodedPicture: width, height,
 * layout and a flat vector of samples, row after row. The scoring tests use flat, checkerboard and
 * gradient pictures, the resize tests compare exact samples, and the last two convert layouts to
 * RGB with or without a background under transparent parts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"
#include "image/sharpness.hpp"

namespace moxel::image {
namespace {

DecodedPicture checkerboard(std::uint32_t w, std::uint32_t h) {
  DecodedPicture p{w, h, PixelLayout::Grey8, std::vector<std::uint8_t>(std::size_t{w} * h)};
  // Neighbours left, right, above and below differ by the full 255, the strongest contrast that
  // 8-bit samples allow.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.samples[std::size_t{y} * w + x] = (x + y) % 2 ? 255 : 0;
  return p;
}

TEST(SharpnessScore, Table) {
  EXPECT_EQ(sharpness_score(testing::flat_rgb(50, 40, 10, 200, 30)), 0.0);
  // A picture under three pixels on a side has no interior pixel to measure. The sample vector is
  // empty, so the score must be returned before any sample is read.
  EXPECT_EQ(sharpness_score(DecodedPicture{2, 100, PixelLayout::Grey8, {}}), 0.0);
  EXPECT_EQ(sharpness_score(DecodedPicture{100, 2, PixelLayout::Grey8, {}}), 0.0);
  // Interior values ±1020, as many of each: the variance is 1020².
  EXPECT_DOUBLE_EQ(sharpness_score(checkerboard(6, 6)), 1040400.0);
}

TEST(SharpnessScore, QuarterTurnsAndMirrorsScoreTheSame) {
  // Unequal sides make a mix-up of width and height after a quarter turn visible.
  DecodedPicture p = testing::gradient_rgb(31, 17);
  const double base = sharpness_score(p);
  EXPECT_GT(base, 0.0);
  for (int orientation = 2; orientation <= 8; ++orientation) {
    // The tolerance is there because a turned picture adds up the same values in another order,
    // which can change the last digits.
    EXPECT_NEAR(sharpness_score(apply_orientation(p, orientation)), base, 1e-6) << orientation;
  }
}

// Failures give 0.0 and not an error. The same JPEG scores 0 as .xyz and more than 0 as .jpg, so
// the extension decides whether the file is decoded.
TEST(SharpnessOfFile, FailuresScoreZero) {
  testing::TempFolder folder;
  testing::write_bytes(folder / "empty.png", {});
  testing::write_jpeg(folder / "photo.xyz", testing::gradient_rgb(20, 20));
  testing::write_jpeg(folder / "photo.jpg", testing::gradient_rgb(20, 20));
  EXPECT_EQ(sharpness_of_file(folder / "missing.jpg"), 0.0);
  EXPECT_EQ(sharpness_of_file(folder / "empty.png"), 0.0);
  EXPECT_EQ(sharpness_of_file(folder / "photo.xyz"), 0.0);
  EXPECT_GT(sharpness_of_file(folder / "photo.jpg"), 0.0);
}

TEST(FitWithin, RoundsHalvesAwayAndKeepsOnePixel) {
  using S = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(fit_within(4000, 3000, 256), S(256, 192));
  // 4000 x 2048 / 6000 = 1365.33, rounded down. In the next case 10 x 256 / 10000 = 0.256 would
  // round to 0, so it is raised to 1. A picture that already fits is not enlarged.
  EXPECT_EQ(fit_within(6000, 4000, 2048), S(2048, 1365));
  EXPECT_EQ(fit_within(10000, 10, 256), S(256, 1));
  EXPECT_EQ(fit_within(200, 150, 256), S(200, 150));
  EXPECT_EQ(fit_within(1000, 3, 500), S(500, 2));  // 1.5 rounds up
}

TEST(ResizeAreaAverage, EachDestinationPixelIsTheMeanOfItsBlock) {
  DecodedPicture p{4, 2, PixelLayout::Grey8, {0, 10, 20, 30, 40, 50, 60, 70}};
  DecodedPicture out = resize_area_average(p, 2, 1);
  // The left block is 0, 10, 40, 50 with mean 25, the right one 20, 30, 60, 70 with mean 45.
  EXPECT_EQ(out.samples, (std::vector<std::uint8_t>{25, 45}));
  DecodedPicture odd{3, 1, PixelLayout::Grey8, {0, 3, 9}};
  // Three pixels do not divide evenly into two, and blocks consist of whole pixels: the first
  // takes only 0, the second takes 3 and 9, mean 6. Splitting the middle pixel by weight would
  // give other numbers.
  EXPECT_EQ(resize_area_average(odd, 2, 1).samples, (std::vector<std::uint8_t>{0, 6}));
}

TEST(ResizeFiltered, FlatStaysFlatForEveryFilter) {
  DecodedPicture flat = testing::flat_rgb(97, 61, 120, 30, 250);
  for (ResizeFilter f : {ResizeFilter::Triangle, ResizeFilter::CatmullRom, ResizeFilter::Lanczos3}) {
    // One size shrinks the 97 x 61 picture and the other enlarges it. In both the filter weights
    // must add up to one, also at the edges, or the flat colour would shift.
    for (auto [w, h] : {std::pair{40u, 25u}, std::pair{200u, 150u}}) {
      DecodedPicture out = resize_filtered(flat, w, h, f);
      ASSERT_EQ(out.samples.size(), std::size_t{w} * h * 3);
      for (std::size_t i = 0; i < out.samples.size(); i += 3) {
        ASSERT_EQ(out.samples[i], 120);
        ASSERT_EQ(out.samples[i + 1], 30);
        ASSERT_EQ(out.samples[i + 2], 250);
      }
    }
  }
}

// A window read through padded rows has the samples of the whole resize at that place, also where
// it runs past the resized picture's edge.
TEST(ResizeFilteredWindow, HasTheSamplesOfTheWhole) {
  const std::uint32_t width = 37, height = 23;
  DecodedPicture picture{width, height, PixelLayout::Rgb8, {}};
  // The values stay within 0 to 250 and neighbours differ, so a window shifted by a single sample
  // would not match.
  for (std::size_t i = 0; i < std::size_t{width} * height * 3; ++i)
    picture.samples.push_back(static_cast<std::uint8_t>((i * 7919) % 251));
  const std::size_t stride = width * 3 + 5;
  // The five padding bytes of each row hold 255, a value the picture does not contain, so reading
  // into the padding would change the result.
  std::vector<std::uint8_t> padded(stride * height, 255);
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(padded.data() + y * stride, picture.samples.data() + y * width * 3, width * 3);
  const PictureRows rows{width, height, PixelLayout::Rgb8, stride, padded.data()};
  struct Case {
    std::uint32_t w, h, x0, y0, ww, wh;
  };
  for (ResizeFilter f : {ResizeFilter::Triangle, ResizeFilter::CatmullRom, ResizeFilter::Lanczos3}) {
    // An enlargement, a reduction, and a window over the corner: 10 x 10 asked for at 85, 47 of a
    // 90 x 50 picture leaves 5 x 3.
    for (Case c : {Case{90, 50, 3, 2, 5, 4}, Case{11, 7, 3, 2, 5, 4}, Case{90, 50, 85, 47, 10, 10}}) {
      const DecodedPicture whole = resize_filtered(picture, c.w, c.h, f);
      const DecodedPicture window = resize_filtered_window(rows, c.w, c.h, f, c.x0, c.y0, c.ww, c.wh);
      const std::uint32_t ww = std::min(c.ww, c.w - c.x0), wh = std::min(c.wh, c.h - c.y0);
      ASSERT_EQ(window.width, ww);
      ASSERT_EQ(window.height, wh);
      // The window's rows are ww pixels long and those of the whole c.w, so each side needs its
      // own row length in the index. Equality is exact, without rounding slack.
      for (std::uint32_t y = 0; y < wh; ++y)
        for (std::uint32_t x = 0; x < ww * 3; ++x)
          ASSERT_EQ(window.samples[y * ww * 3 + x], whole.samples[(y + c.y0) * c.w * 3 + c.x0 * 3 + x])
              << c.w << "x" << c.h << " at " << x << "," << y;
    }
  }
}

TEST(ToRgb8, ConvertsEveryLayout) {
  // Both bytes of the 16-bit sample are FF, so the machine's byte order plays no part.
  DecodedPicture grey16{1, 1, PixelLayout::Grey16, {0xFF, 0xFF}};
  EXPECT_EQ(to_rgb8(grey16).samples, (std::vector<std::uint8_t>{255, 255, 255}));
  float px[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  DecodedPicture f32{1, 1, PixelLayout::RgbaF32, std::vector<std::uint8_t>(16)};
  std::memcpy(f32.samples.data(), px, 16);
  // 0.5 x 255 = 127.5 rounds up to 128. The scale is linear and the opaque alpha is dropped.
  EXPECT_EQ(to_rgb8(f32).samples, (std::vector<std::uint8_t>{255, 128, 0}));
  DecodedPicture ga{1, 1, PixelLayout::GreyAlpha8, {7, 255}};
  EXPECT_EQ(to_rgb8(ga).samples, (std::vector<std::uint8_t>{7, 7, 7}));
}

// A flat picture shows what lies under the transparent parts: white unless a background is given,
// never the colour the file keeps there.
TEST(ToRgb8, LaysTransparentPartsOverTheBackground) {
  const Rgb page{200, 120, 40};
  // 0x8080 is 128 x 257, the same fraction of 65535 as 128 is of 255, so the 16-bit row expects
  // the same colour as the 8-bit one.
  const std::uint16_t half16 = 0x8080;
  std::vector<std::uint8_t> rgba16(8);
  const std::uint16_t rgba16_px[4] = {0, 0, 0, half16};
  std::memcpy(rgba16.data(), rgba16_px, 8);
  // Worked for black with alpha 128 over the page colour: 200 x 127 / 255 = 99.6, giving 100, and
  // likewise 60 and 20. With alpha 0 the stored colour, such as the grey 7, must not show at all.
  const struct {
    DecodedPicture picture;
    Rgb background;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {{1, 1, PixelLayout::Rgba8, {0, 0, 0, 0}}, kWhite, {255, 255, 255}},
      {{1, 1, PixelLayout::Rgba8, {0, 0, 0, 0}}, page, {200, 120, 40}},
      {{1, 1, PixelLayout::Rgba8, {10, 20, 30, 255}}, page, {10, 20, 30}},
      {{1, 1, PixelLayout::Rgba8, {0, 0, 0, 128}}, page, {100, 60, 20}},
      {{1, 1, PixelLayout::GreyAlpha8, {7, 0}}, kWhite, {255, 255, 255}},
      {{1, 1, PixelLayout::GreyAlpha8, {7, 0}}, page, {200, 120, 40}},
      {{1, 1, PixelLayout::Rgba16, rgba16}, page, {100, 60, 20}},
      // Without alpha the background never shows.
      {{1, 1, PixelLayout::Grey8, {9}}, page, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_rgb8(c.picture, c.background).samples, c.expected) << int(c.picture.layout);
    // The second call passes a temporary copy, so converting from an expiring picture is covered
    // too and c.picture stays intact.
    EXPECT_EQ(to_rgb8(DecodedPicture(c.picture), c.background).samples, c.expected) << int(c.picture.layout);
  }
}

}  // namespace
}  // namespace moxel::image
