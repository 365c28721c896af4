// The Save window's choices, as every command that saves a made picture (an edited copy, a video
// frame, a collage, a mosaic) receives them.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/json_record.hpp"

namespace moxel::app {

// The format a made picture is saved in, taken in any case; "jpeg" is saved as ".jpg". Another
// word is refused where the save path is made, after the name.
enum class PictureFormat : std::uint8_t { Jpg, Jpeg, Png, Gif, Webp };  // "jpg", "jpeg", "png", "gif", "webp"
std::span<const std::string_view> json_variants(PictureFormat);
constexpr bool json_any_case(PictureFormat) { return true; }

struct SaveChoice {
  std::optional<std::string> dir;
  std::string name;
  core::OpenWord<PictureFormat> format = PictureFormat::Jpg;
  std::uint8_t quality = 0;
  std::optional<std::string> today;  // an EXIF date "YYYY:MM:DD HH:MM:SS" for the copy
  std::string tag;
  bool library = false;
  bool show = false;
  friend bool operator==(const SaveChoice&, const SaveChoice&) = default;

  static constexpr std::string_view json_name = "SaveChoice";
  static constexpr auto json_fields() {
    using R = SaveChoice;
    return std::tuple{core::json_field("dir", &R::dir),         core::json_field("name", &R::name),
                      core::json_field("format", &R::format),   core::json_field("quality", &R::quality),
                      core::json_field("today", &R::today),     core::json_field("tag", &R::tag),
                      core::json_field("library", &R::library), core::json_field("show", &R::show)};
  }
};

}  // namespace moxel::app
