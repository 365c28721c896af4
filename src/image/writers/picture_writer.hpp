// The one writer of every picture the program makes (edited copies, collages, mosaics): the format
// follows the file's extension, the print resolution goes where the format has a place for it, and
// a file appears under its final name only when it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

enum class SaveFormat : std::uint8_t { Png, Jpeg, Gif, WebP };

// By the last component's extension, lower-cased: png, jpg/jpeg, gif, webp. A name without a dot,
// or whose only dot is its first character, has none.
std::optional<SaveFormat> save_format_for_path(const std::filesystem::path& path);

// Encodes an 8-bit picture (other layouts are brought to RGB first) in memory. JPEG: quality
// clamped to 1…100, the JFIF density min(dpi, 65535) dots per inch. PNG: RGB, fast deflate,
// adaptive filters, pHYs right after the header. GIF: one frame with one 256-colour palette of
// its own. WebP: lossless. Image with the encoder's text on failure.
core::Result<std::vector<std::uint8_t>> write_image_as(const DecodedPicture& picture, SaveFormat format,
                                                       std::uint32_t dpi, std::uint8_t quality);

// Writes `bytes` to a fresh temporary file beside `target` and renames it into place, so the
// target exists only whole. Without `replace_existing` a file there is never replaced (Io with
// the "exists" error); with it any file there is replaced (a picture of the program's own, such
// as a mosaic's full picture). Io on failure; the temporary file never stays behind.
core::Status write_bytes_into_place(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                                    bool replace_existing, std::optional<std::filesystem::file_time_type> mtime = {});

// The same, with the temporary file's contents written by `write` into the open descriptor; its
// failure is returned as it is.
core::Status write_into_place(const std::filesystem::path& target, const std::function<core::Status(int fd)>& write,
                              bool replace_existing, std::optional<std::filesystem::file_time_type> mtime = {});

// `write_image_as` in the format of the target's extension, then `write_bytes_into_place`; a PNG is
// streamed into its temporary file row by row instead of being encoded in memory first.
// Invalid "Save the picture as a .png, .jpg, .gif or .webp file." for any other extension.
core::Status write_collage_file(const DecodedPicture& picture, const std::filesystem::path& target, std::uint32_t dpi,
                                std::uint8_t quality, bool replace_existing = false);

// A PNG that keeps the picture's transparency: 8-bit RGBA as it is, any other layout brought to
// RGB. Never replaces a file already there (Io with the "exists" error).
core::Status write_png_keeping_alpha(const DecodedPicture& picture, const std::filesystem::path& target);

// The temporaries a picture is written through before it takes its name, named by
// `core::open_part_file` in the target's folder.
inline constexpr std::string_view kSavePartPrefix = ".moxel-save-";

inline constexpr const char* kSaveFormatSentence = "Save the picture as a .png, .jpg, .gif or .webp file.";

}  // namespace moxel::image
