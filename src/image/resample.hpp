// Resampling of 8-bit pictures: area averaging and separable filters with precomputed weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "image/decoded_picture.hpp"

namespace moxel::image {

enum class ResizeFilter : std::uint8_t { Triangle, CatmullRom, Lanczos3 };

// The size that fits within box × box with the aspect ratio kept: each side × min(box/w, box/h),
// rounded half away from zero, at least 1. Pictures already inside the box keep their size.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Shrinks by averaging blocks: every source pixel falls into exactly one destination pixel, which is
// the mean of its block. Meant for shrinking; a larger target repeats pixels. 8-bit layouts are kept,
// others become Rgb8 first.
DecodedPicture resize_area_average(const DecodedPicture& picture, std::uint32_t width, std::uint32_t height);

// Convolution resize (downscaling widens the kernel by the scale). 8-bit layouts are kept, others
// become Rgb8 first.
DecodedPicture resize_filtered(const DecodedPicture& picture, std::uint32_t width, std::uint32_t height,
                               ResizeFilter filter);

// Borrowed 8-bit rows held in a caller's own form; `stride` is the bytes from one row to the next.
struct PictureRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;  // an 8-bit layout
  std::size_t stride = 0;
  const std::uint8_t* samples = nullptr;
};

// The window (x0, y0, window_width × window_height) of the width × height convolution resize, with
// the samples resize_filtered gives there: a crop of a huge cover size costs no more than the crop.
// The window is clipped to the resized picture.
DecodedPicture resize_filtered_window(const PictureRows& picture, std::uint32_t width, std::uint32_t height,
                                      ResizeFilter filter, std::uint32_t x0, std::uint32_t y0,
                                      std::uint32_t window_width, std::uint32_t window_height);

}  // namespace moxel::image
