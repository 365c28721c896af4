/*
 * Checks how an edited photo is saved as a new file while its original stays as it was. Some tests
 * work on bytes in memory: an Exif block found in a JPEG is rewritten for the copy's size, may be
 * given new dates, and is put back among a JPEG's segments. Others run save_edited_copy on real
 * files and read the result back with decode_photo or exiftool. The blocks begin with the six-byte
 * Exif mark, so the TIFF data that ExifData parses starts at offset 6. Tests that need files make
 * their own TempFolder and share no state.
 */
#include "image/edits/edit_copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "image/exif.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

// The file name is fixed, so a second call with the same folder overwrites the first picture.
// EXPECT_TRUE is used because the ASSERT macros return without a value and can't stand in a
// function that returns one.
std::vector<std::uint8_t> jpeg_with_exif(const TempFolder& dir, const std::vector<std::string>& tags) {
  const auto path = dir / "source.jpg";
  testing::write_jpeg(path, testing::gradient_rgb(40, 20));
  EXPECT_TRUE(testing::exiftool_set(path, tags));
  return testing::read_bytes(path);
}

TEST(EditCopy, ExifOfTheCopyIsUprightWithoutItsThumbnail) {
  TempFolder dir;
  const auto jpeg = jpeg_with_exif(dir, {"-Orientation=6", "-DateTimeOriginal=2020:01:02 03:04:05",
                                         "-ModifyDate=2020:01:02 03:04:05", "-Model=Cam"});
  auto block = find_exif_segment(jpeg);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::string(block->begin(), block->begin() + 4), "Exif");
  auto copy = exif_for_copy(*block, 40, 20);
  ASSERT_TRUE(copy);
  // The parser wants the TIFF header first, so the six bytes of the mark are skipped.
  auto parsed = ExifData::parse_tiff(std::span(*copy).subspan(6));
  ASSERT_TRUE(parsed);
  // The source said 6. The copy's pixels are already turned, so a 6 left here would make viewers
  // turn them a second time.
  EXPECT_EQ(parsed->first_unsigned(ExifIfd::Primary, 0x0112), 1u);
  EXPECT_EQ(parsed->first_ascii(ExifIfd::Primary, 0x0110), "Cam");

  auto stamped = restamp_exif_dates(CopyDate{"2026:12:16 10:11:12", {}}, *copy);
  ASSERT_TRUE(stamped);
  auto dated = ExifData::parse_tiff(std::span(*stamped).subspan(6));
  // Both dates existed in the source, in different directories: 0x0132 in the primary one and
  // 0x9003 in the Exif one. One call must restamp both.
  EXPECT_EQ(dated->first_ascii(ExifIfd::Primary, 0x0132), "2026:12:16 10:11:12");
  EXPECT_EQ(dated->first_ascii(ExifIfd::Exif, 0x9003), "2026:12:16 10:11:12");
  // A date without a time of day is refused, while no date at all hands the block back unchanged.
  EXPECT_FALSE(restamp_exif_dates(CopyDate{"2026:12:16", {}}, *copy));
  EXPECT_EQ(restamp_exif_dates(std::nullopt, *copy), copy);

  // Malformed blocks give none.
  EXPECT_FALSE(exif_for_copy({'E', 'x', 'i', 'f', 0, 0, 'I', 'M'}, 1, 1));
  // Sixteen bytes are the mark plus ten of TIFF: its eight-byte header and two more, too few for
  // even one twelve-byte entry.
  std::vector<std::uint8_t> cut(block->begin(), block->begin() + 16);
  EXPECT_FALSE(exif_for_copy(cut, 1, 1));
}

TEST(EditCopy, SegmentInsertion) {
  const std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  const std::vector<std::uint8_t> bare = {0xFF, 0xD8, 0xFF, 0xDB, 0, 2};
  // The segment goes right after the two start bytes. Its length field counts itself, so the
  // 8-byte block gives 2 + 8 = 10.
  auto out = insert_exif_segment(bare, block);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0, 10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0xFF,
                                            0xDB, 0, 2}));
  // The start marker (2 bytes) and the APP0 segment (2 + 4) fill bytes 0 to 7, so the new
  // segment's marker must stand at 8 and 9. APP0 keeps its place at the front.
  const std::vector<std::uint8_t> app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xD9};
  EXPECT_EQ(insert_exif_segment(app0, block)[8], 0xFF);
  EXPECT_EQ(insert_exif_segment(app0, block)[9], 0xE1);
  // A segment's length has 16 bits and includes its own two bytes: 65534 + 2 = 65536 is one too
  // many, so the JPEG comes back without the block.
  EXPECT_EQ(insert_exif_segment(bare, std::vector<std::uint8_t>(65534, 0)), bare);
  // An Exif segment already there, before or after a JFIF one, gives way to the new one; any other
  // segment stays.
  const std::vector<std::uint8_t> had = {0xFF, 0xD8, 0xFF, 0xE1, 0, 10, 'E', 'x', 'i',  'f',  0, 0,
                                         'M',  'M',  0xFF, 0xE1, 0, 4,  'x', 'y', 0xFF, 0xDB, 0, 2};
  // Both old segments carry the marker 0xE1. Only the one whose content starts with the Exif mark
  // is dropped, so the marker alone can't decide.
  EXPECT_EQ(insert_exif_segment(had, block),
            (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0, 10, 'E', 'x', 'i',  'f',  0, 0,
                                       'I',  'I',  0xFF, 0xE1, 0, 4,  'x', 'y', 0xFF, 0xDB, 0, 2}));
  // Four bytes from offset 6 would run past the 8-byte block, which gives nullopt rather than a
  // partial number. With false, the lowest byte comes first.
  EXPECT_EQ(read_tiff_u32(true, block, 6), std::nullopt);
  EXPECT_EQ(read_tiff_u32(false, std::vector<std::uint8_t>{1, 0, 0, 0}, 0), 1u);
}

// The copy's Exif states the copy's size, as exiftool reads it, never the source's: a camera's
// 4000 × 2672 on a 40 × 20 copy would have readers lay it out wrongly. A size past a SHORT's range
// becomes a LONG.
TEST(EditCopy, TheCopyStatesItsOwnSize) {
  TempFolder dir;
  const auto original = dir / "camera.jpg";
  testing::write_jpeg(original, testing::gradient_rgb(40, 20));
  ASSERT_TRUE(testing::exiftool_set(original, {"-ExifImageWidth=4000", "-ExifImageHeight=2672", "-Model=Cam"}));
  // Makes sure the stated size really disagrees with the 40 × 20 pixels before the copy is made;
  // otherwise the check below could pass for the wrong reason.
  ASSERT_EQ(testing::exiftool_read(original, {"ExifImageWidth", "ExifImageHeight"}), "4000\n2672\n");
  const auto target = dir / "copy.jpg";
  // One quarter turn makes the 40 × 20 picture 20 × 40, so the Exif must follow the edited size
  // and not the decoded one.
  ASSERT_TRUE(save_edited_copy(original, Recipe{.turn = 1}, target, 92, std::nullopt).ok());
  EXPECT_EQ(testing::exiftool_read(target, {"ExifImageWidth", "ExifImageHeight", "Model"}), "20\n40\nCam\n");

  auto block = find_exif_segment(testing::read_bytes(original));
  ASSERT_TRUE(block);
  auto wide = exif_for_copy(*block, 70000, 3);
  ASSERT_TRUE(wide);
  auto parsed = ExifData::parse_tiff(std::span(*wide).subspan(6));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first_unsigned(ExifIfd::Exif, 0xA002), 70000u);
  EXPECT_EQ(parsed->first_unsigned(ExifIfd::Exif, 0xA003), 3u);
}

TEST(EditCopy, SavesAnUprightCopyAndLeavesTheOriginal) {
  TempFolder dir;
  const auto original = dir / "turned.jpg";
  testing::write_jpeg(original, testing::gradient_rgb(40, 20));
  ASSERT_TRUE(testing::exiftool_set(original, {"-Orientation=6", "-DateTimeOriginal=2020:01:02 03:04:05"}));
  const auto before = testing::read_bytes(original);
  const auto target = dir / "copy.jpg";
  ASSERT_TRUE(save_edited_copy(original, Recipe{.turn = 1}, target, 92, std::nullopt).ok());
  EXPECT_EQ(testing::read_bytes(original), before);
  auto copy = decode_photo(target);
  ASSERT_TRUE(copy.ok());
  // Orientation 6 makes it 20 × 40; one more turn makes it 40 × 20, and the copy is not turned again.
  EXPECT_EQ(copy->width, 40u);
  EXPECT_EQ(copy->height, 20u);
  EXPECT_EQ(exif_orientation(target), 1);
  // With no date given, the copy takes over the original's modification time.
  EXPECT_EQ(std::filesystem::last_write_time(target), std::filesystem::last_write_time(original));

  const auto png = dir / "copy.png";
  ASSERT_TRUE(save_edited_copy(original, Recipe{}, png, 0, std::nullopt).ok());
  EXPECT_FALSE(read_exif(testing::read_bytes(png)));

  // A file of one byte already holds the target name. The save must fail and leave that byte
  // alone.
  const auto taken = dir / "taken.jpg";
  testing::write_bytes(taken, {9});
  auto refused = save_edited_copy(original, Recipe{}, taken, 90, std::nullopt);
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests only for the prefix; the reason after it comes from the failure
  // and is not pinned down.
  EXPECT_EQ(refused.error().detail().rfind("Could not save " + taken.string() + ": ", 0), 0u);
  EXPECT_EQ(testing::read_bytes(taken), (std::vector<std::uint8_t>{9}));
  EXPECT_EQ(save_edited_copy(original, Recipe{}, dir / "x.tiff", 90, std::nullopt).error().detail(),
            "Save the picture as a .png, .jpg, .gif or .webp file.");
}

// An original that cannot be decoded is named with the plain reason, without the decoder's words.
TEST(EditCopy, ADamagedOriginalIsSaidToBeDamaged) {
  TempFolder dir;
  for (const char* name : {"damaged.jpg", "damaged.heic", "damaged.png"}) {
    const auto original = dir / name;
    // Sixty-four equal bytes match no picture signature, so decoding fails whichever extension the
    // name has.
    testing::write_bytes(original, std::vector<std::uint8_t>(64, 0x7f));
    auto failed = save_edited_copy(original, Recipe{}, dir / "copy.jpg", 90, std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              core::CoreError::image(std::string(name) +
                                     " could not be read: it is damaged or is no picture Moxel can read."));
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.jpg"));
  }
}

}  // namespace
}  // namespace moxel::image
