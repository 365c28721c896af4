// Grid and view thumbnails: JPEG files named by a photo's id, modification time and size.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

// Grid thumbnails fit 256 × 256 (folder "grid"), view thumbnails 1600 × 1600 (folder "view"), both
// JPEG over white. A view with alpha is the view picture as a PNG that keeps the transparency
// (folder "view-alpha"), for a page that lays the picture over a colour of its own.
enum class ThumbKind : std::uint8_t { Grid = 0, View = 1, ViewAlpha = 2 };
inline constexpr ThumbKind kThumbKinds[] = {ThumbKind::Grid, ThumbKind::View, ThumbKind::ViewAlpha};

std::uint32_t thumb_side(ThumbKind kind);
// The kind's folder under the thumbnails folder.
const char* thumb_folder_name(ThumbKind kind);
// A thumbnail counts as present when its path exists; the content is never looked at.
bool thumbnail_present(const std::filesystem::path& path);

// thumbs / the kind's folder / "{id}-{mtime}-{size}.jpg" (".png" for a view with alpha). Touches no
// file.
std::filesystem::path thumb_path(const std::filesystem::path& thumbs_folder, ThumbKind kind, std::int64_t id,
                                 std::int64_t mtime, std::int64_t size);

// Returns the path at once when the file exists (its content is never checked); otherwise decodes
// the photo at a reduced scale and writes the thumbnail. Decode errors come back unchanged.
core::Result<std::filesystem::path> ensure_thumbnail(const std::filesystem::path& thumbs_folder, ThumbKind kind,
                                                     std::int64_t id, std::int64_t mtime, std::int64_t size,
                                                     const std::filesystem::path& photo_path);
// The same of a photo file the caller has opened and checked, decoded through `photo` alone;
// `name` tells its kind.
core::Result<std::filesystem::path> ensure_thumbnail(const std::filesystem::path& thumbs_folder, ThumbKind kind,
                                                     std::int64_t id, std::int64_t mtime, std::int64_t size,
                                                     const core::FileHandle& photo, const std::filesystem::path& name);
// The same from a picture the caller has decoded already.
core::Result<std::filesystem::path> store_thumbnail_from_image(const std::filesystem::path& thumbs_folder,
                                                               ThumbKind kind, std::int64_t id, std::int64_t mtime,
                                                               std::int64_t size, const DecodedPicture& picture);
// Shrinks to the kind's square by area averaging (never enlarges) and writes JPEG quality 75, RGB;
// a view with alpha is shrunk with its colours weighted by their alpha and written as RGBA PNG.
core::Status make_thumbnail(const DecodedPicture& picture, ThumbKind kind, const std::filesystem::path& thumbnail);

// One photo version as the library database lists it.
struct PhotoVersion {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  friend auto operator<=>(const PhotoVersion&, const PhotoVersion&) = default;
};
// Those of the given versions that a photo row still has; none for a library without photos. Or
// its failure.
using CurrentPhotoVersions =
    std::function<core::Result<std::optional<std::set<PhotoVersion>>>(const std::vector<PhotoVersion>& versions)>;

struct PruneCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
// Deletes the thumbnails that no photo row names any more, asking the library about the versions
// the folder's names hold. A failed look-up (logged) or an empty library deletes nothing. Never
// fails.
PruneCount prune_thumbnails(const std::filesystem::path& thumbs_folder, const CurrentPhotoVersions& current_versions);

}  // namespace moxel::image
