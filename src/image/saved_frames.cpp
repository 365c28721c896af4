/*
 * Checks a JPEG frame taken from a video, gives it an EXIF block and writes it to a new file under
 * a free name. add_exif_to_jpeg has build_frame_exif lay out up to three directories, main, Exif
 * and GPS, as one little-endian TIFF block and then inserts it into the JPEG. The layout is
 * computed before anything is serialised, so ifd_size and write_ifd must agree on every byte. The
 * steps do not call each other's checks: the caller runs check_frame_jpeg itself and turns a
 * failed write into a sentence with frame_write_error_text.
 */
#include "image/saved_frames.hpp"

#include "image/edits/edit_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/calendar.hpp"
#include "core/core_error.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/write_failures.hpp"
#include "image/image_codecs.hpp"

namespace moxel::image {

namespace {

// Low byte first, as the "II" mark in build_frame_exif announces: 0x0110 goes out as 10 01.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// EXIF text ends with a NUL that belongs to the entry's count, so "N" takes 2 bytes.
std::vector<std::uint8_t> ascii_value(const std::string& text) {
  std::vector<std::uint8_t> value(text.begin(), text.end());
  value.push_back(0);
  return value;
}

ExifTiffEntry ascii_entry(std::uint16_t tag, const std::string& text) {
  auto value = ascii_value(text);
  // Braced values are evaluated left to right, so the size is read before the vector is moved
  // away. Type 2 is ASCII.
  return {tag, 2, static_cast<std::uint32_t>(value.size()), std::move(value)};
}

ExifTiffEntry long_entry(std::uint16_t tag, std::uint32_t v) {
  std::vector<std::uint8_t> value;
  put_u32(value, v);
  return {tag, 4, 1, std::move(value)};
}

// Type 5 is RATIONAL, two 32-bit numbers each. The 24 bytes never fit in the entry, so they go to
// the data area.
ExifTiffEntry rational_entry(std::uint16_t tag, const std::array<Rational, 3>& values) {
  std::vector<std::uint8_t> value;
  for (const Rational& r : values) put_u32(value, r.numerator), put_u32(value, r.denominator);
  return {tag, 5, 3, std::move(value)};
}

// The exact length write_ifd will produce: a 2-byte count, 12 bytes per entry, a 4-byte next
// pointer, and the values over 4 bytes padded to even length. Two entries, one with a 6-byte
// value, take 2 + 24 + 4 + 6 = 36.
std::uint32_t ifd_size(const std::vector<ExifTiffEntry>& entries) {
  std::uint32_t data = 0;
  for (const auto& e : entries)
    if (e.value.size() > 4) data += static_cast<std::uint32_t>((e.value.size() + 1) / 2 * 2);
  return 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4 + data;
}

std::string three_digits(std::uint64_t n) {
  std::string text = std::to_string(n);
  // The min keeps the unsigned subtraction from wrapping for numbers of more than three digits; 7
  // becomes "007".
  return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
}

std::string two_digits(std::uint64_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

}  // namespace

std::optional<std::string> check_frame_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxFrameBytes) return "the frame has an unreasonable size";
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return "the frame is not a JPEG";
  // Only the header is read, so a frame whose pixel data is damaged can still pass.
  const auto size = jpeg_header_size(JpegInput{nullptr, bytes});
  if (!size) return "the frame is not a readable JPEG";
  if (size->first == 0 || size->second == 0 || size->first > 16384 || size->second > 16384)
    return "the frame's dimensions are out of range";
  return std::nullopt;
}

std::string frame_time_label(const std::string& stem, std::uint64_t at_ms) {
  const std::uint64_t h = at_ms / 3'600'000, m = (at_ms / 60'000) % 60, s = (at_ms / 1000) % 60;
  const std::string fraction = at_ms % 1000 == 0 ? "" : "." + three_digits(at_ms % 1000);
  // Under an hour nothing is padded: 65250 ms gives "-1m5.250s". From an hour on, minutes and
  // seconds take two digits: 3725000 ms gives "-1h02m05s".
  if (at_ms < 3'600'000) return stem + "-" + std::to_string(m) + "m" + std::to_string(s) + fraction + "s";
  return stem + "-" + std::to_string(h) + "h" + two_digits(m) + "m" + two_digits(s) + fraction + "s";
}

std::string format_exif_datetime(std::int64_t t) {
  const std::int64_t days = core::day_number(t);
  std::int64_t secs = t % 86400;
  // The remainder takes the sign of t: for t = -1 it is -1, which becomes 86399, or 23:59:59.
  if (secs < 0) secs += 86400;
  const core::CivilDate date = core::civil_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld:%02lld:%02lld %02lld:%02lld:%02lld", static_cast<long long>(date.year),
                static_cast<long long>(date.month), static_cast<long long>(date.day),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return text;
}

// The sign is dropped here; build_frame_exif stores it as the N/S or E/W letter. 48.51 becomes
// 48/1, 30/1 and 360000/10000. Seconds that round up to 60 are not carried into the minutes, which
// leaves the sum of the parts the same.
std::array<Rational, 3> degrees_to_dms_rationals(double x) {
  const double a = std::abs(x);
  const double degrees = std::floor(a);
  const double rest = a - degrees;
  const double minutes = std::floor(rest * 60);
  const double seconds = std::round((rest * 60 - minutes) * 60 * 10000);
  auto clamp = [](double v) {
    // Catches NaN as well as zero and negatives; the cap below matters because casting a double
    // outside the target's range is undefined.
    if (!(v > 0)) return 0u;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
  };
  return {Rational{clamp(degrees), 1}, Rational{clamp(minutes), 1}, Rational{clamp(seconds), 10000}};
}

// `offset` is where this directory will start in the TIFF block, since stored value positions
// count from the block's start. A wrong one leaves the entries pointing at other bytes.
std::vector<std::uint8_t> write_ifd(std::vector<ExifTiffEntry> entries, std::uint32_t offset) {
  // TIFF wants entries in ascending tag order, so callers may add them in any order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint8_t> out, data;
  put_u16(out, static_cast<std::uint16_t>(n));
  for (const auto& e : entries) {
    put_u16(out, e.tag);
    put_u16(out, e.type);
    put_u32(out, e.count);
    // Values of up to 4 bytes sit in the entry itself, left-aligned and filled with zeros.
    if (e.value.size() <= 4) {
      for (std::size_t i = 0; i < 4; ++i) out.push_back(i < e.value.size() ? e.value[i] : 0);
    } else {
      // With offset 8 and two entries, the first long value lands at 8 + 2 + 24 + 4 = 38.
      put_u32(out, offset + 2 + 12 * n + 4 + static_cast<std::uint32_t>(data.size()));
      data.insert(data.end(), e.value.begin(), e.value.end());
      // Keeps the next value on an even offset. The padding is not part of the entry's count, but
      // ifd_size has to include it.
      if (data.size() % 2 == 1) data.push_back(0);
    }
  }
  // Zero means that no further directory is chained to this one.
  put_u32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> build_frame_exif(const FrameExifInfo& info, std::uint64_t at_ms) {
  const bool camera = info.camera && !info.camera->empty();
  const bool time = info.taken_at.has_value();
  const bool position = info.position.has_value();
  if (!camera && !time && !position) return std::nullopt;
  std::vector<ExifTiffEntry> ifd0, exif, gps;
  if (time) {
    const std::string date = format_exif_datetime(
        *info.taken_at + static_cast<std::int64_t>(std::min<std::uint64_t>(at_ms / 1000, INT64_MAX / 2)));
    // The frame's own moment: at 65250 ms the date is taken_at plus 65 seconds, and the remaining
    // "250" goes into the sub-second tag 0x9291.
    exif.push_back(ascii_entry(0x9003, date));
    exif.push_back(ascii_entry(0x9004, date));
    exif.push_back(ascii_entry(0x9291, three_digits(at_ms % 1000)));
  }
  if (position) {
    gps.push_back({0x0000, 1, 4, {2, 2, 0, 0}});
    gps.push_back(ascii_entry(0x0001, info.position->lat < 0 ? "S" : "N"));
    gps.push_back(rational_entry(0x0002, degrees_to_dms_rationals(info.position->lat)));
    gps.push_back(ascii_entry(0x0003, info.position->lon < 0 ? "W" : "E"));
    gps.push_back(rational_entry(0x0004, degrees_to_dms_rationals(info.position->lon)));
  }
  if (camera) ifd0.push_back(ascii_entry(0x0110, *info.camera));
  // The pointer entries are counted before their offsets are known; their values are 4 bytes.
  if (time) ifd0.push_back(long_entry(0x8769, 0));
  if (position) ifd0.push_back(long_entry(0x8825, 0));
  const std::uint32_t ifd0_offset = 8;
  const std::uint32_t exif_offset = ifd0_offset + ifd_size(ifd0);
  // Without an Exif directory the GPS one takes its place. With neither camera nor time, the main
  // directory holds one pointer, 2 + 12 + 4 = 18 bytes, so GPS starts at 26.
  const std::uint32_t gps_offset = time ? exif_offset + ifd_size(exif) : exif_offset;
  for (auto& e : ifd0) {
    // The replacement is as long as the placeholder, so the offsets just computed stay true.
    if (e.tag == 0x8769) e = long_entry(0x8769, exif_offset);
    if (e.tag == 0x8825) e = long_entry(0x8825, gps_offset);
  }
  std::vector<std::uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto append = [&](const std::vector<std::uint8_t>& part) { block.insert(block.end(), part.begin(), part.end()); };
  // The parts must follow in the order the offsets were computed: main, Exif, GPS.
  append(write_ifd(ifd0, ifd0_offset));
  if (time) append(write_ifd(exif, exif_offset));
  if (position) append(write_ifd(gps, gps_offset));
  return block;
}

std::vector<std::uint8_t> add_exif_to_jpeg(std::span<const std::uint8_t> jpeg, const FrameExifInfo& info,
                                           std::uint64_t at_ms) {
  auto tiff = build_frame_exif(info, at_ms);
  if (!tiff) return {jpeg.begin(), jpeg.end()};
  // This six-byte mark precedes the TIFF block and is added only here, because the block's offsets
  // count from the "II" after it.
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), tiff->begin(), tiff->end());
  return insert_exif_segment({jpeg.begin(), jpeg.end()}, block);
}

// Creates and fills the file, not just its name. On failure the path is absent and the error holds
// the number and a text.
FrameFile frame_file_name(const std::filesystem::path& folder, const std::string& label, const std::string& extension,
                          std::span<const std::uint8_t> bytes,
                          const std::function<void(const std::filesystem::path&)>& before_create) {
  core::FreshFile fresh = core::open_fresh_file(
      folder,
      [&](int attempt) {
        // The first attempt uses the plain label and the next one " (2)", so the number tells
        // which copy it is.
        std::string name =
            attempt == 0 ? label + "." + extension : label + " (" + std::to_string(attempt + 1) + ")." + extension;
        // Runs for every name tried, before a file of that name is created, so it may also see
        // names that turn out to be taken.
        if (before_create) before_create(folder / name);
        return name;
      },
      999);
  if (!fresh.ok()) {
    if (fresh.error == EEXIST) return {std::nullopt, {EEXIST, "too many frames with this name"}};
    return {std::nullopt, {fresh.error, core::os_error_text(fresh.error)}};
  }
  int error =
      core::write_all(fresh.file.fd(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The file is closed even after a failed write, but the first error is the one reported. A
  // failed close counts too, as it can be the first sign that the data was not stored.
  if (const int closed = core::close_file(fresh.file); closed != 0 && error == 0) error = closed;
  if (error != 0) {
    ::unlink(fresh.path.c_str());
    // The incomplete file is removed above, so a failure leaves no broken frame and its name
    // becomes free again.
    return {std::nullopt, {error, core::os_error_text(error)}};
  }
  return {fresh.path, {}};
}

std::string frame_write_error_text(const FrameFileError& error) {
  if (error.error_number == EACCES || error.error_number == EPERM || error.error_number == EROFS)
    return "Can't save in the video's folder: it can't be written to.";
  // Every name taken says so itself; the other failures say why in the user's words.
  const std::string why = error.error_number == EEXIST ? error.text : core::write_failure_reason(error.error_number);
  return "Can't save the frame: " + why + ".";
}

}  // namespace moxel::image
