#include "image/writers/picture_writer.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "image/exif.hpp"
#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

TEST(PictureWriter, FormatFollowsTheExtension) {
  struct Case {
    const char* path;
    std::optional<SaveFormat> format;
  };
  for (const Case& c : {Case{"Collage.PNG", SaveFormat::Png},
                        {"a.Jpeg", SaveFormat::Jpeg},
                        {"x.WEBP", SaveFormat::WebP},
                        {"a.b.png", SaveFormat::Png},
                        {"/d.x/y.gif", SaveFormat::Gif},
                        {"a.jpe", std::nullopt},
                        {"a.tif", std::nullopt},
                        {"png", std::nullopt},
                        {".png", std::nullopt}})
    EXPECT_EQ(save_format_for_path(c.path), c.format) << c.path;
}

TEST(PictureWriter, PngCarriesItsResolutionRightAfterTheHeader) {
  // The pHYs chunk (length, type, pixels per metre across and down, the unit, CRC) after the
  // signature (8 bytes) and the header chunk (25).
  const std::array<std::uint8_t, 21> expected = {0x00, 0x00, 0x00, 0x09, 'p',  'H',  'Y',  's',  0x00, 0x00, 0x2E,
                                                 0x23, 0x00, 0x00, 0x2E, 0x23, 0x01, 0x78, 0xA5, 0x3F, 0x76};
  auto png = write_image_as(testing::gradient_rgb(40, 30), SaveFormat::Png, 300, 92);
  ASSERT_TRUE(png.ok()) << png.error().detail();
  ASSERT_GT(png->size(), 54u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), png->begin() + 33));
  for (auto [dpi, ppm] : {std::pair{72u, 2835u}, {96u, 3780u}, {600u, 23622u}}) {
    auto at_dpi = write_image_as(testing::gradient_rgb(4, 3), SaveFormat::Png, dpi, 92);
    ASSERT_TRUE(at_dpi.ok()) << dpi;
    ASSERT_GT(at_dpi->size(), 54u);
    const std::uint8_t* chunk = at_dpi->data() + 33;
    EXPECT_EQ(std::string(chunk + 4, chunk + 8), "pHYs") << dpi;
    EXPECT_EQ(std::uint32_t{chunk[8]} << 24 | chunk[9] << 16 | chunk[10] << 8 | chunk[11], ppm) << dpi;
    EXPECT_EQ(std::uint32_t{chunk[12]} << 24 | chunk[13] << 16 | chunk[14] << 8 | chunk[15], ppm) << dpi;
  }
  // Lossless: the pixels come back exactly.
  auto decoded = decode_picture_bytes(*png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(to_rgb8(*decoded).samples, testing::gradient_rgb(40, 30).samples);
}

TEST(PictureWriter, JpegRecordsDensityAndClampsQuality) {
  const auto picture = testing::gradient_rgb(64, 48);
  auto density_of = [](const std::vector<std::uint8_t>& jpeg) {
    // APP0 "JFIF\0" version(2) unit(1) x(2) y(2) at bytes 2…
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xE0);
    EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 10), "JFIF");
    EXPECT_EQ(jpeg[13], 1);
    return std::pair{jpeg[14] << 8 | jpeg[15], jpeg[16] << 8 | jpeg[17]};
  };
  auto at300 = write_image_as(picture, SaveFormat::Jpeg, 300, 92);
  ASSERT_TRUE(at300.ok());
  EXPECT_EQ(density_of(*at300), (std::pair{300, 300}));
  auto huge = write_image_as(picture, SaveFormat::Jpeg, 100000, 92);
  EXPECT_EQ(density_of(*huge), (std::pair{65535, 65535}));
  EXPECT_EQ(*write_image_as(picture, SaveFormat::Jpeg, 72, 0), *write_image_as(picture, SaveFormat::Jpeg, 72, 1));
  EXPECT_EQ(*write_image_as(picture, SaveFormat::Jpeg, 72, 250), *write_image_as(picture, SaveFormat::Jpeg, 72, 100));
}

TEST(PictureWriter, GifAndWebpDecodeBack) {
  const auto flat = testing::flat_rgb(33, 17, 200, 100, 50);
  auto gif = write_image_as(flat, SaveFormat::Gif, 300, 92);
  ASSERT_TRUE(gif.ok()) << gif.error().detail();
  EXPECT_EQ(std::string(gif->begin(), gif->begin() + 6), "GIF89a");
  EXPECT_EQ(gif->back(), 0x3B);
  auto gif_back = decode_picture_bytes(*gif);
  ASSERT_TRUE(gif_back.ok());
  const auto gif_rgb = to_rgb8(*gif_back);
  EXPECT_EQ(gif_rgb.width, 33u);
  // One colour: the palette holds it within the histogram's step.
  EXPECT_NEAR(gif_rgb.samples[0], 200, 3);
  EXPECT_NEAR(gif_rgb.samples[1], 100, 3);
  EXPECT_NEAR(gif_rgb.samples[2], 50, 3);

  const auto gradient = testing::gradient_rgb(50, 20);
  auto webp = write_image_as(gradient, SaveFormat::WebP, 300, 92);
  ASSERT_TRUE(webp.ok());
  auto webp_back = decode_picture_bytes(*webp);
  ASSERT_TRUE(webp_back.ok());
  EXPECT_EQ(to_rgb8(*webp_back).samples, gradient.samples);
}

TEST(PictureWriter, FilesAreWrittenWholeAndNeverOverAnotherFile) {
  TempFolder dir;
  const auto picture = testing::gradient_rgb(20, 10);
  EXPECT_EQ(write_collage_file(picture, dir / "a.tif", 72, 90).error().detail(), kSaveFormatSentence);
  ASSERT_TRUE(write_collage_file(picture, dir / "new.png", 72, 90).ok());
  // Any file there is kept, an empty one too.
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::vector<std::uint8_t>>{"taken.jpg", {1, 2, 3}}, {"empty.webp", {}}}) {
    testing::write_bytes(dir / name, bytes);
    auto refused = write_collage_file(picture, dir / name, 72, 90);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_TRUE(refused.error().detail().ends_with("(os error 17)")) << refused.error().detail();
    EXPECT_EQ(testing::read_bytes(dir / name), bytes) << name;
  }
  ASSERT_TRUE(write_collage_file(picture, dir / "taken.jpg", 72, 90, true).ok());
  EXPECT_GT(std::filesystem::file_size(dir / "taken.jpg"), 3u);
  // No temporary file stays behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 3u);
}

// Noise barely compresses, so this picture's file is several times the writer's buffer.
DecodedPicture noise_rgb(std::uint32_t width, std::uint32_t height) {
  DecodedPicture picture{width, height, PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  std::mt19937 random(7);
  for (auto& sample : picture.samples) sample = static_cast<std::uint8_t>(random());
  return picture;
}

std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  return files;
}

TEST(PictureWriter, AStreamedPngFileIsWholeAndTheSameAsTheEncodedOne) {
  TempFolder dir;
  struct Case {
    std::uint32_t width, height;
  };
  // One row; a file under one buffer; one of several buffers.
  for (const Case& c : {Case{1, 1}, {300, 7}, {700, 1500}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto picture = noise_rgb(c.width, c.height);
    const auto target = dir / ("page" + std::to_string(c.height) + ".png");
    ASSERT_TRUE(write_collage_file(picture, target, 300, 92).ok());
    const auto bytes = testing::read_bytes(target);
    auto encoded = write_image_as(picture, SaveFormat::Png, 300, 92);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(bytes, *encoded);
    // It ends with its IEND chunk and decodes to the same pixels.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.end() - 8, bytes.end() - 4), "IEND");
    auto decoded = decode_picture_bytes(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().detail();
    EXPECT_EQ(to_rgb8(*decoded).samples, picture.samples);
  }
  EXPECT_EQ(files_in(dir.path()), 3u);
}

TEST(PictureWriter, AStreamedPngThatCannotBeWrittenWholeLeavesNothing) {
  TempFolder dir;
  const auto picture = noise_rgb(700, 1500);  // about 3 MB of file
  // Files may grow to 1 MiB only: the write past it fails with EFBIG instead of a signal.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const core::Status written = write_collage_file(picture, dir / "page.png", 300, 92);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(files_in(dir.path()), 0u);
}

// The id of a process that has ended: a child that exited and was reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save killed mid-write leaves its temporary beside the target; its name tells the next save in
// that folder that its writer is gone, while one of a writer still running is left alone.
TEST(PictureWriter, ASaveSweepsWhatKilledSavesLeftInItsFolder) {
  TempFolder dir;
  const std::string gone = std::to_string(ended_process());
  const std::string live = std::to_string(::getppid());
  const std::string killed = std::string(kSavePartPrefix) + gone + "-3.part";
  const std::string running = std::string(kSavePartPrefix) + live + "-0.part";
  for (const auto& name : {killed, running, std::string("Beach.0.tmp")}) testing::write_bytes(dir / name, {1});
  std::vector<std::string> while_writing;
  const auto written = write_into_place(
      dir / "Beach.png",
      [&](int fd) -> core::Status {
        while_writing = names_in(dir.path());
        const std::uint8_t byte = 7;
        if (::write(fd, &byte, 1) != 1) return core::CoreError::io("short write");
        return {};
      },
      false);
  ASSERT_TRUE(written.ok()) << written.error().detail();
  // The killed save's file went before this one began; this one's temporary is named for this run.
  const std::string mine = std::string(kSavePartPrefix) + std::to_string(::getpid()) + "-";
  EXPECT_EQ(while_writing.size(), 3u);
  EXPECT_EQ(std::count(while_writing.begin(), while_writing.end(), killed), 0);
  EXPECT_EQ(std::count_if(while_writing.begin(), while_writing.end(),
                          [&](const std::string& name) { return name.starts_with(mine) && name.ends_with(".part"); }),
            1);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{running, "Beach.0.tmp", "Beach.png"}));
}

}  // namespace
}  // namespace moxel::image
