// Video metadata from the ISO base media / QuickTime container, merged with what FFmpeg reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "image/media_meta.hpp"

namespace moxel::image {

struct Box {
  std::uint32_t type = 0;  // four raw bytes, big-endian ('moov' is 0x6d6f6f76)
  std::span<const std::uint8_t> payload;
};
constexpr std::uint32_t box_type(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

struct MetaItem {
  std::string key;
  std::string value;
  friend bool operator==(const MetaItem&, const MetaItem&) = default;
};

// Boxes of a byte range in order, up to the first malformed one.
std::vector<Box> parse_boxes(std::span<const std::uint8_t> bytes);
std::vector<MetaItem> read_meta_items(std::span<const std::uint8_t> meta_payload);
std::optional<MetaItem> read_ilst_item(const Box& child, const std::vector<std::string>& keys);

// What the media-metadata reader answers for a file.
struct VideoReaderFacts {
  std::optional<std::string> camera_model;
  // Seconds since 1970; with an offset the instant, without one the wall-clock time read as UTC.
  std::optional<std::int64_t> creation_seconds;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> latitude;
  std::optional<double> longitude;
};
using VideoReader = std::function<std::optional<VideoReaderFacts>(const std::filesystem::path&)>;

// FFmpeg's container metadata (no frame is decoded); nothing when it cannot open the file.
std::optional<VideoReaderFacts> read_video_facts_ffmpeg(const std::filesystem::path& path);
std::optional<VideoReaderFacts> read_video_facts_ffmpeg(const core::FileHandle& file);

// Never fails: what cannot be read stays absent; `is_video` is always true.
MediaMeta read_video_meta(const std::filesystem::path& path);
MediaMeta read_video_meta(const std::filesystem::path& path, const VideoReader& reader);
// The same of a video file the caller has opened and checked, read through `file` alone.
MediaMeta read_video_meta(const core::FileHandle& file);

// "±DD.DDDD±DDD.DDDD[±AAA.AAA]/" as (latitude, longitude), checked for range and not both 0.
std::optional<std::pair<double, double>> parse_iso6709(std::string_view text);

}  // namespace moxel::image
