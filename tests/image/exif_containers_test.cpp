/*
 * Checks that the orientation tag is found in PNG, WebP, TIFF and JPEG files, by path and from
 * bytes alike, and that decoding applies it. Files without an EXIF block must yield nothing, not
 * an error.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/exif.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

TEST(ExifContainers, OrientationIsFoundInEveryContainerAndApplied) {
  testing::TempFolder folder;
  struct Case {
    const char* file;
    bool by_ffmpeg;
  };
  const Case cases[] = {{"p.png", true}, {"p.webp", true}, {"p.tiff", true}, {"p.jpg", false}};
  for (const auto& c : cases) {
    const auto path = folder / c.file;
    if (c.by_ffmpeg) {
      ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=40x20", {}, path)) << c.file;
    } else {
      testing::write_jpeg(path, testing::gradient_rgb(40, 20));
    }
    // The tag goes in once the picture exists, because writing the picture replaces the whole
    // file.
    ASSERT_TRUE(testing::exiftool_set(path, {"-Orientation=8"})) << c.file;
    EXPECT_EQ(exif_orientation(path), 8) << c.file;
    EXPECT_EQ(exif_orientation_of_bytes(testing::read_bytes(path)), 8) << c.file;
    auto picture = decode_photo(path);
    ASSERT_TRUE(picture.ok()) << c.file;
    // Orientation 8 is a quarter turn, so the stored 40 x 20 must come out as 20 x 40.
    EXPECT_EQ(picture->width, 20u) << c.file;
    EXPECT_EQ(picture->height, 40u) << c.file;
  }
}

TEST(ExifContainers, NothingForFilesWithoutABlock) {
  testing::TempFolder folder;
  testing::write_jpeg(folder / "plain.jpg", testing::gradient_rgb(8, 8));
  testing::write_bytes(folder / "junk.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_FALSE(read_exif(folder / "plain.jpg"));
  EXPECT_FALSE(read_exif(folder / "junk.bin"));
  EXPECT_FALSE(read_exif(folder / "missing.jpg"));
  EXPECT_EQ(exif_orientation(folder / "missing.jpg"), 1);
  // A TIFF header whose first IFD lies past the end.
  std::vector<std::uint8_t> broken = {'M', 'M', 0, 42, 0x7F, 0, 0, 0};
  // MM means big-endian, so the offset reads as 0x7F000000, in a buffer of 8 bytes.
  EXPECT_FALSE(ExifData::parse_tiff(broken));
}

}  // namespace
}  // namespace moxel::image
