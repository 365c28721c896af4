/*
 * Checks the handling of poster pictures: how they are named, which JPEG bytes are accepted, and
 * how they reach the disk. The path is built from id, time and size, the bytes are checked before
 * saving, and the write goes through a temporary file. Several tests count the folder's entries
 * afterwards, because a leftover temporary file would show up as a second one. In the checks and
 * in save_poster an empty optional means success and a string is the reason for refusal.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"
#include "image/jpeg_copies.hpp"
#include "image/posters.hpp"

namespace moxel::image {
namespace {

// Pictures of different sizes differ in their header, so the tests can tell one poster's bytes
// from another's although the colour is the same.
std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) {
  return *encode_jpeg(testing::flat_rgb(w, h, 9, 9, 9));
}

TEST(PosterPath, NamedByIdTimeAndSize) {
  EXPECT_EQ(poster_path("/p", 42, 1700000000000, 1048576), "/p/42-1700000000000-1048576.jpg");
}

TEST(CheckPosterJpeg, Table) {
  auto ok = jpeg_of(512, 288);
  auto wide = jpeg_of(513, 288);
  // The same header with its height field set to 0.
  auto flat = jpeg_of(64, 64);
  // Finds the baseline frame header FF C0, starting after the two bytes of the start marker. Two
  // length bytes and one precision byte follow it, so the height is at offsets 5 and 6.
  for (std::size_t i = 2; i + 9 < flat.size(); ++i) {
    if (flat[i] == 0xFF && flat[i + 1] == 0xC0) {
      flat[i + 5] = 0;
      flat[i + 6] = 0;
      break;
    }
  }
  // Zeros after the end of the picture bring it to exactly 2 MiB, which is still accepted. The
  // limit is inclusive, and trailing bytes do not make a JPEG unreadable.
  std::vector<std::uint8_t> padded = ok;
  padded.resize(2'097'152, 0);
  std::vector<std::uint8_t> too_big = padded;
  too_big.push_back(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> answer;
  };
  // The rows also fix the order of the checks: byte count first, then the JPEG start, then the
  // header. Three bytes are refused as no JPEG even though they begin with FF D8, while six bytes
  // with that start get as far as "not a readable JPEG".
  const Case cases[] = {
      {"512x288", ok, std::nullopt},
      {"exactly 2 MiB", padded, std::nullopt},
      {"one byte more", too_big, "poster has an unreasonable size"},
      {"empty", {}, "poster has an unreasonable size"},
      {"short", {0xFF, 0xD8, 0xFF}, "poster is not a JPEG"},
      {"png", {0x89, 'P', 'N', 'G', 0, 0}, "poster is not a JPEG"},
      {"513 wide", wide, "poster dimensions are out of range"},
      {"height 0", flat, "poster dimensions are out of range"},
      {"garbage after SOI", {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03}, "poster is not a readable JPEG"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_poster_jpeg(c.bytes), c.answer) << c.name;
}

// What a page that cannot decode the video draws (1 x 1) is no poster; the smallest real one is
// 16 px on its short side.
TEST(CheckPosterJpeg, APictureTooSmallToBeAFrameIsRefused) {
  const std::optional<std::string> small = "poster is too small to be a frame of the video (under 16 pixels on a side)";
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::optional<std::string> answer;
  };
  // Both sides need 16 pixels, so 360 x 15 and 15 x 360 fail alike. The row 513 x 8 breaks two
  // rules, and the answer shows that the upper limit is tested before the lower one.
  const Case cases[] = {
      {1, 1, small},
      {15, 15, small},
      {360, 15, small},
      {15, 360, small},
      {16, 16, std::nullopt},
      {360, 16, std::nullopt},
      {360, 203, std::nullopt},
      {513, 8, "poster dimensions are out of range"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_poster_jpeg(jpeg_of(c.width, c.height)), c.answer) << c.width << " x " << c.height;
}

TEST(WriteFileViaTmp, CreatesTheFolderAndLeavesOnlyTheTarget) {
  testing::TempFolder folder;
  auto target = poster_path(folder / "posters", 42, 1, 2);
  auto bytes = jpeg_of(16, 16);
  ASSERT_TRUE(write_file_via_tmp(target, bytes, false).ok());
  EXPECT_EQ(testing::read_bytes(target), bytes);
  // Counts the directory's entries, where {} is the end iterator. One entry means that the
  // temporary file is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "posters"), {}), 1);
  EXPECT_EQ(read_poster(folder / "posters", 42, 1, 2), std::string(bytes.begin(), bytes.end()));
  // Only the size differs from the saved poster, which is enough for it not to be found.
  EXPECT_FALSE(read_poster(folder / "posters", 42, 1, 3));
}

TEST(WriteFileViaTmp, AnExistingTargetIsKeptOrReplaced) {
  testing::TempFolder folder;
  auto target = folder / "posters/7-1-1.jpg";
  auto old_bytes = jpeg_of(16, 16), new_bytes = jpeg_of(32, 32);
  ASSERT_TRUE(write_file_via_tmp(target, old_bytes, false).ok());
  // With false as the last argument an existing target is left as it is, and the call still
  // reports success. Only true replaces it.
  ASSERT_TRUE(write_file_via_tmp(target, new_bytes, false).ok());
  EXPECT_EQ(testing::read_bytes(target), old_bytes);
  ASSERT_TRUE(write_file_via_tmp(target, new_bytes, true).ok());
  EXPECT_EQ(testing::read_bytes(target), new_bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "posters"), {}), 1);
}

TEST(WriteFileViaTmp, ConcurrentWritersNeverShareATemporaryFile) {
  testing::TempFolder folder;
  auto target = folder / "posters/7-1-1.jpg";
  // The threads all write the same bytes, so the final content does not depend on which one
  // finishes last. A shared temporary file could show as a failed call, damaged bytes or a
  // leftover entry.
  auto bytes = jpeg_of(300, 200);
  std::vector<std::thread> writers;
  writers.reserve(8);
  for (int i = 0; i < 8; ++i) writers.emplace_back([&] { EXPECT_TRUE(write_file_via_tmp(target, bytes, false).ok()); });
  // The lambdas hold references to target and bytes, so the threads must end before these go out
  // of scope and before the file is read.
  for (auto& t : writers) t.join();
  EXPECT_EQ(testing::read_bytes(target), bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "posters"), {}), 1);
}

TEST(SavePoster, CommandFlow) {
  testing::TempFolder folder;
  auto bytes = jpeg_of(64, 36);
  // A missing target and one whose last field is false get the same answer, even with a valid
  // JPEG.
  EXPECT_EQ(save_poster(folder.path(), std::nullopt, bytes), "not a video");
  EXPECT_EQ(save_poster(folder.path(), PosterTarget{1, 2, 3, false}, bytes), "not a video");
  EXPECT_EQ(save_poster(folder.path(), PosterTarget{1, 2, 3, true}, std::vector<std::uint8_t>{1, 2, 3, 4}),
            "poster is not a JPEG");
  // The subfolder "p" does not exist yet, so the save has to create it.
  EXPECT_EQ(save_poster(folder / "p", PosterTarget{1, 2, 3, true}, bytes), std::nullopt);
  EXPECT_EQ(testing::read_bytes(folder / "p/1-2-3.jpg"), bytes);
  // A poster saved again for the same version of the video replaces the first.
  auto better = jpeg_of(128, 72);
  EXPECT_EQ(save_poster(folder / "p", PosterTarget{1, 2, 3, true}, better), std::nullopt);
  EXPECT_EQ(testing::read_bytes(folder / "p/1-2-3.jpg"), better);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "p"), {}), 1);
}

}  // namespace
}  // namespace moxel::image

namespace moxel::image {
namespace {

TEST(FetchCloudPoster, WithoutACloudCacheTheFetchErrorComesBack) {
  testing::TempFolder folder;
  auto result = fetch_cloud_poster("cloud://drive/id/clip.mp4", folder / "1-1-1.jpg");
  ASSERT_FALSE(result.ok());
  // A failed fetch must not leave anything under the target name, where it could pass for a
  // poster.
  EXPECT_FALSE(std::filesystem::exists(folder / "1-1-1.jpg"));
}

}  // namespace
}  // namespace moxel::image
