// A rectangle on the map, as the browse filters use it.
#pragma once

#include <optional>

namespace moxel::core {

// Degrees. `east` < `west` when the rectangle crosses the 180th meridian.
struct Bounds {
  double south = 0;
  double west = 0;
  double north = 0;
  double east = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Makes a rectangle from the front end safe to query with; none when it can match nothing
// (a value that is not finite, or south above north).
std::optional<Bounds> clamp_bounds(const Bounds& bounds);

}  // namespace moxel::core
