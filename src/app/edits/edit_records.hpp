// The edit recipe of a photo with its crop, the save choices of every command that saves a made
// picture, and the result of saving a video frame.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

// Fractions of the turned and mirrored picture; all four keys required.
struct Crop {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Crop&, const Crop&) = default;
};
void write_json(core::JsonWriter& w, const Crop& r);
void read_json(core::JsonRecordReader& r, Crop& crop);

// Every key may be left out and takes the default below; stored as JSON in `photo_edits`.
struct Recipe {
  std::uint32_t v = 1;
  std::uint8_t turn = 0;  // quarter turns clockwise
  bool flip = false;
  std::optional<Crop> crop;
  float brightness = 0;
  float contrast = 0;
  float saturation = 0;
  float warmth = 0;
  float tint = 0;
  bool mono = false;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};
void write_json(core::JsonWriter& w, const Recipe& r);
void read_json(core::JsonRecordReader& r, Recipe& recipe);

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
