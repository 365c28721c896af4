// Byte ranges of video files: the slice a Range header asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace moxel::image {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The stretch the header asks for, sent whole: a client that takes an answer's length as the rest of
// the file (WebKitGTK's media loader) stops where the answer does. Nothing when the request cannot
// be satisfied (the route answers 416); the whole file when the header is not one range.
std::optional<ByteRange> requested_byte_range(std::optional<std::string_view> header, std::uint64_t length);

// "video/quicktime" for a .mov file (any case), "video/mp4" otherwise.
std::string_view video_content_type(const std::filesystem::path& path);

}  // namespace moxel::image
