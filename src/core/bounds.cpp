/*
 * Rejects map rectangles that cannot be queried and clamps the rest to valid degrees.
 */
#include "core/bounds.hpp"

#include <algorithm>
#include <cmath>

namespace moxel::core {

std::optional<Bounds> clamp_bounds(const Bounds& b) {
  for (double v : {b.south, b.west, b.north, b.east})
    if (!std::isfinite(v)) return std::nullopt;
  if (b.south > b.north) return std::nullopt;
  Bounds out;
  out.south = std::clamp(b.south, -90.0, 90.0);
  out.north = std::clamp(b.north, -90.0, 90.0);
  // West 170 and east -170 cross the 180th meridian and span -170 + 360 - 170 = 20 degrees.
  double span = b.west <= b.east ? b.east - b.west : b.east + 360.0 - b.west;
  if (span >= 360.0) {
    out.west = -180.0;
    out.east = 180.0;
  } else {
    out.west = std::clamp(b.west, -180.0, 180.0);
    out.east = std::clamp(b.east, -180.0, 180.0);
  }
  return out;
}

}  // namespace moxel::core
