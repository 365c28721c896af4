// A picture of one colour, for the models' input checks.
#pragma once

#include <cstdint>

#include "analysis/raster.hpp"

namespace moxel::analysis::testing {

inline Raster solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Raster picture{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) picture.rgb.insert(picture.rgb.end(), {r, g, b});
  return picture;
}

}  // namespace moxel::analysis::testing
