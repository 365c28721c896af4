// A small EXIF reader: the TIFF structure of an EXIF block, found in JPEG, TIFF, PNG, WebP and HEIF
// containers. Only the first IFD, the Exif IFD and the GPS IFD are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"

namespace moxel::image {

enum class ExifIfd : std::uint8_t { Primary, Exif, Gps };

struct ExifEntry {
  std::uint16_t type = 0;  // TIFF field type: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, …
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // raw bytes in the block's byte order
  bool big_endian = false;
};

class ExifData {
 public:
  // Parses a TIFF-structured block ("II*\0" or "MM\0*" at its start); nothing when it is not one.
  static std::optional<ExifData> parse_tiff(std::span<const std::uint8_t> block);

  const ExifEntry* find(ExifIfd ifd, std::uint16_t tag) const;
  // The first value of an integer field (BYTE, SHORT, LONG and their signed forms) as unsigned.
  std::optional<std::uint32_t> first_unsigned(ExifIfd ifd, std::uint16_t tag) const;
  // The first string of an ASCII field, as raw bytes up to its first NUL (or the field's end).
  std::optional<std::string> first_ascii(ExifIfd ifd, std::uint16_t tag) const;
  // Every value of a RATIONAL field as numerator / denominator.
  std::optional<std::vector<double>> rationals(ExifIfd ifd, std::uint16_t tag) const;
  // Degrees, minutes and seconds of a GPS position field: three RATIONALs as the standard has
  // them, or the same written as text, which some camera firmware stores instead.
  std::optional<std::vector<double>> degree_parts(ExifIfd ifd, std::uint16_t tag) const;

 private:
  std::map<std::pair<ExifIfd, std::uint16_t>, ExifEntry> entries_;
};

// Degrees, minutes and seconds from text: "48/1,51/1,2964/100", "48,51,29.64", "48 51 29.64",
// "48° 51' 29.64\"" or plain degrees "48.858233" (minutes and seconds then 0). Each part is a
// decimal or a fraction; minutes and seconds stay below 60. Nothing for any other text.
std::optional<std::vector<double>> parse_degree_text(std::string_view text);

// The EXIF block of a file's container, parsed. Nothing when the file cannot be read, has no block
// or the block does not parse.
std::optional<ExifData> read_exif(const std::filesystem::path& path);
// The same of a file the caller has opened (and checked), read through it alone.
std::optional<ExifData> read_exif(const core::FileHandle& file);
std::optional<ExifData> read_exif(std::span<const std::uint8_t> bytes);

// Orientation (tag 274 of the first IFD), 1 to 8; 1 for anything missing or out of range.
int exif_orientation(const std::filesystem::path& path);
int exif_orientation(const core::FileHandle& file);
int exif_orientation_of_bytes(std::span<const std::uint8_t> bytes);
int orientation_of(const std::optional<ExifData>& exif);

}  // namespace moxel::image
