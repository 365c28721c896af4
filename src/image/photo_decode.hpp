// Photos into pixels, with the photo's orientation applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

// File kinds by the extension alone ("heic"/"heif", "jpg"/"jpeg"), ASCII case folded.
bool is_heic_path(const std::filesystem::path& path);
bool is_jpeg_path(const std::filesystem::path& path);

// A photo's file opened as its decoders open it by name: a cloud item fetched into the local cache
// first (its original with `want_original`), then a regular file with no link at its own name.
struct OpenedPhoto {
  core::FileHandle file;
  std::filesystem::path local;  // the name it was opened by, which tells its kind
};
core::Result<OpenedPhoto> open_local_photo(const std::filesystem::path& path, bool want_original);
// Full size. Cloud items are fetched into the local cache first.
core::Result<DecodedPicture> decode_photo(const std::filesystem::path& path);
// At least `min_side` on the longer side whenever the stored picture is; JPEG files are decoded at
// 1/8, 1/4 or 1/2 scale when that is enough. Never shrinks a full-size decode.
core::Result<DecodedPicture> decode_photo_scaled(const std::filesystem::path& path, std::uint32_t min_side);
// The same of a file the caller has opened and checked: read through `file` alone, never opened by
// its name again, so what the check found is what is decoded; `name` only tells the kind.
core::Result<DecodedPicture> decode_photo(const core::FileHandle& file, const std::filesystem::path& name);
core::Result<DecodedPicture> decode_photo_scaled(const core::FileHandle& file, const std::filesystem::path& name,
                                                 std::uint32_t min_side);
// From the whole file's bytes; `path` only tells the kind. `min_side` applies to JPEG only, and so
// does `reuse`: a JPEG's samples go into the memory of that vector, which the picture takes.
core::Result<DecodedPicture> decode_for_analysis(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                 std::uint32_t min_side, std::vector<std::uint8_t>* reuse = nullptr);

// A picture held in memory, its format told by its content (JPEG, PNG, GIF, TIFF, WebP); no
// orientation is applied, and pictures needing more than 512 MiB are refused.
core::Result<DecodedPicture> decode_picture_bytes(std::span<const std::uint8_t> bytes);

// EXIF orientation 1 to 8; anything else leaves the picture as it is. Keeps the pixel layout.
DecodedPicture apply_orientation(DecodedPicture picture, int orientation);

}  // namespace moxel::image
