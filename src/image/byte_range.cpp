/*
 * Turns a Range header and a file's length into one inclusive slice, and picks a video's content
 * type from its extension. Text that does not parse as one range falls back to the whole file,
 * while a parsed range that covers no byte of it gives nothing.
 */
#include "image/byte_range.hpp"

#include <algorithm>

#include "core/media_kind.hpp"
#include "core/text.hpp"

namespace moxel::image {

std::optional<ByteRange> requested_byte_range(std::optional<std::string_view> header, std::uint64_t length) {
  // Tested first because `length - 1` would wrap round for an empty file.
  if (length == 0) return std::nullopt;
  const std::uint64_t last = length - 1;
  const ByteRange whole{0, last};
  if (!header) return whole;
  std::string_view text = core::trim_unicode_space(*header);
  if (!text.starts_with("bytes=")) return whole;
  text.remove_prefix(6);
  if (text.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view left = core::trim_unicode_space(text.substr(0, dash));
  const std::string_view right = core::trim_unicode_space(text.substr(dash + 1));
  if (left.empty() && right.empty()) return whole;
  std::optional<std::uint64_t> start, end;
  if (!left.empty() && !(start = core::parse_plus_decimal(left))) return whole;
  if (!right.empty() && !(end = core::parse_plus_decimal(right))) return whole;
  if (start && !end) {
    if (*start > last) return std::nullopt;
    return ByteRange{*start, last};
  }
  // Only the right number is given, so it counts bytes from the end: `-500` of 2000 bytes gives
  // 1500 to 1999. A count above the length would wrap in the subtraction, so it starts at 0.
  if (!start) {
    if (*end == 0) return std::nullopt;
    return ByteRange{*end > length ? 0 : length - *end, last};
  }
  if (*start > last || *end < *start) return std::nullopt;
  // An end past the file is cut: `900-5000` of 1000 bytes gives 900 to 999.
  return ByteRange{*start, std::min(*end, last)};
}

std::string_view video_content_type(const std::filesystem::path& path) {
  auto name = core::path_file_name(path.native());
  if (name && core::is_valid_utf8(*name)) {
    if (auto ext = core::file_name_extension(*name); ext && core::equals_ignoring_ascii_case(*ext, "mov")) {
      return "video/quicktime";
    }
  }
  return "video/mp4";
}

}  // namespace moxel::image
