// The CLIP image input: the picture scaled to cover 224 × 224, cropped at the centre and
// normalised, in three planes red, green, blue.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/raster.hpp"

namespace moxel::analysis {

inline constexpr std::uint32_t kClipSide = 224;
inline constexpr std::size_t kClipPlane = std::size_t{kClipSide} * kClipSide;

struct ClipGeometry {
  std::uint32_t scaled_width, scaled_height;  // the cover size
  std::uint32_t crop_x, crop_y;               // where the 224 × 224 square starts in it
};

ClipGeometry clip_geometry(std::uint32_t width, std::uint32_t height);

// 150,528 floats: channel c of pixel p (row × 224 + column) at c × 50,176 + p.
std::vector<float> prepare_clip_pixels(const RasterView& picture);

}  // namespace moxel::analysis
