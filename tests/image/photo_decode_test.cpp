/*
 * Tests how photos become pixels: which decoder a name selects, how orientation moves samples, how
 * far a JPEG is reduced while decoding, and which layout each format yields. The tables of plain
 * values come first, then two suites that decode files built by made_once, and last the errors for
 * missing files. The suites share their files, so a test must not change them. Expected sizes are
 * those after turning, so a quarter turn shows as swapped width and height.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/exif.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

TEST(PhotoKinds, ByExtensionAlone) {
  struct Case {
    const char* path;
    bool heic;
    bool jpeg;
  };
  // Case does not matter, but the extension must be exactly one of the known ones. A name such as
  // .jpg is all stem and has no extension, and in dir.jpg/f the dot belongs to the folder.
  const Case cases[] = {
      {"IMG_1.JPG", false, true}, {"a.Jpeg", false, true}, {"b.HEIF", true, false},
      {"x/y.heic", true, false},  {"c.jpe", false, false}, {"d", false, false},
      {"e.heics", false, false},  {".jpg", false, false},  {"dir.jpg/f", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_heic_path(c.path), c.heic) << c.path;
    EXPECT_EQ(is_jpeg_path(c.path), c.jpeg) << c.path;
  }
}

// A 3 × 2 picture whose pixels are numbered 0…5 in their first sample.
DecodedPicture numbered() {
  DecodedPicture p{3, 2, PixelLayout::Grey8, {0, 1, 2, 3, 4, 5}};
  return p;
}

TEST(ApplyOrientation, EachValueMovesPixelsAsTheCameraMeant) {
  struct Case {
    // EXIF defines 1 to 8; 0 and 9 stand for values out of range, which must leave the picture as
    // 1 does.
    int orientation;
    // Values 5 to 8 swap the axes, so 3 x 2 becomes 2 x 3.
    std::uint32_t w, h;
    // Listed row by row. For 6, a clockwise quarter turn, the left column read from the bottom up
    // becomes the first row: 3 0, then 4 1, then 5 2.
    std::vector<std::uint8_t> samples;
  };
  // Stored:  0 1 2
  //          3 4 5
  const Case cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {0, 3, 2, {0, 1, 2, 3, 4, 5}}, {9, 3, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}}, {4, 3, 2, {3, 4, 5, 0, 1, 2}},
      {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}}, {7, 2, 3, {5, 2, 4, 1, 3, 0}},
      {8, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  for (const auto& c : cases) {
    DecodedPicture out = apply_orientation(numbered(), c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.height, c.h) << c.orientation;
    EXPECT_EQ(out.samples, c.samples) << c.orientation;
    EXPECT_EQ(out.layout, PixelLayout::Grey8);
  }
}

TEST(ApplyOrientation, KeepsWideLayouts) {
  // Rgb16 takes three samples of two bytes, so each pixel is 6 bytes and the two pixels fill 12.
  DecodedPicture p{2, 1, PixelLayout::Rgb16, std::vector<std::uint8_t>(12)};
  for (int i = 0; i < 12; ++i) p.samples[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  DecodedPicture out = apply_orientation(p, 2);
  EXPECT_EQ(out.layout, PixelLayout::Rgb16);
  // Mirroring must move whole pixels: the two groups of 6 bytes change places, while the order
  // within each stays. Reversing single bytes or samples would mix up the channels.
  EXPECT_EQ(out.samples, (std::vector<std::uint8_t>{6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}));
}

class JpegScales : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_folder = testing::made_once("jpeg-scales", make); }
  static void make(const std::filesystem::path& f) {
    testing::write_jpeg(f / "big.jpg", testing::gradient_rgb(4000, 3000));
    testing::write_jpeg(f / "turned.jpg", testing::gradient_rgb(4000, 3000));
    ASSERT_TRUE(testing::exiftool_set(f / "turned.jpg", {"-Orientation=6"}));
    testing::write_jpeg(f / "mid.jpg", testing::gradient_rgb(1000, 800));
    testing::write_jpeg(f / "small.jpg", testing::gradient_rgb(200, 100));
  }
  static inline std::filesystem::path fixture_folder;
};

TEST_F(JpegScales, ReducedScaleIsTheSmallestThatReachesTheRequest) {
  struct Case {
    const char* file;
    // Compared with the longer side. For 1600, a quarter of 4000 is 1000 and too small, so half is
    // used, giving 2000 x 1500, although 1500 is below the request. 0 takes the smallest scale, an
    // eighth, and a request beyond the picture gives full size, never an enlargement.
    std::uint32_t min_side;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"big.jpg", 256, 500, 375},    {"big.jpg", 1600, 2000, 1500},   {"big.jpg", 0, 500, 375},
      {"big.jpg", 3000, 4000, 3000}, {"big.jpg", 100000, 4000, 3000}, {"turned.jpg", 256, 375, 500},
      {"mid.jpg", 300, 500, 400},    {"small.jpg", 256, 200, 100},
  };
  for (const auto& c : cases) {
    auto picture = decode_photo_scaled(fixture_folder / c.file, c.min_side);
    ASSERT_TRUE(picture.ok()) << c.file;
    EXPECT_EQ(picture->width, c.w) << c.file << " " << c.min_side;
    EXPECT_EQ(picture->height, c.h) << c.file << " " << c.min_side;
    EXPECT_EQ(picture->layout, PixelLayout::Rgb8);
  }
}

TEST_F(JpegScales, FullDecodeAppliesOrientation) {
  auto picture = decode_photo(fixture_folder / "turned.jpg");
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->width, 3000u);
  EXPECT_EQ(picture->height, 4000u);
  EXPECT_EQ(exif_orientation(fixture_folder / "turned.jpg"), 6);
  // A file without the tag counts as upright, the same answer as an explicit 1.
  EXPECT_EQ(exif_orientation(fixture_folder / "big.jpg"), 1);
}

TEST_F(JpegScales, AnalysisDecodeReadsBytesWithTheSameRules) {
  auto bytes = testing::read_bytes(fixture_folder / "turned.jpg");
  // The name only selects the decoder; the pixels come from the bytes. An eighth of 4000 x 3000 is
  // 500 x 375, which orientation 6 turns into 375 x 500.
  auto picture = decode_for_analysis("any.JPG", bytes, 256);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->width, 375u);
  EXPECT_EQ(picture->height, 500u);
  // Not JPEG by name: a full decode, still turned.
  auto full = decode_for_analysis("noext", bytes, 256);
  ASSERT_TRUE(full.ok());
  // The request for 256 has no effect on this path, so the width is the stored height of 3000.
  EXPECT_EQ(full->width, 3000u);
}

class OtherFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_folder = testing::made_once("other-formats", make); }
  static void make(const std::filesystem::path& f) {
    const std::string src = "testsrc=size=64x48";
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "rgb.png"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {"-pix_fmt", "gray16be"}, f / "grey16.png"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "pic.gif"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "pic.tiff"));
    ASSERT_TRUE(testing::ffmpeg_picture(src, {}, f / "pic.webp"));
    testing::write_jpeg(f / "grey.jpg",
                        DecodedPicture{64, 48, PixelLayout::Grey8, std::vector<std::uint8_t>(64 * 48, 90)});
    // The next copies put contents under a name of another format, to show where the name decides
    // and where the bytes do.
    std::filesystem::copy_file(f / "rgb.png", f / "png-named.jpg");
    ASSERT_TRUE(testing::run_tool({"heif-enc", "-q", "50", "-o", (f / "pic.heic").string(), (f / "rgb.png").string()}));
    std::filesystem::copy_file(f / "pic.heic", f / "heic-named.png");
    std::filesystem::copy_file(f / "pic.heic", f / "turned.heic");
    // This tag must go on the copy, as pic.heic is also decoded by the layout test.
    ASSERT_TRUE(testing::exiftool_set(f / "turned.heic", {"-Orientation=6"}));
  }
  static inline std::filesystem::path fixture_folder;
};

TEST_F(OtherFormats, EachFormatDecodesWithItsOwnLayout) {
  struct Case {
    const char* file;
    PixelLayout layout;
  };
  const Case cases[] = {
      {"rgb.png", PixelLayout::Rgb8},       {"grey16.png", PixelLayout::Grey16}, {"pic.gif", PixelLayout::Rgba8},
      {"pic.tiff", PixelLayout::Rgba8},     {"pic.webp", PixelLayout::Rgb8},     {"grey.jpg", PixelLayout::Grey8},
      {"png-named.jpg", PixelLayout::Rgb8}, {"pic.heic", PixelLayout::Rgb8},
  };
  for (const auto& c : cases) {
    auto picture = decode_photo(fixture_folder / c.file);
    ASSERT_TRUE(picture.ok()) << c.file << ": " << core::error_display(picture.error());
    EXPECT_EQ(picture->width, 64u) << c.file;
    EXPECT_EQ(picture->height, 48u) << c.file;
    EXPECT_EQ(picture->layout, c.layout) << c.file;
    // Rows are packed without padding: Rgb8 at 64 wide is 192 bytes a row, 9216 in all.
    EXPECT_EQ(picture->samples.size(), picture->row_bytes() * 48) << c.file;
  }
}

TEST_F(OtherFormats, PngNamedJpgFallsBackToTheContentsFormat) {
  // Only the JPEG path can reduce, so after the fallback the PNG keeps its 64 pixels although 16
  // would do.
  auto picture = decode_photo_scaled(fixture_folder / "png-named.jpg", 16);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->width, 64u);
}

TEST_F(OtherFormats, HeicIsDecodedByLibheifOnlyAndNeverTurnedByExif) {
  auto picture = decode_photo(fixture_folder / "turned.heic");
  ASSERT_TRUE(picture.ok());
  // Had the EXIF value of 6 been applied, the width would be 48.
  EXPECT_EQ(picture->width, 64u);
  EXPECT_EQ(picture->layout, PixelLayout::Rgb8);
  // A HEIC file under another name goes to the image decoder, which cannot read it.
  auto other = decode_photo(fixture_folder / "heic-named.png");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind(), core::ErrorKind::Image);
  // In memory, a .heic name with other bytes fails in libheif without trying the image decoder.
  auto png_bytes = testing::read_bytes(fixture_folder / "rgb.png");
  auto wrong = decode_for_analysis("x.heic", png_bytes, 0);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), core::ErrorKind::Image);
}

TEST(DecodeFailures, MissingFileIsAnIoErrorWithTheSystemText) {
  auto picture = decode_photo("/nonexistent/moxel/a.png");
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error().kind(), core::ErrorKind::Io);
  // Error 2 is ENOENT, so the cause given by the system must survive into the detail text.
  EXPECT_NE(picture.error().detail().find("(os error 2)"), std::string::npos);
  // The scaled path has a fallback for files that are not JPEG; a missing file must still be
  // reported as Io, not as a picture that failed to decode.
  auto scaled = decode_photo_scaled("/nonexistent/moxel/a.jpg", 256);
  ASSERT_FALSE(scaled.ok());
  EXPECT_EQ(scaled.error().kind(), core::ErrorKind::Io);
}

}  // namespace
}  // namespace moxel::image
