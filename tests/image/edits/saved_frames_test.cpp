/*
 * Checks how a video frame is turned into a saved JPEG: its name from the time in the clip, its
 * Exif block from the video's date, camera and place, and the checks on the bytes themselves.
 * build_frame_exif makes bare TIFF data, and add_exif_to_jpeg places such data in the file as a
 * segment. Times within the clip are in milliseconds, while taken_at is in seconds since 1970.
 * frame_file_name claims a free name on disk, and its failures become sentences through
 * frame_write_error_text.
 */
#include "image/saved_frames.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/exif.hpp"
#include "image/jpeg_copies.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

TEST(SavedFrames, TimeLabels) {
  EXPECT_EQ(frame_time_label("clip", 7000), "clip-0m7s");
  // Milliseconds are written with three digits and left out when zero. Minutes and seconds get a
  // leading zero only once there are hours: 3723004 ms is 1 h, 2 min and 3.004 s.
  EXPECT_EQ(frame_time_label("clip", 65250), "clip-1m5.250s");
  EXPECT_EQ(frame_time_label("clip", 83456), "clip-1m23.456s");
  EXPECT_EQ(frame_time_label("clip", 3723004), "clip-1h02m03.004s");
  EXPECT_EQ(frame_time_label("clip", 0), "clip-0m0s");
}

TEST(SavedFrames, DatesAndDegrees) {
  EXPECT_EQ(format_exif_datetime(0), "1970:01:01 00:00:00");
  // Times before 1970 must round down to the previous day, not towards zero.
  EXPECT_EQ(format_exif_datetime(-1), "1969:12:31 23:59:59");
  // 0.8577 × 60 = 51.462 minutes, and 0.462 × 60 = 27.72 seconds, stored in ten-thousandths as
  // 277200. The sign is lost in the second case; the hemisphere letter in the GPS data has to
  // carry it.
  EXPECT_EQ(degrees_to_dms_rationals(48.8577), (std::array<Rational, 3>{{{48, 1}, {51, 1}, {277200, 10000}}}));
  EXPECT_EQ(degrees_to_dms_rationals(-33.8688), (std::array<Rational, 3>{{{33, 1}, {52, 1}, {76800, 10000}}}));
}

TEST(SavedFrames, ExifBlockLayout) {
  // With nothing known about the video there is no block, even though the frame has a time.
  EXPECT_FALSE(build_frame_exif({}, 1500));
  FrameExifInfo camera_only;
  camera_only.camera = "Cam";
  auto block = build_frame_exif(camera_only, 0);
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[8], 1);                  // IFD0 holds one entry
  EXPECT_EQ(block->size(), 8u + 2 + 12 + 4);  // "Cam\0" fits in the entry
  // No offset is needed here, as this block starts with the TIFF header itself.
  auto parsed = ExifData::parse_tiff(*block);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first_ascii(ExifIfd::Primary, 0x0110), "Cam");

  // 2024-02-29 23:59:59 and a frame at 1,500 ms.
  FrameExifInfo full;
  full.taken_at = 1709251199;
  full.position = FrameExifInfo::Position{-33.8688, 151.2093};
  // The 1.5 seconds carry over midnight at the end of a leap day: the date moves to 1 March, and
  // the remaining half second goes into tag 0x9291 as "500".
  auto with_all = build_frame_exif(full, 1500);
  ASSERT_TRUE(with_all);
  auto exif = ExifData::parse_tiff(*with_all);
  ASSERT_TRUE(exif);
  EXPECT_EQ(exif->first_ascii(ExifIfd::Exif, 0x9003), "2024:03:01 00:00:00");
  EXPECT_EQ(exif->first_ascii(ExifIfd::Exif, 0x9004), "2024:03:01 00:00:00");
  EXPECT_EQ(exif->first_ascii(ExifIfd::Exif, 0x9291), "500");
  // The negative latitude shows up as S with positive degrees, the positive longitude as E.
  EXPECT_EQ(exif->first_ascii(ExifIfd::Gps, 0x0001), "S");
  EXPECT_EQ(exif->first_ascii(ExifIfd::Gps, 0x0003), "E");
  EXPECT_EQ(exif->rationals(ExifIfd::Gps, 0x0002), (std::vector<double>{33, 52, 7.68}));

  FrameExifInfo place_only;
  place_only.position = FrameExifInfo::Position{1, 2};
  auto gps = build_frame_exif(place_only, 0);
  // The byte read below is the value field of IFD0's only entry: 8 bytes of header, 2 of count,
  // then 8 for the entry's tag, type and count. It must point past IFD0, whose size is 2 + 12 + 4
  // = 18.
  ASSERT_TRUE(gps);
  // The GPS IFD starts right after IFD0 (one entry, no data).
  EXPECT_EQ((*gps)[8 + 2 + 8], 8 + 18);
}

TEST(SavedFrames, InsertsAfterTheJfifSegment) {
  FrameExifInfo info;
  info.camera = "Cam";
  const std::vector<std::uint8_t> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',  0,
                                          1,    1,    0,    0,    1,    0,    1,   0,   0,   0xFF, 0xD9};
  // The start marker takes 2 bytes and the JFIF segment 2 + 16, so the new segment begins at byte
  // 20.
  auto out = add_exif_to_jpeg(jfif, info, 0);
  EXPECT_EQ(out[20], 0xFF);
  EXPECT_EQ(out[21], 0xE1);
  const std::vector<std::uint8_t> bare = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02};
  auto out2 = add_exif_to_jpeg(bare, info, 0);
  EXPECT_EQ(out2[2], 0xFF);
  EXPECT_EQ(out2[3], 0xE1);
  // Empty information gives no block, so the JPEG comes back byte for byte.
  EXPECT_EQ(add_exif_to_jpeg(bare, {}, 0), bare);
}

// A frame the page drew may already carry Exif of its own: the frame's block takes its place, so
// the file has one Exif segment and readers (exiftool here) take the video's date, not the old one.
TEST(SavedFrames, AFramesExifReplacesTheOneItHad) {
  TempFolder dir;
  const auto drawn = dir / "drawn.jpg";
  testing::write_jpeg(drawn, testing::gradient_rgb(32, 16));
  ASSERT_TRUE(testing::exiftool_set(drawn, {"-DateTimeOriginal=2001:02:03 04:05:06", "-Model=Old"}));
  FrameExifInfo info;
  info.taken_at = 1'700'000'000;  // 2023-11-14 22:13:20
  info.camera = "Video Cam";
  // The frame lies 2,000 ms into the clip, so the expected time is 22:13:22, two seconds after
  // taken_at.
  const auto out = add_exif_to_jpeg(testing::read_bytes(drawn), info, 2'000);
  const std::string text(out.begin(), out.end());
  // The length is given because the literal holds NUL bytes, at which the string would otherwise
  // end.
  const std::string exif_mark("Exif\0\0", 6);
  // The first and last match being the same place means the mark does not occur twice; the
  // exiftool check below shows that it is there.
  EXPECT_EQ(text.find(exif_mark), text.rfind(exif_mark));
  const auto saved = dir / "frame.jpg";
  testing::write_bytes(saved, out);
  EXPECT_EQ(testing::exiftool_read(saved, {"DateTimeOriginal", "Model"}), "2023:11:14 22:13:22\nVideo Cam\n");
}

TEST(SavedFrames, ChecksTheJpeg) {
  EXPECT_EQ(check_frame_jpeg({}), "the frame has an unreasonable size");
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0};
  EXPECT_EQ(check_frame_jpeg(png), "the frame is not a JPEG");
  // These bytes pass the signature check but can't be read as a JPEG, which gives a different
  // message from the PNG above.
  const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  EXPECT_EQ(check_frame_jpeg(junk), "the frame is not a readable JPEG");
  auto good = encode_jpeg(testing::gradient_rgb(16, 8));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(check_frame_jpeg(*good), std::nullopt);
  // One byte over the limit. The JPEG start bytes are set, so the size is the only reason tested
  // here.
  std::vector<std::uint8_t> big(kMaxFrameBytes + 1, 0);
  big[0] = 0xFF, big[1] = 0xD8;
  EXPECT_EQ(check_frame_jpeg(big), "the frame has an unreasonable size");
}

TEST(SavedFrames, NamesNeverReplaceAFile) {
  TempFolder dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto first = frame_file_name(dir.path(), "clip-1m23.456s", "jpg", bytes);
  ASSERT_TRUE(first.path);
  EXPECT_EQ(first.path->filename(), "clip-1m23.456s.jpg");
  // The same call again gets a numbered name, so the first call must have created its file and not
  // merely chosen a name.
  auto second = frame_file_name(dir.path(), "clip-1m23.456s", "jpg", bytes);
  ASSERT_TRUE(second.path);
  EXPECT_EQ(second.path->filename(), "clip-1m23.456s (2).jpg");
  // Together with x.jpg and x (2).jpg below, this fills the names up to 999, after which the
  // search gives up.
  for (int i = 3; i <= 999; ++i) testing::write_bytes(dir / ("x (" + std::to_string(i) + ").jpg"), {});
  testing::write_bytes(dir / "x.jpg", {});
  testing::write_bytes(dir / "x (2).jpg", {});
  auto full = frame_file_name(dir.path(), "x", "jpg", bytes);
  EXPECT_FALSE(full.path);
  EXPECT_EQ(full.error.text, "too many frames with this name");
  auto missing = frame_file_name(dir / "gone", "x", "jpg", bytes);
  EXPECT_FALSE(missing.path);
  EXPECT_EQ(frame_write_error_text({EROFS, "x"}), "Can't save in the video's folder: it can't be written to.");
  // The error from the missing folder goes straight into the sentence, which ties the code
  // frame_file_name reports to the text a person sees.
  EXPECT_EQ(frame_write_error_text(missing.error), "Can't save the frame: the folder is not there any more.");
  EXPECT_EQ(frame_write_error_text({ENOSPC, "x"}), "Can't save the frame: the disk is full.");
}

}  // namespace
}  // namespace moxel::image
