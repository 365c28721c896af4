/*
 * Checks how a Range header and a file's length become the span of bytes to send, and which
 * content type a video's name gets. The range cases sit in one table and go through a single
 * comparison, so a new case is just a new row.
 */
#include <gtest/gtest.h>

#include "image/byte_range.hpp"

namespace moxel::image {
namespace {

// No header means the request sent none; no range means nothing can be sent. Both ends of a range
// are included, so a whole file of 1000 bytes is 0 to 999.
struct RangeCase {
  std::optional<std::string_view> header;
  std::uint64_t length;
  std::optional<ByteRange> range;
};

constexpr std::uint64_t kTenMillion = 10'000'000;

// As far as asked, or to the end; nothing where the route answers 416; the whole file where the
// header is not one range it can read.
TEST(RequestedByteRange, Table) {
  // A leading minus counts from the end: -500 of 1000 bytes gives 500 to 999, and -5000 is held at
  // the start. An end past the file is pulled back to the last byte, while a start at or past the
  // length gives nothing, even the largest 64-bit number.
  const RangeCase cases[] = {
      {std::nullopt, kTenMillion, ByteRange{0, 9'999'999}},
      {std::nullopt, 1000, ByteRange{0, 999}},
      {std::nullopt, 0, std::nullopt},
      {"bytes=0-", kTenMillion, ByteRange{0, 9'999'999}},
      {"bytes=9000000-", kTenMillion, ByteRange{9'000'000, 9'999'999}},
      {"bytes=0-99", kTenMillion, ByteRange{0, 99}},
      {"bytes=1-99999999", kTenMillion, ByteRange{1, 9'999'999}},
      {"bytes=100-5000099", kTenMillion, ByteRange{100, 5'000'099}},
      {"bytes=-5000000", kTenMillion, ByteRange{5'000'000, 9'999'999}},
      {"bytes=abc-99", kTenMillion, ByteRange{0, 9'999'999}},
      {"bytes=10000000-", kTenMillion, std::nullopt},
      {"bytes=10000000-10000005", kTenMillion, std::nullopt},
      {"bytes=100-50", kTenMillion, std::nullopt},
      {"bytes=-0", kTenMillion, std::nullopt},
      {"bytes=-500", 1000, ByteRange{500, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=0-99,200-299", 1000, ByteRange{0, 999}},
      {"bytes=abc-99", 1000, ByteRange{0, 999}},
      {"bytes=+-5", 1000, ByteRange{0, 999}},
      {"Bytes=0-99", 1000, ByteRange{0, 999}},
      {"bytes= 5 - 10", 1000, ByteRange{5, 10}},
      {"  bytes=5-10  ", 1000, ByteRange{5, 10}},
      {"bytes=+5-+10", 1000, ByteRange{5, 10}},
      {"bytes=-", 1000, ByteRange{0, 999}},
      {"bytes=", 1000, ByteRange{0, 999}},
      {"bytes=5", 1000, ByteRange{0, 999}},
      {"bytes=0-99999999999999999999", 1000, ByteRange{0, 999}},
      {"bytes=18446744073709551615-", 1000, std::nullopt},
  };
  // The header and length are printed because a failure would otherwise not tell which row it came
  // from.
  for (const auto& c : cases)
    EXPECT_EQ(requested_byte_range(c.header, c.length), c.range)
        << (c.header ? *c.header : "<none>") << " / " << c.length;
}

// The ending is compared without regard to case, and a name with no ending falls to MP4.
TEST(VideoContentType, MovIsQuickTimeEverythingElseMp4) {
  EXPECT_EQ(video_content_type("a/clip.MOV"), "video/quicktime");
  EXPECT_EQ(video_content_type("clip.mov"), "video/quicktime");
  EXPECT_EQ(video_content_type("clip.mp4"), "video/mp4");
  EXPECT_EQ(video_content_type("clip"), "video/mp4");
  EXPECT_EQ(video_content_type("clip.m4v"), "video/mp4");
}

}  // namespace
}  // namespace moxel::image
