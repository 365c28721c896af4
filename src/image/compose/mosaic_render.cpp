/*
 * Does the pixel work around the matching of a mosaic. The target photo is cropped to the grid's
 * shape and averaged into one colour per cell, while each tile photo is reduced to a 12 × 12 grid
 * and its mean colour. Once tiles have been assigned to cells, the draft scales those small grids,
 * shifts each copy toward its cell's colour and pastes it into the page. The functions share no
 * state; they pass pictures by value or change the one they are given.
 */
#include "image/compose/mosaic_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"

namespace moxel::image {

namespace {

constexpr std::uint32_t kMinDpi = 72;
constexpr std::uint32_t kMaxDpi = 600;

// NaN would pass straight through std::clamp, so it is caught first. Infinity also gives
// `otherwise`, not the nearer limit.
float clamped(float value, float low, float high, float otherwise) {
  if (!std::isfinite(value)) return otherwise;
  return std::clamp(value, low, high);
}

// The rectangle must lie inside the picture; nothing here clips it. Rows are copied one at a time
// because the source rows are longer than the cut ones.
DecodedPicture cut(const DecodedPicture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const std::size_t bpp = bytes_per_pixel(picture.layout);
  DecodedPicture out{w, h, picture.layout, std::vector<std::uint8_t>(std::size_t{w} * h * bpp)};
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(out.samples.data() + std::size_t{row} * w * bpp,
                picture.samples.data() + (std::size_t{y + row} * picture.width + x) * bpp, std::size_t{w} * bpp);
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> mosaic_grid(std::uint32_t page_w, std::uint32_t page_h, std::uint32_t tile_px) {
  if (tile_px == 0) tile_px = 1;
  // Counts whole tiles only: 1000 pixels at 300 a tile give 3 columns. A tile larger than the page
  // still gives 1.
  return {std::max<std::uint32_t>(page_w / tile_px, 1), std::max<std::uint32_t>(page_h / tile_px, 1)};
}

// A zoomed crop keeps a smaller part of the photo, so the decode grows with the zoom to leave
// enough pixels per cell. The product is taken in double, so a huge grid reaches the upper limit
// instead of wrapping.
std::uint32_t target_decode_side(std::uint32_t cols, std::uint32_t rows, float zoom) {
  const double z = clamped(zoom, 1.0f, 4.0f, 1.0f);
  const double side = std::ceil(static_cast<double>(std::max(cols, rows)) * kMosaicSamplePerCell * z);
  return static_cast<std::uint32_t>(std::clamp(side, 64.0, static_cast<double>(kMosaicLongestSide)));
}

DecodedPicture crop_target(const DecodedPicture& photo, std::uint32_t sample_w, std::uint32_t sample_h, float focus_x,
                           float focus_y, float zoom) {
  const DecodedPicture rgb = to_rgb8(photo);
  sample_w = std::max<std::uint32_t>(sample_w, 1);
  sample_h = std::max<std::uint32_t>(sample_h, 1);
  // A photo without pixels gives a black picture of the requested size, so callers need no case of
  // their own.
  if (rgb.width == 0 || rgb.height == 0)
    return {sample_w, sample_h, PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{sample_w} * sample_h * 3)};
  const CropRect r = crop_for_cell(rgb.width, rgb.height, sample_w, sample_h, focus_x, focus_y, zoom);
  return resize_filtered(cut(rgb, r.x, r.y, r.width, r.height), sample_w, sample_h, ResizeFilter::Lanczos3);
}

std::vector<Rgb> cell_colours(const DecodedPicture& picture, std::uint32_t cols, std::uint32_t rows) {
  const DecodedPicture rgb = to_rgb8(picture);
  const std::uint64_t rgb_width = rgb.width, rgb_height = rgb.height;
  cols = std::max<std::uint32_t>(cols, 1);
  rows = std::max<std::uint32_t>(rows, 1);
  std::vector<Rgb> colours(std::size_t{cols} * rows);
  if (rgb_width == 0 || rgb_height == 0) return colours;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      // A cell ends where the next one starts: 10 pixels over 3 columns split into 0–3, 3–6 and
      // 6–10, leaving no gap and no overlap. The products need 64 bits.
      std::uint64_t x0 = rgb_width * c / cols, x1 = rgb_width * (c + 1) / cols, y0 = rgb_height * r / rows,
                    y1 = rgb_height * (r + 1) / rows;
      // With more cells than pixels some spans come out empty: 2 pixels over 5 columns give the
      // first cell 0 to 0. Such a cell takes one pixel, which neighbours may share.
      const std::uint64_t w = std::max<std::uint64_t>(x1 - x0, 1), h = std::max<std::uint64_t>(y1 - y0, 1);
      x0 = std::min(x0, rgb_width - 1);
      y0 = std::min(y0, rgb_height - 1);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t y = y0; y < std::min(y0 + h, rgb_height); ++y)
        for (std::uint64_t x = x0; x < std::min(x0 + w, rgb_width); ++x)
          for (int k = 0; k < 3; ++k) sum[k] += rgb.samples[(y * rgb_width + x) * 3 + k];
      // This equals the number of pixels summed; adding half of it below rounds the mean to the
      // nearest value.
      const std::uint64_t n = std::max<std::uint64_t>(w * h, 1);
      Rgb& out = colours[std::size_t{r} * cols + c];
      for (int k = 0; k < 3; ++k)
        out[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>((sum[k] + n / 2) / n, 255));
    }
  }
  return colours;
}

// Moves the tile's mean toward the target by adding the same amount to every sample of a channel,
// which keeps the photo's detail. With a mean of 100, a target of 180 and a blend of 0.25 the
// shift is 20, so a sample of 90 becomes 110.
void blend_toward(DecodedPicture& tile, Rgb target, float blend) {
  if (!std::isfinite(blend)) return;
  const float b = std::clamp(blend, 0.0f, 1.0f);
  // Without a blend the tile stays as it is, its layout included; the conversion below happens
  // only when there is something to shift.
  if (b == 0) return;
  if (tile.layout != PixelLayout::Rgb8) tile = to_rgb8(std::move(tile));
  const std::size_t count = std::max<std::size_t>(std::size_t{tile.width} * tile.height, 1);
  std::uint64_t sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i + 2 < tile.samples.size(); i += 3)
    for (int k = 0; k < 3; ++k) sums[k] += tile.samples[i + k];
  float shift[3];
  for (int k = 0; k < 3; ++k) {
    const float mean = static_cast<float>(sums[k]) / static_cast<float>(count);
    shift[k] = b * (static_cast<float>(target[k]) - mean);
  }
  // Each channel's 256 possible results, so a large tile costs one table look-up a sample.
  std::uint8_t table[3][256];
  // The clamp has to come before the cast, since converting a float outside the byte range is
  // undefined.
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v)
      table[k][v] = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(v) + shift[k]), 0.0f, 255.0f));
  for (std::size_t i = 0; i + 2 < tile.samples.size(); i += 3)
    for (int k = 0; k < 3; ++k) tile.samples[i + k] = table[k][tile.samples[i + k]];
}

// Keeps the draft's longer side at about 1200 pixels with cells of 2 to 24: 40 columns give 24,
// 100 give 12 and 500 give 2. Past 600 cells the size stays at 2 and the draft grows beyond 1200.
std::uint32_t draft_cell_px(std::uint32_t cols, std::uint32_t rows) {
  const std::uint32_t m = std::max({cols, rows, 1u});
  std::uint32_t p = std::min<std::uint32_t>(1200 / m, 24);
  return p < 3 ? 2 : p;
}

// Both pictures must be Rgb8, as the offsets count 3 bytes a pixel. What sticks out on the right
// or at the bottom is cut off; the first check also keeps the subtractions from wrapping.
void paste_into(DecodedPicture& canvas, const DecodedPicture& source, std::uint32_t x, std::uint32_t y) {
  if (x >= canvas.width || y >= canvas.height) return;
  const std::uint32_t w = std::min(source.width, canvas.width - x);
  const std::uint32_t h = std::min(source.height, canvas.height - y);
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(canvas.samples.data() + (std::size_t{y + row} * canvas.width + x) * 3,
                source.samples.data() + std::size_t{row} * source.width * 3, std::size_t{w} * 3);
}

DecodedPicture render_draft(std::span<const Rgb> cells, std::uint32_t cols, std::uint32_t rows,
                            std::span<const std::uint32_t> assignment,
                            std::span<const std::vector<std::uint8_t>* const> tiny_grids, float blend,
                            std::uint32_t cell_px) {
  const std::uint32_t p = std::max<std::uint32_t>(cell_px, 1);
  cols = std::max<std::uint32_t>(cols, 1);
  rows = std::max<std::uint32_t>(rows, 1);
  DecodedPicture canvas{cols * p, rows * p, PixelLayout::Rgb8,
                        std::vector<std::uint8_t>(std::size_t{cols} * p * rows * p * 3)};
  // Holds each tile scaled but not blended, because the blend depends on the cell while the
  // scaling does not.
  std::map<std::uint32_t, DecodedPicture> cache;
  // Cells beyond the shorter of the two lists stay black.
  const std::size_t n = std::min(cells.size(), assignment.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t t = assignment[i];
    auto found = cache.find(t);
    if (found == cache.end()) {
      // 432 is 12 × 12 pixels of 3 bytes. A tile with no grid, or one that is too short, is drawn
      // from this black square.
      DecodedPicture grid{12, 12, PixelLayout::Rgb8, std::vector<std::uint8_t>(432)};
      const std::vector<std::uint8_t>* tiny = t < tiny_grids.size() ? tiny_grids[t] : nullptr;
      if (tiny && tiny->size() >= 432) std::copy_n(tiny->begin(), 432, grid.samples.begin());
      found = cache.emplace(t, resize_filtered(grid, p, p, ResizeFilter::Triangle)).first;
    }
    // A copy, so that the blend does not alter the cached tile for later cells.
    DecodedPicture tile = found->second;
    blend_toward(tile, cells[i], blend);
    paste_into(canvas, tile, p * static_cast<std::uint32_t>(i % cols), p * static_cast<std::uint32_t>(i / cols));
  }
  return canvas;
}

core::Result<std::vector<std::uint8_t>> jpeg_bytes(const DecodedPicture& picture, std::uint8_t quality) {
  // A quality of 0 is raised to 1, and anything above 100 is lowered to 100.
  auto bytes = encode_jpeg_memory(picture, std::clamp<int>(quality, 1, 100));
  if (!bytes) return core::CoreError::image(bytes.error().detail());
  return bytes;
}

DecodedPicture centre_square(const DecodedPicture& picture) {
  const std::uint32_t side = std::max<std::uint32_t>(std::min(picture.width, picture.height), 1);
  if (picture.width == 0 || picture.height == 0) return {1, 1, PixelLayout::Rgb8, std::vector<std::uint8_t>(3)};
  // An odd surplus leaves the extra pixel on the right or at the bottom: 101 × 60 loses 20 columns
  // on the left and 21 on the right.
  return cut(picture, (picture.width - side) / 2, (picture.height - side) / 2, side, side);
}

// The mean is taken from the small grid, not the photo, so the colour used for matching agrees
// with what the draft shows.
TileColours signature_from_image(const DecodedPicture& picture) {
  const DecodedPicture square = to_rgb8(centre_square(to_rgb8(picture)));
  DecodedPicture tiny = resize_filtered(square, 12, 12, ResizeFilter::Triangle);
  TileColours out;
  out.tiny = std::move(tiny.samples);
  std::uint32_t sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i + 2 < out.tiny.size(); i += 3)
    for (int k = 0; k < 3; ++k) sums[k] += out.tiny[i + k];
  // The grid has 144 pixels, and adding 72 rounds to the nearest value: a sum of 14472 gives 101,
  // one less gives 100.
  for (int k = 0; k < 3; ++k) out.avg[k] = static_cast<std::uint8_t>((sums[k] + 72) / 144);
  return out;
}

core::Result<TileColours> tile_signature(const std::filesystem::path& path) {
  // A reduced decode is enough here, since only 12 × 12 pixels are kept.
  MOXEL_ASSIGN_OR_RETURN(auto picture, decode_photo_scaled(path, 256));
  return signature_from_image(picture);
}

}  // namespace moxel::image
