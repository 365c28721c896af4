// Posters: the still pictures that stand for videos in the grid, stored as JPEG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::image {

// The largest poster the front end may store.
inline constexpr std::size_t kMaxPosterBytes = 2 * 1024 * 1024;

// posters / "{id}-{mtime}-{size}.jpg".
std::filesystem::path poster_path(const std::filesystem::path& posters_folder, std::int64_t id, std::int64_t mtime,
                                  std::int64_t size);

// Nothing when the bytes are an acceptable poster; otherwise the sentence for the front end. A
// picture under 16 px on a side is refused: no frame was drawn into it.
std::optional<std::string> check_poster_jpeg(std::span<const std::uint8_t> bytes);

// Creates the target's folders, writes the bytes to a temporary file of this writer's own and
// renames it into place, so no reader ever sees a partial file. With `replace` an existing file is
// replaced; without, a file already under the target name (a poster of the same video version) is
// kept and counts as written. Io on a file-system failure.
core::Status write_file_via_tmp(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, bool replace);

// The stored poster of a video version, or nothing when none can be read.
std::optional<std::string> read_poster(const std::filesystem::path& posters_folder, std::int64_t id, std::int64_t mtime,
                                       std::int64_t size);

// The poster of an item that lives only in a cloud drive: its preview fetched into the local cache,
// read, and stored as the poster file (a failure to store is logged, and the bytes still answer).
// Errors are the fetch's or Io.
core::Result<std::string> fetch_cloud_poster(const std::string& item_path, const std::filesystem::path& poster_file);

// What `save_poster` needs of the library row.
struct PosterTarget {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  bool is_video = false;
};
// The command's flow: "not a video" for a missing row or a photo, then the JPEG check, then the
// write; the answer is the sentence to show, or nothing on success.
std::optional<std::string> save_poster(const std::filesystem::path& posters_folder,
                                       const std::optional<PosterTarget>& row, std::span<const std::uint8_t> bytes);

}  // namespace moxel::image
