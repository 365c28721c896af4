/*
 * Tests the JPEG copies made of photos: their size, the message on failure, how an existing
 * destination is replaced, and which sample layouts the encoder takes. Copies are decoded again
 * and their dimensions compared, so the checks rest on the bytes produced. The two source pictures
 * are made once for the suite and only read; output goes to a folder of the test's own.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

class JpegCopies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_folder = new TempFolder();
    testing::write_jpeg(*fixture_folder / "wide.jpg", testing::gradient_rgb(6000, 4000));
    testing::write_jpeg(*fixture_folder / "small.jpg", testing::gradient_rgb(1000, 800));
  }
  static void TearDownTestSuite() { delete fixture_folder; }
  static TempFolder* fixture_folder;

  static std::pair<std::uint32_t, std::uint32_t> size_of(const std::vector<std::uint8_t>& jpeg) {
    // The name deliberately does not end in .jpg, which would select the reduced-scale JPEG path.
    auto picture = decode_for_analysis("x.png", jpeg, 0);  // full decode by content
    EXPECT_TRUE(picture.ok());
    return {picture->width, picture->height};
  }
};
TempFolder* JpegCopies::fixture_folder = nullptr;

TEST_F(JpegCopies, PhotoToJpegShrinksOnlyWhenAskedAndNeeded) {
  struct Case {
    const char* file;
    bool shrink;
    std::uint32_t side;
    // The longer side shrinks to the limit and the other follows: 4000 * 2048 / 6000 = 1365.3, so
    // 1365. A picture already within the limit is not enlarged.
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{"wide.jpg", true, 2048, 2048, 1365}, Case{"wide.jpg", false, 2048, 6000, 4000},
                        Case{"small.jpg", true, 2048, 1000, 800}}) {
    auto bytes = photo_to_jpeg(*fixture_folder / c.file, c.shrink, c.side);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(size_of(*bytes), std::make_pair(c.w, c.h)) << c.file << " " << c.shrink;
  }
}

TEST_F(JpegCopies, PhotoToJpegFailureIsOneSentenceNamingTheFile) {
  // No such file was made, so this is a read failure; the message must carry the bare file name,
  // not the folder.
  auto missing = photo_to_jpeg(*fixture_folder / "IMG_7.HEIC", true, 2048);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), core::ErrorKind::Invalid);
  EXPECT_EQ(missing.error().detail(), "Moxel could not read \"IMG_7.HEIC\" to copy it. It may be damaged or moved.");
}

TEST_F(JpegCopies, WriteResizedJpegReplacesOnlyWithACompleteFile) {
  TempFolder out;
  auto destination = out / "desk/picture.jpg";
  // The folder desk does not exist yet, so the writer has to create it. 6000 x 4000 limited to
  // 3840 gives 3840 x 2560.
  ASSERT_TRUE(write_resized_jpeg(*fixture_folder / "wide.jpg", destination, 3840, 92).ok());
  auto first = decode_photo(destination);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->width, 3840u);
  EXPECT_EQ(first->height, 2560u);
  // Writing over an existing file must succeed, and a quality of 0 must not make it fail.
  ASSERT_TRUE(write_resized_jpeg(*fixture_folder / "small.jpg", destination, 3840, 0).ok());
  EXPECT_EQ(decode_photo(destination)->width, 1000u);
  // A failed decode leaves the old file and no temporary one.
  EXPECT_FALSE(write_resized_jpeg(out / "missing.jpg", destination, 3840, 250).ok());
  EXPECT_EQ(decode_photo(destination)->width, 1000u);
  // One entry means the picture alone: a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out / "desk"), {}), 1);
}

TEST(EncodeJpeg, GreyStaysGreyAndEmptyFails) {
  DecodedPicture grey{8, 8, PixelLayout::Grey8, std::vector<std::uint8_t>(64, 128)};
  auto bytes = encode_jpeg(grey);
  ASSERT_TRUE(bytes.ok());
  auto back = decode_for_analysis("g.jpg", *bytes, 0);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->layout, PixelLayout::Grey8);
  EXPECT_FALSE(encode_jpeg(DecodedPicture{}).ok());
  // Four bytes a pixel, so 2 x 2 needs 16; JPEG has no alpha, yet the encoder must accept this
  // layout.
  DecodedPicture rgba{2, 2, PixelLayout::Rgba8, std::vector<std::uint8_t>(16, 200)};
  EXPECT_TRUE(encode_jpeg(rgba).ok());
}

}  // namespace
}  // namespace moxel::image
