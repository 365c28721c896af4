/*
 * Checks what is read out of a photo: the date parser on strings, the whole record on real files,
 * and the GPS reader on hand-built TIFF bytes. The file tests share one folder, filled by make
 * before the suite's first test, in which most pictures are copies of a single JPEG with different
 * tags. Those tests only read the folder, so their order does not matter. The GPS tests need no
 * files, because gps_block lays out the bytes in memory.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/photo_probe.hpp"

namespace moxel::image {
namespace {

TEST(ParseExifDatetime, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The time is taken as UTC and a trailing offset is ignored, so "+02:00" gives the same seconds
  // as no offset. Day 31 of April and second 60 roll over (18:30:60 is 55 s after 18:30:05), while
  // month 13 and hour 24 are refused. The -1 for 1969 is a real answer, which is why failure is
  // nullopt and not a negative number.
  const Case cases[] = {
      {"2023:07:14 18:30:05", 1689359405},   {"2023-07-14T18:30:05+02:00", 1689359405},
      {"2023:04:31 00:00:00", 1682899200},  // = 2023:05:01
      {"2023:05:01 00:00:00", 1682899200},   {"1970:01:01 00:00:00", 0},
      {"0000:00:00 00:00:00", std::nullopt}, {"2023:13:01 00:00:00", std::nullopt},
      {"2023:07:14 24:00:00", std::nullopt}, {"2023:07:14 18:30:60", 1689359460},
      {"2023:07:14 18:30", std::nullopt},    {"2023:07:1x 18:30:05", std::nullopt},
      {"    :  :   00:00:00", std::nullopt}, {"1969:12:31 23:59:59", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_exif_datetime(c.text), c.seconds) << c.text;
}

TEST(ParseExifDatetime, NoFieldBoundaryInsideAMultiByteCharacter) {
  // The two bytes C3 A9 are one character, and the two-byte day field would end between them. The
  // answer has to be nullopt, not a day cut out of half a character.
  EXPECT_EQ(parse_exif_datetime("2023:07:1\xC3\xA9 18:30:05"), std::nullopt);
}

class ProbeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_folder = testing::made_once("probe", make); }
  // The ASSERT macros return from the function they stand in, so this one has to return void. A
  // failed step leaves the files after it unmade.
  static void make(const std::filesystem::path& f) {
    testing::write_jpeg(f / "plain.jpg", testing::gradient_rgb(400, 300));
    // Copies of one 400 x 300 picture, so any difference between their records comes from the tags
    // set below.
    for (const char* name : {"o6.jpg", "o3.jpg", "full.jpg", "south.jpg", "zero.jpg", "half.jpg", "bad-date.jpg"}) {
      std::filesystem::copy_file(f / "plain.jpg", f / name);
    }
    ASSERT_TRUE(testing::exiftool_set(f / "o6.jpg", {"-Orientation=6"}));
    ASSERT_TRUE(testing::exiftool_set(f / "o3.jpg", {"-Orientation=3"}));
    // The two dates differ so that the test can tell which one was used, and the model carries
    // outer spaces to show that they are trimmed.
    ASSERT_TRUE(testing::exiftool_set(
        f / "full.jpg",
        {"-DateTimeOriginal=2023:07:14 18:30:05", "-DateTime=2001:01:01 00:00:00", "-Model= Pixel 7 ",
         "-GPSLatitude=48.8582333333", "-GPSLatitudeRef=N", "-GPSLongitude=2.2944444444", "-GPSLongitudeRef=E"}));
    ASSERT_TRUE(testing::exiftool_set(f / "south.jpg", {"-GPSLatitude=33.5", "-GPSLatitudeRef=S"}));
    ASSERT_TRUE(testing::exiftool_set(
        f / "zero.jpg", {"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=0", "-GPSLongitudeRef=E"}));
    ASSERT_TRUE(testing::exiftool_set(
        f / "half.jpg", {"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=10.5", "-GPSLongitudeRef=W"}));
    ASSERT_TRUE(testing::exiftool_set(f / "bad-date.jpg",
                                      {"-DateTimeOriginal=0000:00:00 00:00:00", "-DateTime=2001:01:01 00:00:00"}));
    ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=40x30", {}, f / "png.png"));
    // PNG content under a .jpg name, for the test where name and content disagree.
    std::filesystem::copy_file(f / "png.png", f / "photo.jpg");
    ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=40x30", {}, f / "pic.webp"));
    ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=40x30", {}, f / "pic.tif"));
    ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=40x30", {}, f / "pic.gif"));
    ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=80x60", {}, f / "src.png"));
    ASSERT_TRUE(testing::run_tool({"heif-enc", "-q", "50", "-o", (f / "pic.heic").string(), (f / "src.png").string()}));
    // The orientation tag is set although the expected size stays 80 x 60: for HEIC this tag does
    // not swap the sides.
    ASSERT_TRUE(testing::exiftool_set(f / "pic.heic", {"-Orientation=6", "-Model=iPhone"}));
  }
  static inline std::filesystem::path fixture_folder;
};

TEST_F(ProbeFiles, SizeSwapsForQuarterTurnsOnly) {
  struct Case {
    const char* file;
    std::uint32_t w, h;
  };
  // Orientation 6 is a quarter turn, so 400 x 300 is reported as 300 x 400. Orientation 3 is a
  // half turn and keeps the sides.
  for (const Case& c :
       {Case{"plain.jpg", 400, 300}, Case{"o6.jpg", 300, 400}, Case{"o3.jpg", 400, 300}, Case{"png.png", 40, 30},
        Case{"pic.webp", 40, 30}, Case{"pic.tif", 40, 30}, Case{"pic.gif", 40, 30}, Case{"pic.heic", 80, 60}}) {
    MediaMeta meta = probe_photo(fixture_folder / c.file);
    EXPECT_EQ(meta.width, c.w) << c.file;
    EXPECT_EQ(meta.height, c.h) << c.file;
    EXPECT_FALSE(meta.is_video);
    EXPECT_FALSE(meta.duration_ms);
  }
}

TEST_F(ProbeFiles, ExifFieldsFillTheRecord) {
  MediaMeta meta = probe_photo(fixture_folder / "full.jpg");
  EXPECT_EQ(meta.taken_at, 1689359405);
  EXPECT_EQ(meta.camera, "Pixel 7");
  // Stops the test here if either value is absent, since the next lines dereference both.
  ASSERT_TRUE(meta.gps_lat && meta.gps_lon);
  EXPECT_NEAR(*meta.gps_lat, 48.858233, 1e-5);
  EXPECT_NEAR(*meta.gps_lon, 2.294444, 1e-5);
  EXPECT_EQ(probe_photo(fixture_folder / "pic.heic").camera, "iPhone");
}

// A position needs both coordinates, so a latitude alone gives neither. The pair 0, 0 counts as no
// position, but a single zero is kept: 0 with 10.5 W gives 0.0 and -10.5.
TEST_F(ProbeFiles, PositionRules) {
  MediaMeta south = probe_photo(fixture_folder / "south.jpg");
  EXPECT_FALSE(south.gps_lat);
  EXPECT_FALSE(south.gps_lon);
  EXPECT_FALSE(probe_photo(fixture_folder / "zero.jpg").gps_lat);
  MediaMeta half = probe_photo(fixture_folder / "half.jpg");
  EXPECT_EQ(half.gps_lat, 0.0);
  EXPECT_EQ(half.gps_lon, -10.5);
}

// The original date is present but all zeros. The valid DateTime of 2001 must not take its place,
// so the record has no date.
TEST_F(ProbeFiles, UnparsableOriginalDateDoesNotFallBackToDateTime) {
  EXPECT_FALSE(probe_photo(fixture_folder / "bad-date.jpg").taken_at);
}

// Read by path, the .jpg name decides the format and the PNG content yields no size. The bytes
// form, tested next, goes by the content instead.
TEST_F(ProbeFiles, PngNamedJpgHasNoSize) {
  MediaMeta meta = probe_photo(fixture_folder / "photo.jpg");
  EXPECT_FALSE(meta.width);
  EXPECT_FALSE(meta.height);
}

TEST_F(ProbeFiles, BytesFormReadsTheSameFacts) {
  auto bytes = testing::read_bytes(fixture_folder / "full.jpg");
  EXPECT_EQ(probe_photo_bytes(fixture_folder / "full.jpg", bytes), probe_photo(fixture_folder / "full.jpg"));
  auto png = testing::read_bytes(fixture_folder / "png.png");
  MediaMeta from_content = probe_photo_bytes("x.jpg", png);  // the content decides here
  EXPECT_EQ(from_content.width, 40u);
}

TEST_F(ProbeFiles, FileWithoutExifHasSizeOnly) {
  MediaMeta meta = probe_photo(fixture_folder / "png.png");
  MediaMeta expected;
  expected.width = 40;
  expected.height = 30;
  // Comparing whole records also proves that the fields not set here stay at their defaults.
  EXPECT_EQ(meta, expected);
  EXPECT_EQ(read_media_meta(fixture_folder / "png.png", false), expected);
}

// A little-endian TIFF block: IFD0 with a GPS pointer; a GPS IFD at 26 with the latitude reference
// and one latitude entry of the given type and count, whose value (written after the IFD) is at 56.
std::vector<std::uint8_t> gps_block(char reference, std::uint16_t latitude_type, std::uint32_t count,
                                    const std::vector<std::uint8_t>& latitude_value) {
  // The TIFF header: "II" for little-endian, the number 42, and the offset 8 at which IFD0 starts.
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
  };
  // IFD0 has one entry: tag 0x8825 (the GPS pointer), type 4 (a 32-bit number), count 1, value 26.
  // It takes 2 + 12 + 4 = 18 bytes, which is why the GPS IFD starts at 8 + 18 = 26.
  u16(1);
  u16(0x8825);
  u16(4);
  u32(1);
  u32(26);
  u32(0);  // IFD0 at 8, ends at 26
  u16(2);  // GPS IFD at 26
  u16(1);
  u16(2);
  u32(2);
  // The letter and its NUL fit in the entry's four value bytes, so they are stored in place and
  // padded with zeros.
  b.insert(b.end(), {static_cast<std::uint8_t>(reference), 0, 0, 0});
  u16(2);
  u16(latitude_type);
  u32(count);
  // TIFF stores values of up to four bytes inside the entry, so this offset is right only for a
  // latitude value longer than that. Every caller here passes at least six bytes.
  u32(56);
  u32(0);  // 26 + 2 + 24 + 4 = 56
  b.insert(b.end(), latitude_value.begin(), latitude_value.end());
  return b;
}

TEST(ExifGps, ReferenceRulesOnASyntheticBlock) {
  std::vector<std::uint8_t> rationals;
  // Three rationals as numerator and denominator: 48/1, 51/1 and 2964/100, that is 48 + 51/60 +
  // 29.64/3600 = 48.858233. The reference is a lowercase 'n', which must count as north.
  for (std::uint32_t v : {48u, 1u, 51u, 1u, 2964u, 100u})
    for (int i = 0; i < 4; ++i) rationals.push_back((v >> (8 * i)) & 0xFF);
  auto exif = ExifData::parse_tiff(gps_block('n', 5, 3, rationals));
  ASSERT_TRUE(exif);
  auto lat = exif_gps_coordinate(*exif, 2, 1);
  ASSERT_TRUE(lat);
  EXPECT_NEAR(*lat, 48.858233, 1e-5);
  // Tags 4 and 3, the longitude and its reference, are not in the block, so there is no
  // coordinate.
  EXPECT_FALSE(exif_gps_coordinate(*exif, 4, 3));
}

// Some phone firmware writes the GPS degrees as text (type ASCII) in place of three rationals.
TEST(ExifGps, DegreesWrittenAsTextAreReadToo) {
  auto block_with_latitude = [](const std::string& text) {
    std::vector<std::uint8_t> value(text.begin(), text.end());
    // An ASCII value in TIFF ends with a NUL that its count includes.
    value.push_back(0);
    return gps_block('S', 2, static_cast<std::uint32_t>(value.size()), value);
  };
  // The accepted texts all come to 33.8599, negative because the reference is 'S'. Refused are
  // words, 75 minutes, a zero denominator, a fourth number, a sign in the text and a point with no
  // digits after it.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"33/1,51/1,3564/100", -(33 + 51 / 60.0 + 35.64 / 3600)},
      {"33,51,35.64", -(33 + 51 / 60.0 + 35.64 / 3600)},
      {"33 51 35.64", -(33 + 51 / 60.0 + 35.64 / 3600)},
      {"33\u00b0 51' 35.64\"", -(33 + 51 / 60.0 + 35.64 / 3600)},
      {"33.8599", -33.8599},
      {"33/1, 51.594/1, 0/1", -(33 + 51.594 / 60.0)},
      {"north", std::nullopt},
      {"33,75,0", std::nullopt},
      {"33/0,1,2", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"-33.8599", std::nullopt},
      {"33.,1,2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto exif = ExifData::parse_tiff(block_with_latitude(text));
    ASSERT_TRUE(exif) << text;
    auto lat = exif_gps_coordinate(*exif, 2, 1);
    // Presence is compared first, so the dereference below happens only when there is a value.
    ASSERT_EQ(lat.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_NEAR(*lat, *expected, 1e-9) << text;
    }
  }
}

}  // namespace
}  // namespace moxel::image
