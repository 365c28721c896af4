/*
 * Checks the edit recipe from the query text to the finished pixels. read_preview_query builds a
 * Recipe, normalise_recipe brings its values into range, and apply_recipe turns, flips, crops and
 * recolours a decoded picture into RGB. The expected pixels are worked out by hand or by mapping
 * output positions back to the source. The last tests cover the preview side: how large to decode
 * for a crop, and a cache that runs the decode callback only when its key is not held.
 */
#include "image/edits/edit_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "image/edits/edit_preview.hpp"

namespace moxel::image {
namespace {

// One row holding the given grey-free pixels.
DecodedPicture row_of(const std::vector<std::array<std::uint8_t, 3>>& pixels) {
  DecodedPicture p{static_cast<std::uint32_t>(pixels.size()), 1, PixelLayout::Rgb8, {}};
  for (const auto& px : pixels) p.samples.insert(p.samples.end(), px.begin(), px.end());
  return p;
}

using testing::pixel;

TEST(EditRecipe, NormalisesAndTellsNoEdit) {
  Recipe r;
  r.turn = 5;
  r.brightness = 3;
  r.contrast = std::numeric_limits<float>::infinity();
  r.crop = Crop{0.9f, 0, 0, 2};
  // Turns wrap, 5 becoming 1; brightness is clamped to 1; an infinite contrast falls back to 0
  // instead of the limit. The crop's width of 0 is raised to the minimum 0.02 and its height of 2
  // is cut to 1.
  const Recipe n = normalise_recipe(r);
  EXPECT_EQ(n.turn, 1);
  EXPECT_EQ(n.brightness, 1.0f);
  EXPECT_EQ(n.contrast, 0.0f);
  EXPECT_EQ(n.crop, (Crop{0.9f, 0, 0.02f, 1}));
  // 0.9 + 0.5 would pass the right edge, so the crop slides left to 0.5 and keeps its width.
  EXPECT_EQ(normalise_recipe(Recipe{.crop = Crop{0.9f, 0, 0.5f, 1}}).crop, (Crop{0.5f, 0, 0.5f, 1}));
  EXPECT_EQ(
      recipe_json(normalise_recipe(Recipe{.turn = 5, .brightness = 0.25f})),
      R"({"v":1,"turn":1,"flip":false,"crop":null,"brightness":0.25,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})");
  EXPECT_TRUE(recipe_is_identity(Recipe{.turn = 4}));
  EXPECT_TRUE(recipe_is_identity(Recipe{.crop = Crop{0, 0, 1, 1}}));
  // A crop within a tiny margin of the whole picture counts as no edit: 0.0004 is inside it, 0.001
  // on the next line is not.
  EXPECT_TRUE(recipe_is_identity(Recipe{.crop = Crop{0.0004f, 0, 0.9996f, 1}}));
  EXPECT_FALSE(recipe_is_identity(Recipe{.crop = Crop{0.001f, 0, 0.999f, 1}}));
  EXPECT_TRUE(recipe_is_identity(Recipe{.brightness = -0.0f}));
  // A crop with a NaN in it is treated as no crop, so the recipe still counts as no edit.
  EXPECT_TRUE(recipe_is_identity(Recipe{.crop = Crop{std::nanf(""), 0, 0.5f, 0.5f}}));
  EXPECT_FALSE(recipe_is_identity(Recipe{.mono = true}));
}

TEST(EditRender, ChannelTablesFollowBrightnessContrastAndGains) {
  // Takes the first channel's table only; with gains of 1 it shows the tone curve alone.
  auto table = [](Recipe r, std::array<float, 3> gains = {1, 1, 1}) { return build_channel_luts(gains, r)[0]; };
  struct Case {
    Recipe recipe;
    std::vector<std::pair<int, int>> mapping;
  };
  // Brightness 1 acts as a square root and -1 as a square on the 0 to 1 scale: 64 gives √(64 ×
  // 255) ≈ 128, or 64² / 255 ≈ 16. Both ends stay fixed. Contrast -1 halves the distance from the
  // middle, 127.5, so 0 rises to 64 and 255 falls to 191.
  const Case cases[] = {
      {{.brightness = 1}, {{16, 64}, {64, 128}, {128, 181}, {200, 226}, {0, 0}, {255, 255}}},
      {{.brightness = -1}, {{16, 1}, {64, 16}, {128, 64}, {200, 157}, {0, 0}, {255, 255}}},
      {{.contrast = -1}, {{0, 64}, {64, 96}, {128, 128}, {192, 160}, {255, 191}}},
  };
  for (const Case& c : cases)
    for (auto [in, out] : c.mapping) EXPECT_EQ(table(c.recipe)[in], out) << in;
  // Warmth 1: red × 1.25, blue × 0.75.
  const auto warm = apply_recipe(row_of({{100, 100, 100}, {204, 50, 204}}), Recipe{.warmth = 1});
  EXPECT_EQ(pixel(warm, 0), (std::array<std::uint8_t, 3>{125, 100, 75}));
  EXPECT_EQ(pixel(warm, 1)[0], 255);
  // Tint 1 multiplies red and blue by 1.1 and green by 0.8.
  const auto tint = apply_recipe(row_of({{100, 100, 100}}), Recipe{.tint = 1});
  EXPECT_EQ(pixel(tint, 0), (std::array<std::uint8_t, 3>{110, 80, 110}));
}

TEST(EditRender, SaturationAndMono) {
  const auto source = row_of({{200, 100, 50}});
  // The grey level is 0.2126 × 200 + 0.7152 × 100 + 0.0722 × 50 ≈ 117.65. Saturation 1 doubles the
  // distance from it: red reaches about 282 and is clamped to 255, green gets 82, and blue falls
  // below 0 and is clamped. Mono and saturation -1 both leave the grey itself, 118.
  EXPECT_EQ(pixel(apply_recipe(source, Recipe{.saturation = 1}), 0), (std::array<std::uint8_t, 3>{255, 82, 0}));
  EXPECT_EQ(pixel(apply_recipe(source, Recipe{.mono = true}), 0), (std::array<std::uint8_t, 3>{118, 118, 118}));
  EXPECT_EQ(pixel(apply_recipe(source, Recipe{.saturation = -1}), 0), (std::array<std::uint8_t, 3>{118, 118, 118}));
}

TEST(EditRender, TurnFlipAndCropMoveWholePixels) {
  const auto source = testing::gradient_rgb(8, 6);
  // No edit: the picture as it was.
  EXPECT_EQ(apply_recipe(source, Recipe{}).samples, source.samples);
  for (unsigned turn = 0; turn < 4; ++turn) {
    for (bool flip : {false, true}) {
      const auto out = apply_recipe(source, Recipe{.turn = static_cast<std::uint8_t>(turn), .flip = flip});
      ASSERT_EQ(out.width, turn % 2 ? 6u : 8u);
      for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
          // Works back from the output pixel: the flip is undone first because it is applied after
          // the turn, then the turn. For turn 1, clockwise, output (0, 0) without a flip comes
          // from (0, 5), the source's bottom left.
          const std::uint32_t tx = flip ? out.width - 1 - x : x;
          std::uint32_t sx = tx, sy = y;
          if (turn == 1) sx = y, sy = 5 - tx;
          if (turn == 2) sx = 7 - tx, sy = 5 - y;
          if (turn == 3) sx = 7 - y, sy = tx;
          ASSERT_EQ(pixel(out, x, y), pixel(source, sx, sy)) << turn << flip << x << "," << y;
        }
      }
    }
  }
  // Crops measured after the turn; a column of 0.2 pixels keeps one column.
  const auto wide = testing::gradient_rgb(40, 30);
  // The turn makes 40 × 30 into 30 × 40, and the right half is 15 columns starting at column 15.
  // Cropping before the turn would give another size.
  const auto turned = apply_recipe(wide, Recipe{.turn = 1, .crop = Crop{0.5f, 0, 0.5f, 1}});
  EXPECT_EQ(turned.width, 15u);
  EXPECT_EQ(turned.height, 40u);
  EXPECT_EQ(pixel(turned, 0, 0), pixel(apply_recipe(wide, Recipe{.turn = 1}), 15, 0));
  EXPECT_EQ(apply_recipe(testing::gradient_rgb(10, 4), Recipe{.crop = Crop{0, 0, 0.02f, 1}}).width, 1u);
  // The crop starts at 0.7 of a single pixel; the result must still hold that one pixel.
  const auto one = apply_recipe(testing::gradient_rgb(1, 1), Recipe{.crop = Crop{0.7f, 0.7f, 0.1f, 0.1f}});
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
}

TEST(EditRender, ConvertsOtherLayouts) {
  DecodedPicture grey{2, 1, PixelLayout::Grey8, {10, 20}};
  EXPECT_EQ(apply_recipe(grey, Recipe{}).samples, (std::vector<std::uint8_t>{10, 10, 10, 20, 20, 20}));
  // The turn makes 2 × 1 into 1 × 2. The samples keep their order because the left pixel moves to
  // the top.
  EXPECT_EQ(apply_recipe(grey, Recipe{.turn = 1}).samples, (std::vector<std::uint8_t>{10, 10, 10, 20, 20, 20}));
}

TEST(EditPreview, QueryReading) {
  struct Case {
    const char* query;
    std::uint8_t turn;
    std::uint32_t edge;
  };
  // Turns drop their fraction and wrap, so 2.9 gives 2 and -1 gives 3. Edges are held between 64
  // and 2400, with 1200 when none is given. The last of a repeated name wins, and names are
  // case-sensitive.
  for (const Case& c : {Case{"t=5", 1, 1200},
                        {"t=-1", 3, 1200},
                        {"t=2.9", 2, 1200},
                        {"e=10", 0, 64},
                        {"e=5000", 0, 2400},
                        {"e=-3", 0, 64},
                        {"t=nan&e=800", 0, 800},
                        {"t=1&t=2", 2, 1200},
                        {"T=1", 0, 1200}}) {
    const PreviewRequest request = read_preview_query(c.query);
    EXPECT_EQ(request.recipe.turn, c.turn) << c.query;
    EXPECT_EQ(request.edge, c.edge) << c.query;
  }
  EXPECT_EQ(read_preview_query(std::nullopt).edge, 1200u);
  // A crop needs all four numbers; without ch there is none.
  EXPECT_FALSE(read_preview_query("cx=0.1&cy=0.1&cw=0.5").recipe.crop);
  EXPECT_EQ(read_preview_query("cx=0.1&cy=0.2&cw=0.5&ch=0.4").recipe.crop, (Crop{0.1f, 0.2f, 0.5f, 0.4f}));
  EXPECT_EQ(read_preview_query("b=abc").recipe.brightness, 0.0f);
  EXPECT_EQ(normalise_recipe(read_preview_query("b=2").recipe).brightness, 1.0f);
  EXPECT_EQ(read_preview_query("b=+0.5&f=1&m=0").recipe.brightness, 0.5f);
  // NaN is not equal to zero, so it switches the flag on.
  EXPECT_TRUE(read_preview_query("f=nan").recipe.flip);
  // 1e39 is beyond a float's range and ends as 0, unlike the finite 2 above, which is clamped to
  // 1.
  EXPECT_EQ(normalise_recipe(read_preview_query("b=1e39").recipe).brightness, 0.0f);
  // Decode sizes.
  EXPECT_EQ(preview_decode_size(normalise_recipe(Recipe{.crop = Crop{0, 0, 0.5f, 0.4f}}), 1200), 2400u);
  // The decode must be large enough for the crop to fill the edge: 1200 / 0.5 = 2400 above, by the
  // crop's longer side. Here 1200 / 0.02 = 60000, so the cap of 4096 applies.
  EXPECT_EQ(preview_decode_size(normalise_recipe(Recipe{.crop = Crop{0, 0, 0.02f, 0.02f}}), 1200), 4096u);
  EXPECT_EQ(preview_decode_size(Recipe{}, 1200), 1200u);
}

TEST(EditPreview, CacheDecodesOncePerKey) {
  EditPreviewCache cache;
  int decodes = 0;
  auto decode = [&]() -> core::Result<DecodedPicture> {
    ++decodes;
    return testing::gradient_rgb(4, 4);
  };
  ASSERT_TRUE(cache.get_or_decode({1, 10, 100, 1200}, decode).ok());
  ASSERT_TRUE(cache.get_or_decode({1, 10, 100, 1200}, decode).ok());
  EXPECT_EQ(decodes, 1);
  // A change in the last number alone makes a different key and needs a new decode.
  ASSERT_TRUE(cache.get_or_decode({1, 10, 100, 2400}, decode).ok());
  EXPECT_EQ(decodes, 2);
  // A failed decode keeps the entry.
  auto failing = [&]() -> core::Result<DecodedPicture> { return core::CoreError::image("no"); };
  EXPECT_FALSE(cache.get_or_decode({2, 10, 100, 1200}, failing).ok());
  // The count stays at 2, so the failure for another key did not push this picture out.
  ASSERT_TRUE(cache.get_or_decode({1, 10, 100, 2400}, decode).ok());
  EXPECT_EQ(decodes, 2);
}

}  // namespace
}  // namespace moxel::image
