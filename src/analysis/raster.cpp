/*
 * Hands resizing to the image module, describing the borrowed rows to it by pointer and stride and
 * moving the samples it returns into an owned raster.
 */
#include "analysis/raster.hpp"

#include <utility>

namespace moxel::analysis {

Raster resample(const RasterView& picture, std::uint32_t width, std::uint32_t height, image::ResizeFilter filter) {
  return resample_window(picture, width, height, filter, 0, 0, width, height);
}

Raster resample_window(const RasterView& picture, std::uint32_t width, std::uint32_t height, image::ResizeFilter filter,
                       std::uint32_t x0, std::uint32_t y0, std::uint32_t window_width, std::uint32_t window_height) {
  const image::PictureRows rows{picture.width, picture.height, image::PixelLayout::Rgb8, picture.stride, picture.rgb};
  image::DecodedPicture out =
      image::resize_filtered_window(rows, width, height, filter, x0, y0, window_width, window_height);
  // The size is taken from the returned picture, so it stays in step with its samples.
  return {out.width, out.height, std::move(out.samples)};
}

}  // namespace moxel::analysis
