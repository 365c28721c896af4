// A rectangle on the map, as the browse filters use it.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"

#include "core/json_record.hpp"

namespace moxel::core {

// Degrees. `east` < `west` when the rectangle crosses the 180th meridian.
struct Bounds {
  double south = 0;
  double west = 0;
  double north = 0;
  double east = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;

  static constexpr std::string_view json_name = "Bounds";
  static constexpr auto json_fields() {
    return std::tuple{json_field("south", &Bounds::south), json_field("west", &Bounds::west),
                      json_field("north", &Bounds::north), json_field("east", &Bounds::east)};
  }
};

// Makes a rectangle from the front end safe to query with; none when it can match nothing
// (a value that is not finite, or south above north).
std::optional<Bounds> clamp_bounds(const Bounds& bounds);

}  // namespace moxel::core
