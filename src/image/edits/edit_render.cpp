/*
 * Turns a decoded picture into the edited one in two stages, geometry first and colour second.
 * apply_recipe normalises the recipe, brings the picture to 8-bit RGB and makes one pass for turn,
 * mirror and crop, then adjusts the colours in place if any setting asks for it. The helpers rely
 * on that normalising: they expect a turn of 0 to 3, a crop inside the picture and finite
 * settings. render_edit puts the full-size decode in front and refuses a picture without pixels,
 * which the crop arithmetic could not handle.
 */
#include "image/edits/edit_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/photo_decode.hpp"

namespace moxel::image {

namespace {

std::uint32_t round_product(float fraction, std::uint32_t size) {
  const float product = std::round(fraction * static_cast<float>(size));
  return product <= 0 ? 0u : static_cast<std::uint32_t>(product);
}

struct Window {
  std::uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// The window always lies inside the picture and has at least one pixel. At width 10, x 0.98 rounds
// to 10 and is held at 9, and w 0.02 rounds to 0 and is raised to 1. Both sizes must be at least
// 1, since `width - 1` would wrap at 0.
Window crop_window(const std::optional<Crop>& crop, std::uint32_t width, std::uint32_t height) {
  if (!crop) return {0, 0, width, height};
  Window out;
  out.x0 = std::min(round_product(crop->x, width), width - 1);
  out.y0 = std::min(round_product(crop->y, height), height - 1);
  out.width = std::clamp<std::uint32_t>(round_product(crop->w, width), 1, width - out.x0);
  out.height = std::clamp<std::uint32_t>(round_product(crop->h, height), 1, height - out.y0);
  return out;
}

// Turn, flip and crop in one pass over the kept pixels: output (x, y) of the window is looked up
// in the source through the inverse of the turn and the mirror.
DecodedPicture turn_flip_crop(const DecodedPicture& rgb, unsigned turn, bool flip, const std::optional<Crop>& crop) {
  const std::uint32_t w0 = rgb.width, h0 = rgb.height;
  const bool swapped = turn % 2 == 1;
  // The crop's fractions refer to the turned picture, so a quarter turn swaps the sides before the
  // window is measured.
  const std::uint32_t wt = swapped ? h0 : w0, ht = swapped ? w0 : h0;
  const Window win = crop_window(crop, wt, ht);
  DecodedPicture out;
  out.width = win.width;
  out.height = win.height;
  out.layout = PixelLayout::Rgb8;
  out.samples.resize(std::size_t{win.width} * win.height * 3);
  const std::uint8_t* src = rgb.samples.data();
  const std::size_t src_row = rgb.row_bytes();
  // Without a turn or mirror each output row is one unbroken run of source bytes and can be copied
  // whole.
  if (turn == 0 && !flip) {
    for (std::uint32_t y = 0; y < win.height; ++y)
      std::memcpy(out.samples.data() + std::size_t{y} * win.width * 3,
                  src + (win.y0 + y) * src_row + std::size_t{win.x0} * 3, std::size_t{win.width} * 3);
    return out;
  }
  // For a turned picture, walking the output row by row walks a source column; blocks of 64 rows
  // keep the source lines being read in the cache.
  constexpr std::uint32_t kBlock = 64;
  for (std::uint32_t by = 0; by < win.height; by += kBlock) {
    const std::uint32_t block_end = std::min(win.height, by + kBlock);
    for (std::uint32_t bx = 0; bx < win.width; bx += kBlock) {
      const std::uint32_t col_end = std::min(win.width, bx + kBlock);
      for (std::uint32_t y = by; y < block_end; ++y) {
        std::uint8_t* dst = out.samples.data() + (std::size_t{y} * win.width + bx) * 3;
        const std::uint32_t ty = win.y0 + y;
        for (std::uint32_t x = bx; x < col_end; ++x, dst += 3) {
          std::uint32_t tx = win.x0 + x;
          // The mirror was applied last, so it is undone first, across the turned width.
          if (flip) tx = wt - 1 - tx;
          std::uint32_t sx, sy;
          // Undoes the clockwise turn. With a source 3 wide and 2 high and turn 1, output (0, 0)
          // reads source (0, 1): the bottom left corner comes to the top left.
          switch (turn) {
            case 1: sx = ty, sy = h0 - 1 - tx; break;
            case 2: sx = w0 - 1 - tx, sy = h0 - 1 - ty; break;
            case 3: sx = w0 - 1 - ty, sy = tx; break;
            default: sx = tx, sy = ty; break;
          }
          const std::uint8_t* p = src + sy * src_row + std::size_t{sx} * 3;
          dst[0] = p[0];
          dst[1] = p[1];
          dst[2] = p[2];
        }
      }
    }
  }
  return out;
}

std::uint8_t round_to_byte(float value) {
  const float r = std::round(value);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// Works in place on packed RGB. The gains tilt the channels against each other: warmth 1 gives red
// 1.25 and blue 0.75 with green unchanged, and tint 1 gives red and blue 1.1 and green 0.8.
void adjust_colour(DecodedPicture& rgb, const Recipe& r) {
  const std::array<float, 3> gains = {1 + 0.25f * r.warmth + 0.1f * r.tint, 1 - 0.2f * r.tint,
                                      1 - 0.25f * r.warmth + 0.1f * r.tint};
  const auto tables = build_channel_luts(gains, r);
  // Mono overrides the saturation. The factor runs from 0 (grey) at saturation -1 to 2 at
  // saturation 1.
  const float s = r.mono ? 0.0f : 1 + r.saturation;
  std::uint8_t* p = rgb.samples.data();
  const std::size_t pixels = std::size_t{rgb.width} * rgb.height;
  // With factor 1 the mix below would only give back the table values, so the lookup is enough.
  if (s == 1.0f) {
    for (std::size_t i = 0; i < pixels; ++i, p += 3) {
      p[0] = tables[0][p[0]];
      p[1] = tables[1][p[1]];
      p[2] = tables[2][p[2]];
    }
    return;
  }
  for (std::size_t i = 0; i < pixels; ++i, p += 3) {
    const float rr = tables[0][p[0]], gg = tables[1][p[1]], bb = tables[2][p[2]];
    // Each channel's distance from the luma is scaled. With factor 2, (200, 100, 100) has luma
    // 121.26; red becomes 278.74 and is held at 255, green and blue become 79.
    const float luma = (0.2126f * rr + 0.7152f * gg) + 0.0722f * bb;
    p[0] = round_to_byte((rr - luma) * s + luma);
    p[1] = round_to_byte((gg - luma) * s + luma);
    p[2] = round_to_byte((bb - luma) * s + luma);
  }
}

bool changes_colour(const Recipe& r) {
  return r.brightness != 0 || r.contrast != 0 || r.saturation != 0 || r.warmth != 0 || r.tint != 0 || r.mono;
}

}  // namespace

// Each level goes through the brightness curve, then contrast around the middle, then the
// channel's gain, and is clamped only at the end. Brightness is an exponent, so 0 and 255 stay put
// before contrast and gain: at brightness 1 the exponent is 0.5 and level 64 becomes 128. Contrast
// 1 doubles the distance from 0.5, taking 0.25 to 0.
std::array<ChannelTable, 3> build_channel_luts(const std::array<float, 3>& gains, const Recipe& recipe) {
  const float e = std::exp2(-recipe.brightness);
  const float k = std::exp2(recipe.contrast);
  std::array<ChannelTable, 3> tables{};
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) {
      const float t = std::pow(static_cast<float>(v) / 255.0f, e);
      const float u = std::clamp(((t - 0.5f) * k + 0.5f) * gains[c], 0.0f, 1.0f);
      tables[c][v] = static_cast<std::uint8_t>(std::round(255.0f * u));
    }
  }
  return tables;
}

DecodedPicture apply_recipe(const DecodedPicture& picture, const Recipe& recipe) {
  const Recipe r = normalise_recipe(recipe);
  // Turning and mirroring move whole pixels, so converting first gives the same pixels as
  // converting after and lets one pass do the turn, the mirror and the crop.
  DecodedPicture out = picture.layout == PixelLayout::Rgb8 ? turn_flip_crop(picture, r.turn, r.flip, r.crop)
                                                           : turn_flip_crop(to_rgb8(picture), r.turn, r.flip, r.crop);
  // With every setting at 0 the pixels keep their exact values and no tables are built.
  if (changes_colour(r)) adjust_colour(out, r);
  return out;
}

core::CoreError no_picture_error(const std::filesystem::path& photo_path) {
  return core::CoreError::image(photo_path.string() + " has no picture in it.");
}

core::Result<DecodedPicture> render_edit(const core::FileHandle& photo, const std::filesystem::path& photo_path,
                                         const Recipe& recipe) {
  MOXEL_ASSIGN_OR_RETURN(auto decoded, decode_photo(photo, photo_path));
  // Must come before apply_recipe, whose crop window needs at least one pixel each way.
  if (decoded.width == 0 || decoded.height == 0) return no_picture_error(photo_path);
  return apply_recipe(decoded, recipe);
}

}  // namespace moxel::image
