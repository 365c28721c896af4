// A photo's edit: quarter turns, a left-right mirror, a crop frame and six colour settings. The
// photo's file never changes; the recipe is kept in the library and becomes pixels only in
// previews and saved copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace moxel::image {

// Fractions of the turned and mirrored picture; all four keys required.
struct Crop {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Crop&, const Crop&) = default;

  static constexpr std::string_view json_name = "Crop";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("x", &Crop::x), core::json_field("y", &Crop::y), core::json_field("w", &Crop::w),
                      core::json_field("h", &Crop::h)};
  }
};

// Every key may be left out and takes the default below; stored as JSON in `photo_edits`.
struct Recipe {
  std::uint32_t v = 1;
  std::uint8_t turn = 0;  // quarter turns clockwise; the two low bits count
  bool flip = false;      // applied after the turn
  std::optional<Crop> crop{};
  float brightness = 0;
  float contrast = 0;
  float saturation = 0;
  float warmth = 0;
  float tint = 0;
  bool mono = false;
  friend bool operator==(const Recipe&, const Recipe&) = default;

  static constexpr std::string_view json_name = "Recipe";
  static constexpr bool json_defaulted = true;
  static constexpr auto json_fields() {
    using R = Recipe;
    return std::tuple{core::json_field("v", &R::v),
                      core::json_field("turn", &R::turn),
                      core::json_field("flip", &R::flip),
                      core::json_field("crop", &R::crop),
                      core::json_field("brightness", &R::brightness),
                      core::json_field("contrast", &R::contrast),
                      core::json_field("saturation", &R::saturation),
                      core::json_field("warmth", &R::warmth),
                      core::json_field("tint", &R::tint),
                      core::json_field("mono", &R::mono)};
  }
};

// Clamps what is out of range, clears what is not finite, drops a crop that keeps everything.
Recipe normalise_recipe(Recipe recipe);
// After normalising: no crop, no turn, no flip, no mono and every adjustment exactly 0.
bool recipe_is_identity(const Recipe& recipe);
// The compact JSON form, keys in field order.
std::string recipe_json(const Recipe& recipe);

}  // namespace moxel::image
