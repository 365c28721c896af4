// The pictures the models take: 8-bit RGB rows from the top, borrowed from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/decoded_picture.hpp"
#include "image/resample.hpp"

namespace moxel::analysis {

struct RasterView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least 3 × width
  const std::uint8_t* rgb = nullptr;

  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return rgb + y * stride + x * std::size_t{3}; }
};

// The rows of a decoded picture in the Rgb8 layout.
inline RasterView view_of(const image::DecodedPicture& picture) {
  return {picture.width, picture.height, picture.row_bytes(), picture.samples.data()};
}

// An owned RGB picture with rows packed.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;

  RasterView view() const { return {width, height, std::size_t{width} * 3, rgb.data()}; }
};

// The image module's convolution resize, for rasters.
Raster resample(const RasterView& picture, std::uint32_t width, std::uint32_t height, image::ResizeFilter filter);
// Only the window (x0, y0, window_width × window_height) of that resized picture, with the same
// samples: a crop of a huge cover size costs no more than the crop.
Raster resample_window(const RasterView& picture, std::uint32_t width, std::uint32_t height, image::ResizeFilter filter,
                       std::uint32_t x0, std::uint32_t y0, std::uint32_t window_width, std::uint32_t window_height);

}  // namespace moxel::analysis
