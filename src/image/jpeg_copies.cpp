/*
 * Makes JPEG copies of photos, either as bytes in memory or as a file at a destination. Each copy
 * is decoded, brought within the longest side if it is too large, converted to 8-bit RGB and
 * encoded; a smaller photo is never enlarged. The path overloads open the photo and pass its
 * handle on with a name. photo_to_jpeg replaces every failure with one message for the user, while
 * write_resized_jpeg passes the underlying error on.
 */
#include "image/jpeg_copies.hpp"

#include <algorithm>

#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"
#include "image/temp_files.hpp"

namespace moxel::image {
namespace {

// Shows only the file's name, not its folders, and the word "file" when there is no name or it is
// not valid UTF-8.
core::CoreError unreadable(const std::filesystem::path& path) {
  auto name = core::path_file_name(path.native());
  std::string shown = name && core::is_valid_utf8(*name) ? std::string(*name) : "file";
  return core::CoreError::invalid("Moxel could not read \"" + shown + "\" to copy it. It may be damaged or moved.");
}

}  // namespace

core::Result<std::vector<std::uint8_t>> photo_to_jpeg(const std::filesystem::path& photo_path, bool shrink,
                                                      std::uint32_t longest_side) {
  auto photo = open_local_photo(photo_path, !shrink);
  if (!photo) return unreadable(photo_path);
  // Named as the caller knows it, not by the cloud item's cached copy.
  auto jpeg = photo_to_jpeg(photo->file, photo->local, shrink, longest_side);
  if (!jpeg) return unreadable(photo_path);
  return jpeg;
}

core::Result<std::vector<std::uint8_t>> photo_to_jpeg(const core::FileHandle& photo, const std::filesystem::path& name,
                                                      bool shrink, std::uint32_t longest_side) {
  auto picture = shrink ? decode_photo_scaled(photo, name, longest_side) : decode_photo(photo, name);
  if (!picture) return unreadable(name);
  DecodedPicture rgb;
  // A scaled decode may still be larger than asked, so the limit is enforced here. With a limit of
  // 1600, 1600 x 1200 is kept and 1601 x 1200 is resized. Without shrink, longest_side has no
  // effect.
  if (shrink && std::max(picture->width, picture->height) > longest_side) {
    auto [w, h] = fit_within(picture->width, picture->height, longest_side);
    rgb = to_rgb8(resize_filtered(to_rgb8(*picture), w, h, ResizeFilter::Lanczos3));
  } else {
    rgb = to_rgb8(*picture);
  }
  auto bytes = encode_jpeg_memory(rgb, 85);
  if (!bytes) return unreadable(name);
  return bytes;
}

core::Status write_resized_jpeg(const std::filesystem::path& photo_path, const std::filesystem::path& destination,
                                std::uint32_t longest_side, std::uint8_t quality) {
  MOXEL_ASSIGN_OR_RETURN(OpenedPhoto photo, open_local_photo(photo_path, false));
  return write_resized_jpeg(photo.file, photo.local, destination, longest_side, quality);
}

core::Status write_resized_jpeg(const core::FileHandle& photo, const std::filesystem::path& name,
                                const std::filesystem::path& destination, std::uint32_t longest_side,
                                std::uint8_t quality) {
  auto picture = decode_photo_scaled(photo, name, longest_side);
  if (!picture) return std::move(picture).error();
  DecodedPicture rgb;
  if (picture->width > longest_side || picture->height > longest_side) {
    auto [w, h] = fit_within(picture->width, picture->height, longest_side);
    rgb = resize_area_average(to_rgb8(*picture), w, h);
  } else {
    rgb = to_rgb8(*picture);
  }
  // A quality of 0 becomes 1 and 255 becomes 100.
  const int clamped = std::clamp<int>(quality, 1, 100);
  // The destination is meant to be replaced (a desktop picture written again), but only by a whole file.
  return write_jpeg_file(rgb, clamped, destination, /*replace=*/true, /*remove_temp_on_encode_failure=*/true);
}

core::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedPicture& picture) { return encode_jpeg(picture, 90); }

// Clamped here because encode_jpeg_memory hands the quality to the library as given.
core::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedPicture& picture, int quality) {
  return encode_jpeg_memory(picture, std::clamp(quality, 1, 100));
}

}  // namespace moxel::image
