// Every decoder over a folder of broken files: each must end as an error value, never a crash, a
// hang or a huge allocation.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/sharpness.hpp"
#include "image/thumbs.hpp"
#include "image/video_meta.hpp"

namespace moxel::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC-32 that PNG chunks use, computed bit by bit without a table: it starts from all ones and
// is inverted at the end. Zero bytes give 0.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in only when a one is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Overwrites four bytes in place, highest first, as PNG stores numbers: 100000 becomes 00 01 86
// A0. The buffer must already reach at + 4.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// An odd size rounds down, so 15 bytes leave 7.
Bytes half(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); }

// A JPEG whose frame header claims the given size.
Bytes jpeg_claiming(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  // Starts after the two-byte start marker. The bound keeps i + 8 inside the data and skips the
  // loop for very short input. Only a baseline frame header (FF C0) is looked for; without one the
  // picture comes back unchanged.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // After the marker come two bytes of length and one of precision, then the height before the
      // width, both high byte first.
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w);
      break;
    }
  }
  return jpeg;
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_folder = testing::made_once("bad-input", make); }
  // ASSERT_TRUE returns from the function when it fails, which is why this one is void. A failed
  // tool run leaves all later files unwritten.
  static void make(const std::filesystem::path& f) {
    const std::string src = "testsrc=size=160x120";
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "ok.png"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "ok.gif"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "ok.tiff"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "ok.webp"));
    // Converts ok.png, so that file has to be made first.
    ASSERT_TRUE(testing::run_tool({"heif-enc", "-q", "40", "-o", (f / "ok.heic").string(), (f / "ok.png").string()}));
    // 0.3 seconds at 10 frames a second are three frames; the video test expects the 300 ms and
    // the width of 64.
    ASSERT_TRUE(
        testing::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc=size=64x48:duration=0.3:rate=10", "-c:v", "mpeg4", (f / "ok.mp4").string()}));
    // The only picture that decodes and is larger than the 256 asked for in the scaled calls; the
    // others are 160 by 120.
    testing::write_jpeg(f / "ok.jpg", testing::gradient_rgb(640, 480));

    auto bytes = [&](const char* name) { return testing::read_bytes(f / name); };
    const Bytes jpeg = bytes("ok.jpg"), png = bytes("ok.png"), gif = bytes("ok.gif"), tiff = bytes("ok.tiff"),
                webp = bytes("ok.webp"), heic = bytes("ok.heic"), mp4 = bytes("ok.mp4");

    for (const auto& [name, data] : std::vector<std::pair<std::string, Bytes>>{{"cut.jpg", half(jpeg)},
                                                                               {"cut.png", half(png)},
                                                                               {"cut.gif", half(gif)},
                                                                               {"cut.tiff", half(tiff)},
                                                                               {"cut.webp", half(webp)},
                                                                               {"cut.heic", half(heic)},
                                                                               {"cut.mp4", half(mp4)}}) {
      testing::write_bytes(f / name, data);
    }
    // The suffixes cover the different formats a name can suggest, and the last name suggests
    // none.
    for (const char* name : {"empty.jpg", "empty.png", "empty.gif", "empty.tif", "empty.webp", "empty.heic",
                             "empty.mp4", "empty.mov", "empty"}) {
      testing::write_bytes(f / name, {});
    }
    // Scan data overwritten with noise after the headers.
    Bytes noisy = jpeg;
    // The first third keeps the headers and the last two bytes keep the end marker. The pattern is
    // the same on every run, and each 0xFF in it is followed by 0x24, since 255 + 37 wraps to 36.
    for (std::size_t i = noisy.size() / 3; i < noisy.size() - 2; ++i) noisy[i] = static_cast<std::uint8_t>(i * 37);
    testing::write_bytes(f / "noise.jpg", noisy);
    // A PNG whose image data fails its checksum.
    Bytes bad_crc = png;
    // Flipping all the bits changes the byte whatever it was, and the file keeps its length.
    bad_crc[bad_crc.size() / 2] ^= 0xFF;
    testing::write_bytes(f / "crc.png", bad_crc);
    // Headers claiming huge pictures over a few bytes of data.
    testing::write_bytes(f / "huge.jpg", jpeg_claiming(jpeg, 65000, 65000));
    // The signature takes 8 bytes and the header chunk 25 (length 4, type 4, data 13, checksum 4),
    // which makes 33; 200 bytes of what follows are kept.
    Bytes huge_png(png.begin(), png.begin() + 33 + 200);
    put_be32(huge_png, 16, 100000);
    put_be32(huge_png, 20, 100000);
    // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12. It must be
    // computed after both sizes are written, or the file would fail on its checksum before the
    // claimed size mattered.
    put_be32(huge_png, 29, crc32(&huge_png[12], 17));
    testing::write_bytes(f / "huge.png", huge_png);
    Bytes huge_gif = gif;
    // The width and height follow the six-byte signature, two bytes each, so both become 65535.
    huge_gif[6] = huge_gif[7] = huge_gif[8] = huge_gif[9] = 0xFF;
    testing::write_bytes(f / "huge.gif", huge_gif);
    // Content that lies about its name.
    testing::write_bytes(f / "png-named.jpg", png);
    // Ends inside the first chunk's four-letter name, after a RIFF size of just 1.
    testing::write_bytes(f / "text.webp", Bytes{'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'});
    testing::write_bytes(f / "mp4-named.heic", mp4);
    // A video whose boxes claim more than the file holds and nest into nothing.
    Bytes broken_mp4 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    broken_mp4.resize(24, 0);
    // The outer box claims 0xFFFFFF00 bytes, nearly 4 GiB, where 16 exist. The inner size of 1
    // announces a 64-bit size after the name, but the file ends there.
    Bytes moov = {0xFF, 0xFF, 0xFF, 0x00, 'm', 'o', 'o', 'v', 0, 0, 0, 1, 't', 'r', 'a', 'k'};
    broken_mp4.insert(broken_mp4.end(), moov.begin(), moov.end());
    testing::write_bytes(f / "broken.mp4", broken_mp4);
    // These sizes do add up, 8 + 8 = 16, but the track box is a bare header with nothing inside.
    Bytes loop_mp4 = {0, 0, 0, 16, 'm', 'o', 'o', 'v', 0, 0, 0, 8, 't', 'r', 'a', 'k'};
    testing::write_bytes(f / "nested.mov", loop_mp4);
  }
  static inline std::filesystem::path fixture_folder;
};

TEST_F(BadInput, EveryPhotoDecoderEndsWithAnErrorValue) {
  // One flag serves all four decoding calls, so they must agree on every file. The content decides
  // and not the name: the PNG named .jpg decodes, the MP4 named .heic does not.
  struct Case {
    const char* file;
    bool decodes;
  };
  const Case cases[] = {
      {"ok.jpg", true},     {"ok.png", true},      {"ok.gif", true},          {"ok.tiff", true},
      {"ok.webp", true},    {"ok.heic", true},     {"png-named.jpg", true},   {"cut.jpg", false},
      {"cut.png", false},   {"cut.gif", false},    {"cut.tiff", false},       {"cut.webp", false},
      {"cut.heic", false},  {"empty.jpg", false},  {"empty.png", false},      {"empty.gif", false},
      {"empty.tif", false}, {"empty.webp", false}, {"empty.heic", false},     {"empty", false},
      {"noise.jpg", false}, {"crc.png", false},    {"huge.jpg", false},       {"huge.png", false},
      {"huge.gif", false},  {"text.webp", false},  {"mp4-named.heic", false}, {"ok.mp4", false},
  };
  testing::TempFolder thumbs;
  std::int64_t id = 0;
  for (const auto& c : cases) {
    const auto path = fixture_folder / c.file;
    const auto bytes = testing::read_bytes(path);
    auto full = decode_photo(path);
    auto scaled = decode_photo_scaled(path, 256);
    auto analysis = decode_for_analysis(path, bytes, 256);
    // A new id for each file keeps the thumbnail requests apart within the one shared folder.
    auto thumb = ensure_thumbnail(thumbs.path(), ThumbKind::Grid, ++id, 1, 1, path);
    EXPECT_EQ(full.ok(), c.decodes) << c.file << (full.ok() ? "" : ": " + core::error_display(full.error()));
    EXPECT_EQ(scaled.ok(), c.decodes) << c.file;
    EXPECT_EQ(analysis.ok(), c.decodes) << c.file;
    EXPECT_EQ(thumb.ok(), c.decodes) << c.file;
    if (!full.ok()) {
      EXPECT_TRUE(full.error().kind() == core::ErrorKind::Image || full.error().kind() == core::ErrorKind::Io)
          << c.file;
      // A decoder's message becomes one line, so the log line and the sentence quoting it stay whole.
      for (const core::CoreError* error :
           {&full.error(), scaled.ok() ? nullptr : &scaled.error(), analysis.ok() ? nullptr : &analysis.error(),
            thumb.ok() ? nullptr : &thumb.error()})
        if (error) {
          // The list holds null for a call that succeeded, so only real errors are looked at.
          EXPECT_EQ(error->detail().find_first_of("\r\n"), std::string::npos) << c.file << ": " << error->detail();
        }
    }
    // The readers that never fail must simply come back.
    (void)probe_photo(path);
    (void)probe_photo_bytes(path, bytes);
    (void)read_exif(path);
    EXPECT_GE(sharpness_of_file(path), 0.0);
  }
}

TEST_F(BadInput, BrokenVideosGiveEmptyFacts) {
  // The result is marked as a video even for a PNG or a file that does not exist, so that flag
  // says nothing about whether the file could be read.
  for (const char* name : {"broken.mp4", "nested.mov", "empty.mp4", "empty.mov", "cut.mp4", "ok.png", "missing.mp4"}) {
    MediaMeta meta = read_video_meta(fixture_folder / name);
    EXPECT_TRUE(meta.is_video) << name;
    EXPECT_FALSE(meta.taken_at) << name;
  }
  // The counterpart to the loop: a reader that gave empty facts for everything would pass above
  // and fail here.
  MediaMeta fine = read_video_meta(fixture_folder / "ok.mp4");
  EXPECT_EQ(fine.width, 64u);
  EXPECT_EQ(fine.duration_ms, 300);
}

}  // namespace
}  // namespace moxel::image
