// The edit recipe of a photo with its crop and the result of saving a video frame.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "image/edits/recipe.hpp"

namespace moxel::app {

// The edit recipe lives with its rendering; the commands read and write it under these names.
using Crop = image::Crop;
using Recipe = image::Recipe;

struct SavedFrame {
  std::int64_t id = 0;
  std::string name;

  static constexpr std::string_view json_name = "SavedFrame";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &SavedFrame::id), core::json_field("name", &SavedFrame::name)};
  }
};

}  // namespace moxel::app
