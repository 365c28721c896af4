// The records of the collage tool: layouts and the collage page with its frames.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace moxel::app {

// Fractions of the page (0…1).
struct CollageCell {
  // x and y are the left and top edges, w and h the size: {0.5, 0, 0.5, 1} is the right half of
  // the page.
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  static constexpr std::string_view json_name = "CollageCell";
  // Pairs each JSON key with its member; a new member needs an entry here and in write_json.
  static constexpr auto json_fields() {
    using R = CollageCell;
    return std::tuple{core::json_field("x", &R::x), core::json_field("y", &R::y), core::json_field("w", &R::w),
                      core::json_field("h", &R::h)};
  }
};

// A layout as the front end receives it: a short key such as "grid-2x2", its wording "Four in a
// grid", and the cells, which grid() lists row by row.
struct CollageTemplate {
  std::string id;
  std::string label;
  std::vector<CollageCell> cells;

  static constexpr std::string_view json_name = "CollageTemplate";
  static constexpr auto json_fields() {
    using R = CollageTemplate;
    return std::tuple{core::json_field("id", &R::id), core::json_field("label", &R::label),
                      core::json_field("cells", &R::cells)};
  }
};

// One photo placed on the page. photo_id must name a photo the library still has, or
// collage_page_of refuses the whole page. Several frames may name the same photo; they then share
// one opened file.
struct FrameArg {
  std::int64_t photo_id = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  // Focus and zoom are handed to the renderer's page unchanged by collage_page_of.
  float focus_x = 0;
  float focus_y = 0;
  float zoom = 0;
  // Floats are compared exactly, so a frame holding a NaN is not even equal to its own copy.
  friend bool operator==(const FrameArg&, const FrameArg&) = default;

  static constexpr std::string_view json_name = "FrameArg";
  static constexpr auto json_fields() {
    using R = FrameArg;
    return std::tuple{core::json_field("photo_id", &R::photo_id),
                      core::json_field("x", &R::x),
                      core::json_field("y", &R::y),
                      core::json_field("w", &R::w),
                      core::json_field("h", &R::h),
                      core::json_field("focus_x", &R::focus_x),
                      core::json_field("focus_y", &R::focus_y),
                      core::json_field("zoom", &R::zoom)};
  }
};

// Lengths in millimetres, colours "#rrggbb".
struct SaveArgs {
  float paper_w_mm = 0;
  float paper_h_mm = 0;
  // Dots per inch of 25.4 mm: 254 mm of paper at 300 dpi is 3000 dots.
  std::uint32_t dpi = 0;
  std::string background;
  float corner_mm = 0;
  float border_mm = 0;
  std::string border_colour;
  bool shadow = false;
  // collage_page_of keeps this order when it fills the page, and a single frame whose photo is
  // gone fails the save.
  std::vector<FrameArg> frames;
  // The frames are compared in order, so the same frames listed differently make unequal pages.
  friend bool operator==(const SaveArgs&, const SaveArgs&) = default;

  static constexpr std::string_view json_name = "SaveArgs";
  static constexpr auto json_fields() {
    using R = SaveArgs;
    return std::tuple{core::json_field("paper_w_mm", &R::paper_w_mm),
                      core::json_field("paper_h_mm", &R::paper_h_mm),
                      core::json_field("dpi", &R::dpi),
                      core::json_field("background", &R::background),
                      core::json_field("corner_mm", &R::corner_mm),
                      core::json_field("border_mm", &R::border_mm),
                      core::json_field("border_colour", &R::border_colour),
                      core::json_field("shadow", &R::shadow),
                      core::json_field("frames", &R::frames)};
  }
};

}  // namespace moxel::app
