// The edit recipe of a photo with its crop, the save choices of every command that saves a made
// picture, and the result of saving a video frame.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "image/edits/recipe.hpp"

namespace moxel::app {

// The edit recipe lives with its rendering; the commands read and write it under these names.
using Crop = image::Crop;
using Recipe = image::Recipe;

struct SaveChoice {
  std::optional<std::string> dir;
  std::string name;
  std::string format;  // "jpg", "jpeg", "png", "gif" or "webp", any case
  std::uint8_t quality = 0;
  std::optional<std::string> today;  // an EXIF date "YYYY:MM:DD HH:MM:SS" for the copy
  std::string tag;
  bool library = false;
  bool show = false;
  friend bool operator==(const SaveChoice&, const SaveChoice&) = default;
};
void read_json(core::JsonRecordReader& r, SaveChoice& choice);

struct SavedFrame {
  std::int64_t id = 0;
  std::string name;
};
void write_json(core::JsonWriter& w, const SavedFrame& r);

}  // namespace moxel::app
