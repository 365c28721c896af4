// Byte ranges of video files: the slice a Range header asks for, whole or at most 4 MiB at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::image {

inline constexpr std::uint64_t kMaxRangeBytes = 4 * 1024 * 1024;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Nothing when the request cannot be satisfied (the route answers 416).
std::optional<ByteRange> parse_range_header(std::optional<std::string_view> header, std::uint64_t length);
// The stretch the header asks for by the same rules, without the 4 MiB cap: what a client that
// takes an answer's length as the rest of the file (WebKitGTK's media loader) must be sent whole.
std::optional<ByteRange> requested_byte_range(std::optional<std::string_view> header, std::uint64_t length);
// At most 4 MiB are read whatever the range; fewer bytes when the file has shrunk; Invalid "end before start" for a
// reversed range.
core::Result<std::vector<std::uint8_t>> read_byte_range(const std::filesystem::path& path, std::uint64_t start,
                                                        std::uint64_t end);

// "video/quicktime" for a .mov file (any case), "video/mp4" otherwise.
std::string_view video_content_type(const std::filesystem::path& path);

}  // namespace moxel::image
