// An edited copy of a photo: the recipe rendered at full size, encoded as the destination's
// extension asks, the original's EXIF carried to a JPEG copy with its orientation reset, and the
// file written through a temporary name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/edits/recipe.hpp"

namespace moxel::image {

// The date the copy is stamped with ("YYYY:MM:DD HH:MM:SS") and the moment of saving.
using CopyDate = std::pair<std::string, std::chrono::system_clock::time_point>;

// The data of the first APP1 segment that starts with "Exif\0\0", from "Exif" on.
std::optional<std::vector<std::uint8_t>> find_exif_segment(std::span<const std::uint8_t> jpeg);
// Orientation set to 1, the stated sizes (ImageWidth/ImageLength, ExifImageWidth/Height) set to
// the copy's and the IFD1 link (the embedded thumbnail) cut; none when malformed.
std::optional<std::vector<std::uint8_t>> exif_for_copy(std::vector<std::uint8_t> block, std::uint32_t width,
                                                       std::uint32_t height);
// DateTime, DateTimeOriginal and DateTimeDigitized set to the date text; none when the text is not
// 19 ASCII bytes or the block is malformed. Without a date the block comes back unchanged.
std::optional<std::vector<std::uint8_t>> restamp_exif_dates(const std::optional<CopyDate>& date,
                                                            std::vector<std::uint8_t> block);
// APP1 after SOI, or after a leading APP0, in place of any Exif segment the JPEG had; unchanged
// bytes when the block or the JPEG does not fit.
std::vector<std::uint8_t> insert_exif_segment(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> block);
// The 32-bit value at `position` of the block (position counts from the block's start).
std::optional<std::uint32_t> read_tiff_u32(bool big_endian, std::span<const std::uint8_t> block, std::size_t position);

// Renders, encodes (72 dpi) and writes the copy under `destination`, never over a file there: of
// the photo file the caller opened, read through `original` alone (its picture, its EXIF and its
// modification time, which the copy keeps unless `copy_date` gives another); `name` tells its
// kind. Invalid for an unknown extension and for a failed write ("Could not save {dest}:
// {reason}"); the render's and encoder's errors unchanged.
core::Status save_edited_copy(const core::FileHandle& original, const std::filesystem::path& name, const Recipe& recipe,
                              const std::filesystem::path& destination, std::uint8_t quality,
                              const std::optional<CopyDate>& copy_date);
// The same of the photo stored as `original`, opened by that name: a cloud item is fetched first,
// and its copy takes the time of saving.
core::Status save_edited_copy(const std::filesystem::path& original, const Recipe& recipe,
                              const std::filesystem::path& destination, std::uint8_t quality,
                              const std::optional<CopyDate>& copy_date);

}  // namespace moxel::image
