/*
 * Names thumbnail files, writes them and deletes stale ones. The file name carries the photo's id,
 * modification time and size, so a changed photo gets a new path and an existing path is enough to
 * skip all work. The ensure and store functions build that path, return it when it is present and
 * otherwise end in make_thumbnail. Pruning goes the other way: it parses the names back into
 * versions, asks the callback which are still current and removes the rest.
 */
#include "image/thumbs.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/disk_full.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"
#include "image/temp_files.hpp"
#include "image/writers/picture_writer.hpp"

namespace moxel::image {
namespace {

constexpr int kThumbQuality = 75;

// Writing and pruning both take the folder from here, so the two cannot drift apart.
const char* folder_name(ThumbKind kind) {
  switch (kind) {
    case ThumbKind::Grid: return "grid";
    case ThumbKind::ViewAlpha: return "view-alpha";
    default: return "view";
  }
}

// Both extensions are four characters long, which version_of_name relies on when it cuts the
// ending off.
const char* extension_of(ThumbKind kind) { return kind == ThumbKind::ViewAlpha ? ".png" : ".jpg"; }

// A signed 64-bit decimal with an optional leading "+"; no empty part, no lone sign.
std::optional<std::int64_t> parse_part(std::string_view text) {
  // from_chars takes a leading minus but no plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be reached as well: "12a" parses as 12 and stops at the "a", and is refused. A
  // number beyond 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Candidate {
  std::filesystem::path path;
  PhotoVersion version;
  std::uint64_t length = 0;
};

// The reverse of thumb_path: "7-1700000000-5120.jpg" gives id 7, mtime 1700000000 and size 5120. A
// name of another shape gives nothing, which keeps prune_thumbnails away from that file.
std::optional<PhotoVersion> version_of_name(std::string_view name, std::string_view extension) {
  if (!core::is_valid_utf8(name) || name.size() < 4 || name.substr(name.size() - 4) != extension) return std::nullopt;
  name.remove_suffix(4);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The text after the last dash is pushed before the loop ends, so "1-2-" gives three parts, the
  // last one empty, and parse_part refuses it.
  for (;;) {
    std::size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  auto id = parse_part(parts[0]), mtime = parse_part(parts[1]), size = parse_part(parts[2]);
  if (!id || !mtime || !size) return std::nullopt;
  return PhotoVersion{*id, *mtime, *size};
}

}  // namespace

// With the error code, a failed look-up does not throw but reads as absent, and the callers then
// try to make the thumbnail.
bool thumbnail_present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::uint32_t thumb_side(ThumbKind kind) { return kind == ThumbKind::Grid ? 256 : 1600; }

const char* thumb_folder_name(ThumbKind kind) { return folder_name(kind); }

std::filesystem::path thumb_path(const std::filesystem::path& thumbs_folder, ThumbKind kind, std::int64_t id,
                                 std::int64_t mtime, std::int64_t size) {
  return thumbs_folder / folder_name(kind) /
         (std::to_string(id) + "-" + std::to_string(mtime) + "-" + std::to_string(size) + extension_of(kind));
}

core::Status make_thumbnail(const DecodedPicture& picture, ThumbKind kind, const std::filesystem::path& thumbnail) {
  if (picture.width == 0 || picture.height == 0) return core::CoreError::image("the picture has no pixels");
  const auto [w, h] = fit_within(picture.width, picture.height, thumb_side(kind));
  if (kind == ThumbKind::ViewAlpha && has_alpha(picture.layout)) {
    // Colours are multiplied by alpha before averaging, so transparent pixels add no colour of
    // their own. An opaque red pixel averaged with a fully transparent green one gives
    // half-transparent red, with no green in it.
    DecodedPicture rgba = to_rgba8_premultiplied(picture);
    if (w != picture.width || h != picture.height) rgba = resize_area_average(rgba, w, h);
    // PNG stores colours not multiplied by alpha, so the multiplication is undone after the
    // shrinking and before the write.
    unpremultiply_rgba8(rgba);
    core::Status written = write_png_keeping_alpha(rgba, thumbnail);
    // This branch returns early and so has to report its write to the disk tracker itself.
    core::data_folder_disk().note(written);
    return written;
  }
  // Laid over white before shrinking, so the hidden colours under transparent parts do not bleed
  // into the average. A decoded photo is RGB already and is shrunk as it is, never copied first.
  std::optional<DecodedPicture> converted;
  if (picture.layout != PixelLayout::Rgb8) converted = to_rgb8(picture);
  // Refers either to the converted copy or to the caller's picture; both outlive the writes below.
  const DecodedPicture& rgb = converted ? *converted : picture;
  std::optional<DecodedPicture> shrunk;
  // Stays empty when the picture already fits, and the writers then get the unshrunk pixels.
  if (w != picture.width || h != picture.height) shrunk = resize_area_average(rgb, w, h);
  // A view with alpha of an opaque picture is an opaque PNG, so that its name says what it holds.
  core::Status written = kind == ThumbKind::ViewAlpha
                             ? write_png_keeping_alpha(shrunk ? *shrunk : rgb, thumbnail)
                             : write_jpeg_file(shrunk ? *shrunk : rgb, kThumbQuality, thumbnail, /*replace=*/false,
                                               /*remove_temp_on_encode_failure=*/true);
  // Thumbnails live in the data folder: their writes tell whether its disk has room.
  core::data_folder_disk().note(written);
  return written;
}

core::Result<std::filesystem::path> store_thumbnail_from_image(const std::filesystem::path& thumbs_folder,
                                                               ThumbKind kind, std::int64_t id, std::int64_t mtime,
                                                               std::int64_t size, const DecodedPicture& picture) {
  auto path = thumb_path(thumbs_folder, kind, id, mtime, size);
  if (thumbnail_present(path)) return path;
  MOXEL_RETURN_IF_ERROR(make_thumbnail(picture, kind, path));
  return path;
}

core::Result<std::filesystem::path> ensure_thumbnail(const std::filesystem::path& thumbs_folder, ThumbKind kind,
                                                     std::int64_t id, std::int64_t mtime, std::int64_t size,
                                                     const std::filesystem::path& photo_path) {
  auto path = thumb_path(thumbs_folder, kind, id, mtime, size);
  // Checked before the photo is opened, so a thumbnail already made is served even when the photo
  // can no longer be read.
  if (thumbnail_present(path)) return path;
  MOXEL_ASSIGN_OR_RETURN(OpenedPhoto photo, open_local_photo(photo_path, false));
  return ensure_thumbnail(thumbs_folder, kind, id, mtime, size, photo.file, photo.local);
}

core::Result<std::filesystem::path> ensure_thumbnail(const std::filesystem::path& thumbs_folder, ThumbKind kind,
                                                     std::int64_t id, std::int64_t mtime, std::int64_t size,
                                                     const core::FileHandle& photo, const std::filesystem::path& name) {
  auto path = thumb_path(thumbs_folder, kind, id, mtime, size);
  if (thumbnail_present(path)) return path;
  // The kind's side is passed as the decoding target; make_thumbnail still does the exact fit.
  auto picture = decode_photo_scaled(photo, name, thumb_side(kind));
  if (!picture) return std::move(picture).error();
  MOXEL_RETURN_IF_ERROR(make_thumbnail(*picture, kind, path));
  return path;
}

// Works in three steps: collect the candidates from all folders, ask about them in one call, then
// delete. Nothing is removed before the answer is in.
PruneCount prune_thumbnails(const std::filesystem::path& thumbs_folder, const CurrentPhotoVersions& current_versions) {
  std::vector<Candidate> candidates;
  for (ThumbKind kind : kThumbKinds) {
    // A folder that is missing or cannot be read sets the error, and the walk goes on with the
    // next kind.
    std::error_code ec;
    std::filesystem::directory_iterator it(thumbs_folder / folder_name(kind), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      auto version = version_of_name(it->path().filename().native(), extension_of(kind));
      if (!version) continue;
      // Kept apart from the loop's own error code, so a file whose size cannot be read does not
      // end the walk. It counts as 0 bytes.
      std::error_code size_ec;
      std::uint64_t length = it->file_size(size_ec);
      candidates.push_back({it->path(), *version, size_ec ? 0 : length});
    }
  }
  PruneCount count;
  std::vector<PhotoVersion> named;
  named.reserve(candidates.size());
  for (const Candidate& candidate : candidates) named.push_back(candidate.version);
  auto known = current_versions(named);
  core::log_if_failed(known, "[thumbs] listing the photos whose thumbnails are kept");
  // No set at all stops here, but an empty set does not: it means that none of the versions is
  // current, and every candidate is deleted.
  if (!known.ok() || !*known) return count;
  for (const Candidate& candidate : candidates) {
    // The match needs id, mtime and size together, so the thumbnails of a photo's earlier version
    // go although its id still exists.
    if ((*known)->count(candidate.version)) continue;
    std::error_code ec;
    // remove returns false for a file that is already gone, so the counts hold only what this call
    // deleted.
    if (std::filesystem::remove(candidate.path, ec) && !ec) {
      ++count.files;
      count.bytes += candidate.length;
    }
  }
  return count;
}

}  // namespace moxel::image
