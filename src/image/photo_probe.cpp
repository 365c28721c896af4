/*
 * Fills a MediaMeta for a photo from a path, an opened file or bytes in memory. The probes first
 * settle the stored size, from the HEIC reader, the JPEG header or a general header read, and only
 * then let fill_record add what the EXIF block says, because the orientation swaps a size that is
 * already set. The readers answer with optionals, so a part that cannot be read leaves its field
 * empty and does not stop the rest. read_media_meta sends videos to their own reader instead.
 */
#include "image/photo_probe.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/calendar.hpp"
#include "core/text.hpp"
#include "image/byte_source.hpp"
#include "image/heic.hpp"
#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"
#include "image/video_meta.hpp"

namespace moxel::image {
namespace {

constexpr std::uint16_t kOrientation = 0x0112, kDateTimeOriginal = 0x9003, kDateTime = 0x0132, kModel = 0x0110;

// The first string as UTF-8 (invalid bytes replaced), NULs and then white space trimmed; empty is absent.
std::optional<std::string> exif_text(const ExifData& exif, ExifIfd ifd, std::uint16_t tag) {
  auto raw = exif.first_ascii(ifd, tag);
  if (!raw) return std::nullopt;
  std::string text = core::to_valid_utf8(*raw);
  std::string trimmed(core::trim_unicode_space(text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Takes one leading sign and then digits only, so "-012" is -12 while "+" and " 5" are absent.
// Overflow is not checked: callers must pass short slices, and parse_exif_datetime passes at most
// 4 bytes.
std::optional<std::int64_t> signed_field(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

void fill_record(MediaMeta& meta, const std::optional<ExifData>& exif, bool heic) {
  if (!exif) return;
  if (!heic && meta.width && meta.height) {
    auto orientation = exif->first_unsigned(ExifIfd::Primary, kOrientation);
    // Orientations 5 to 8 include a quarter turn, so a stored 4000 × 3000 is shown as 3000 × 4000.
    // HEIC sizes stay as heic_size gave them.
    if (orientation && *orientation >= 5 && *orientation <= 8) std::swap(meta.width, meta.height);
  }
  // The plain date is tried only when the original one is missing or blank; an original that is
  // there but does not parse leaves taken_at empty.
  if (auto original = exif_text(*exif, ExifIfd::Exif, kDateTimeOriginal)) {
    meta.taken_at = parse_exif_datetime(*original);
  } else if (auto plain = exif_text(*exif, ExifIfd::Primary, kDateTime)) {
    meta.taken_at = parse_exif_datetime(*plain);
  }
  meta.camera = exif_text(*exif, ExifIfd::Primary, kModel);
  auto lat = exif_gps_coordinate(*exif, 2, 1), lon = exif_gps_coordinate(*exif, 4, 3);
  // The position is kept whole or not at all. Exactly 0, 0 counts as no position, while a zero in
  // just one of the two is kept.
  if (lat && lon && std::fabs(*lat) <= 90.0 && std::fabs(*lon) <= 180.0 && !(*lat == 0.0 && *lon == 0.0)) {
    meta.gps_lat = lat;
    meta.gps_lon = lon;
  }
}

void set_size(MediaMeta& meta, std::optional<Size2> size) {
  if (!size) return;
  meta.width = size->first;
  meta.height = size->second;
}

// The image decoder's header read of a file, in the format its extension names.
std::optional<Size2> dimensions_by_extension(const core::FileHandle& file, const std::filesystem::path& path) {
  const ImageFormat format = format_from_extension(path);
  if (format == ImageFormat::Unknown) return std::nullopt;
  auto source = file_source(file);
  if (!source) return std::nullopt;
  return source_dimensions(**source, format);
}

}  // namespace

std::optional<std::int64_t> parse_exif_datetime(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  auto is_boundary = [&](std::size_t at) {
    // A byte of the form 10xxxxxx continues a UTF-8 character. The end of the text counts as a
    // boundary, so a text of exactly 19 bytes passes the check at 19.
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  for (std::size_t at : {0, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19}) {
    if (!is_boundary(at)) return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t n) { return signed_field(text.substr(at, n)); };
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2),
       second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // Days are added to the first of the month, so a day past the month's end runs on: 2023:02:30
  // becomes 2 March. Second 60 becomes the next minute in the same way. No time zone is applied.
  return core::days_from_civil(*year, static_cast<unsigned>(*month), 1) * 86400 + (*day - 1) * 86400 + *hour * 3600 +
         *minute * 60 + *second;
}

std::optional<double> exif_gps_coordinate(const ExifData& exif, std::uint16_t value_tag, std::uint16_t reference_tag) {
  auto values = exif.degree_parts(ExifIfd::Gps, value_tag);
  if (!values || values->size() < 3) return std::nullopt;
  auto reference = exif_text(exif, ExifIfd::Gps, reference_tag);
  if (!reference) return std::nullopt;
  auto is = [&](std::string_view letter) { return core::equals_ignoring_ascii_case(*reference, letter); };
  double sign = 0;
  if (is("N") || is("E")) sign = 1;
  else if (is("S") || is("W")) sign = -1;
  else return std::nullopt;
  // Parts 48, 30, 36 with "S" give -(48 + 0.5 + 0.01) = -48.51. The range is left to the caller;
  // fill_record checks it.
  const double degrees = ((*values)[0] + (*values)[1] / 60.0 + (*values)[2] / 3600.0) * sign;
  if (!std::isfinite(degrees)) return std::nullopt;
  return degrees;
}

MediaMeta probe_photo(const std::filesystem::path& path) {
  auto file = core::open_library_file(path);
  if (!file) return {};
  return probe_photo(*file, path);
}

MediaMeta probe_photo(const core::FileHandle& file, const std::filesystem::path& path) {
  MediaMeta meta;
  const bool heic = is_heic_path(path);
  if (heic) {
    set_size(meta, heic_size(file));
  } else {
    std::optional<Size2> size;
    if (is_jpeg_path(path)) {
      // The stream opened here has to be closed here. When it yields no size, the general header
      // read below still gets its turn.
      if (auto stream = file_stream(file, 8192); stream.ok()) {
        size = jpeg_header_size(JpegInput{*stream, {}});
        std::fclose(*stream);
      }
    }
    if (!size) size = dimensions_by_extension(file, path);
    set_size(meta, size);
  }
  fill_record(meta, read_exif(file), heic);
  return meta;
}

MediaMeta probe_photo_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  MediaMeta meta;
  const bool heic = is_heic_path(path);
  if (heic) {
    set_size(meta, heic_size(bytes));
  } else {
    std::optional<Size2> size;
    if (is_jpeg_path(path)) size = jpeg_header_size(JpegInput{nullptr, bytes});
    // The fallback format comes from the bytes themselves, not from the extension as in
    // dimensions_by_extension.
    if (!size) size = image_dimensions(bytes, format_from_content(bytes));
    set_size(meta, size);
  }
  fill_record(meta, read_exif(bytes), heic);
  return meta;
}

MediaMeta read_media_meta(const std::filesystem::path& path, bool is_video) {
  return is_video ? read_video_meta(path) : probe_photo(path);
}

MediaMeta read_media_meta(const core::FileHandle& file, const std::filesystem::path& path, bool is_video) {
  return is_video ? read_video_meta(file) : probe_photo(file, path);
}

}  // namespace moxel::image
