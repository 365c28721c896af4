// What the catalogue keeps about a photo, read without decoding its pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/files.hpp"
#include "image/exif.hpp"
#include "image/media_meta.hpp"

namespace moxel::image {

// The single entry for any library item: read_video_meta for a video, probe_photo for a photo.
MediaMeta read_media_meta(const std::filesystem::path& path, bool is_video);
// The same of a file the caller has opened and checked, read through `file` alone; `path` tells
// the kind.
MediaMeta read_media_meta(const core::FileHandle& file, const std::filesystem::path& path, bool is_video);
// Displayed size, EXIF time, camera model and GPS position; what cannot be read stays absent.
MediaMeta probe_photo(const std::filesystem::path& path);
MediaMeta probe_photo(const core::FileHandle& file, const std::filesystem::path& path);
// From the file's bytes alone; the path tells the kind.
MediaMeta probe_photo_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// "YYYY:MM:DD HH:MM:SS" (separators unchecked, anything after 19 bytes ignored) as seconds.
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);
// Degrees from a RATIONAL d/m/s value and its N/E/S/W reference, in the GPS IFD.
std::optional<double> exif_gps_coordinate(const ExifData& exif, std::uint16_t value_tag, std::uint16_t reference_tag);

}  // namespace moxel::image
