/*
 * Works out the cover size and centre crop from the picture's dimensions alone, then resamples and
 * normalises just that crop. The geometry is a separate step, and the pixel step relies on its
 * crop lying inside the scaled size.
 */
#include "analysis/clip_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace moxel::analysis {

namespace {

constexpr float kMean[3] = {0.48145466f, 0.4578275f, 0.40821073f};
constexpr float kDeviation[3] = {0.26862954f, 0.26130258f, 0.27577711f};

}  // namespace

ClipGeometry clip_geometry(std::uint32_t width, std::uint32_t height) {
  const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  // The larger ratio makes both sides reach 224. A 640 × 480 picture has ratios 0.35 and 0.467, so
  // it becomes 299 × 224 and the crop starts at column (299 - 224) / 2 = 37.
  const double scale = std::max(kClipSide / w, kClipSide / h);
  ClipGeometry g{};
  g.scaled_width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(w * scale)));
  g.scaled_height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(h * scale)));
  if (std::uint64_t{kClipSide} * g.scaled_width < std::uint64_t{kClipSide} * g.scaled_height) {
    g.crop_x = 0;
    g.crop_y = g.scaled_height > kClipSide ? (g.scaled_height - kClipSide) / 2 : 0;
  } else {
    g.crop_x = g.scaled_width > kClipSide ? (g.scaled_width - kClipSide) / 2 : 0;
    g.crop_y = 0;
  }
  return g;
}

std::vector<float> prepare_clip_pixels(const RasterView& picture) {
  std::vector<float> pixels(3 * kClipPlane, 0.0f);
  const ClipGeometry g = clip_geometry(picture.width, picture.height);
  const std::uint32_t rows = std::min(kClipSide, g.scaled_height - g.crop_y);
  const std::uint32_t columns = std::min(kClipSide, g.scaled_width - g.crop_x);
  // Only the crop of the cover size is resampled; its samples are those of the whole.
  Raster scaled;
  // This may come to point into the scaled raster, which is therefore declared outside the branch.
  RasterView source = picture;
  std::uint32_t x0 = g.crop_x, y0 = g.crop_y;
  if (picture.width != kClipSide || picture.height != kClipSide) {
    scaled = resample_window(picture, g.scaled_width, g.scaled_height, image::ResizeFilter::CatmullRom, g.crop_x,
                             g.crop_y, columns, rows);
    source = scaled.view();
    // The resampled window already starts at the crop, so the offset must not be applied twice.
    x0 = y0 = 0;
  }
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < columns; ++x) {
      const std::uint8_t* rgb = source.pixel(x0 + x, y0 + y);
      const std::size_t p = std::size_t{y} * kClipSide + x;
      // Red 255 becomes (1 - 0.4815) / 0.2686, about 1.93, and red 0 about -1.79.
      for (int c = 0; c < 3; ++c)
        pixels[c * kClipPlane + p] = (static_cast<float>(rgb[c]) / 255.0f + -kMean[c]) / kDeviation[c];
    }
  }
  return pixels;
}

}  // namespace moxel::analysis
