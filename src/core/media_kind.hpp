// Which files are library items, and whether an item is a photo or a video: decided by the name alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace moxel::core {

// Stored as 0 (photo) and 1 (video) in the `kind` column; "photo" and "video" in JSON.
enum class MediaKind : std::uint8_t { Photo = 0, Video = 1 };

std::optional<MediaKind> media_kind_of_path(std::string_view path);

std::string_view media_kind_name(MediaKind kind);

// The last component of a path, '/' separating: '\' is a character of a name like any other. None
// for "..", a root alone or an empty path.
std::optional<std::string_view> path_file_name(std::string_view path);
// The part of a file name after its last dot; none when the name has no dot, or its only dot is
// its first character, or it is "..".
std::optional<std::string_view> file_name_extension(std::string_view name);

}  // namespace moxel::core
