// The facts the catalogue keeps about a photo or a video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace moxel::image {

struct MediaMeta {
  std::optional<std::int64_t> taken_at;  // wall-clock seconds counted as if UTC
  std::optional<double> gps_lat;         // both or neither
  std::optional<double> gps_lon;
  std::optional<std::int64_t> duration_ms;  // videos only
  std::optional<std::string> camera;
  std::optional<std::uint32_t> width;  // as displayed
  std::optional<std::uint32_t> height;
  bool is_video = false;

  friend bool operator==(const MediaMeta&, const MediaMeta&) = default;
};

}  // namespace moxel::image
