// Resampling of 8-bit pictures: area averaging and separable filters with precomputed weights.
#pragma once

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

}  // namespace moxel::image
