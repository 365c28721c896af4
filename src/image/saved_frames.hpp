// Saved video frames: the JPEG the front end drew from a paused video, checked, given an EXIF block
// with the video's date (moved on by the frame's offset), place and camera, and written beside the
// video under a name made from the video's and the frame's time, never over another file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace moxel::image {

inline constexpr std::size_t kMaxFrameBytes = 41'943'040;

struct FrameExifInfo {
  std::optional<std::int64_t> taken_at;  // the video's catalogue time, seconds
  struct Position {
    double lat = 0;
    double lon = 0;
  };
  std::optional<Position> position;
  std::optional<std::string> camera;  // empty counts as absent
};

struct ExifTiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;  // 1 BYTE, 2 ASCII, 4 LONG, 5 RATIONAL
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // little-endian
};

// One of "the frame has an unreasonable size", "the frame is not a JPEG", "the frame's dimensions
// are out of range", "the frame is not a readable JPEG"; nothing when the bytes will do.
std::optional<std::string> check_frame_jpeg(std::span<const std::uint8_t> bytes);

// "clip-1m5.250s", "clip-1h02m03.004s".
std::string frame_time_label(const std::string& stem, std::uint64_t at_ms);

std::string format_exif_datetime(std::int64_t seconds);
struct Rational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 1;
  friend bool operator==(const Rational&, const Rational&) = default;
};
std::array<Rational, 3> degrees_to_dms_rationals(double degrees);
std::vector<std::uint8_t> write_ifd(std::vector<ExifTiffEntry> entries, std::uint32_t offset);
// A little-endian TIFF block; none when there is no time, no position and no camera.
std::optional<std::vector<std::uint8_t>> build_frame_exif(const FrameExifInfo& info, std::uint64_t at_ms);
// The APP1 segment after SOI, or after an APP0 at byte 2; a copy of the input when there is no block.
std::vector<std::uint8_t> add_exif_to_jpeg(std::span<const std::uint8_t> jpeg, const FrameExifInfo& info,
                                           std::uint64_t at_ms);

// Creates "{label}.{ext}", else "{label} (2).{ext}" … " (999)", exclusively, and writes the bytes;
// a failed write removes the file again. `before_create` hears of each name before it is tried.
// The error keeps the system's error number.
struct FrameFileError {
  int error_number = 0;
  std::string text;
};
struct FrameFile {
  std::optional<std::filesystem::path> path;
  FrameFileError error;
};
FrameFile frame_file_name(const std::filesystem::path& folder, const std::string& label, const std::string& extension,
                          std::span<const std::uint8_t> bytes,
                          const std::function<void(const std::filesystem::path&)>& before_create = {});

// The answer for a frame that could not be written.
std::string frame_write_error_text(const FrameFileError& error);

}  // namespace moxel::image
