#include "image/byte_range.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/files.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"

namespace moxel::image {
namespace {

std::uint64_t cap(std::uint64_t start) {
  const std::uint64_t step = kMaxRangeBytes - 1;
  return start > std::numeric_limits<std::uint64_t>::max() - step ? std::numeric_limits<std::uint64_t>::max()
                                                                  : start + step;
}

}  // namespace

std::optional<ByteRange> requested_byte_range(std::optional<std::string_view> header, std::uint64_t length) {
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
  if (!start) {
    if (*end == 0) return std::nullopt;
    return ByteRange{*end > length ? 0 : length - *end, last};
  }
  if (*start > last || *end < *start) return std::nullopt;
  return ByteRange{*start, std::min(*end, last)};
}

std::optional<ByteRange> parse_range_header(std::optional<std::string_view> header, std::uint64_t length) {
  auto range = requested_byte_range(header, length);
  if (range) range->end = std::min(range->end, cap(range->start));
  return range;
}

core::Result<std::vector<std::uint8_t>> read_byte_range(const std::filesystem::path& path, std::uint64_t start,
                                                        std::uint64_t end) {
  if (end < start) return core::CoreError::invalid("end before start");
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_library_file(path));
  const int fd = file.fd();
  const std::uint64_t want = std::min<std::uint64_t>(end - start + 1, kMaxRangeBytes);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(want));
  bytes.resize(static_cast<std::size_t>(want));
  std::size_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(fd, bytes.data() + done, want - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::core_error_from_errno(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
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
