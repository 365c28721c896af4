// Real and made video and picture files scanned and analysed with the test models, to the end.
// Built over the release copies of the modules too (tests/release/CMakeLists.txt): a heap overrun by
// a library's vector code, which the sanitizer build's padding absorbs, aborts the optimised
// program, so these tests end in an abort there instead of passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "index/people/face_edits.hpp"
#include "index/people/faces.hpp"
#include "index/scan/file_keys.hpp"
#include "index/sqlite.hpp"
#include "library_run.hpp"
#include "support/made_once.hpp"
#include "support/temp_folder.hpp"

namespace moxel::release_testing {
namespace {

class LibraryRunTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "library"); }

  // The real sample files, fetched at test time by the ctest test sample_media (never kept in the
  // sources); empty when they are not there, which fails under CI.
  static fs::path sample_media() {
    fs::path folder = MOXEL_SAMPLE_MEDIA;
    if (fs::exists(folder / "SHA256SUMS")) return folder;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
      ADD_FAILURE() << "the sample files are not in " << folder << " (the ctest test sample_media fetches them)";
    return {};
  }

  test_support::TempFolder folder_{"release"};
  fs::path root_ = folder_.path();
};

// Clips whose width is not a multiple of the 16-pixel blocks that the colour converter's vector code
// writes: its last block runs past the end of a packed row, and on the last row past the buffer.
struct OddClip {
  const char* name;
  int width, height;
  const char* codec;
};

constexpr OddClip kOddClips[] = {
    {"iphone-size", 568, 320, "libx264"},  // the iPhone 5 clip's frame size: 8 pixels past a block
    {"narrow", 322, 240, "libx264"},       // 2 pixels past a block
    {"wide", 1000, 562, "mpeg4"},          // 8 past, another decoder
    {"block-sized", 320, 240, "libx264"},  // a whole number of blocks, for comparison
};

TEST_F(LibraryRunTest, VideosOfEveryWidthAreAnalysedToTheEnd) {
  const fs::path clips = test_support::made_once("odd-width-clips", [](const fs::path& folder) {
    for (const OddClip& clip : kOddClips) {
      const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
      ASSERT_TRUE(
          test_support::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=" + size + ":rate=10:duration=6", "-c:v", clip.codec, "-pix_fmt",
                                  "yuv420p", (folder / (std::string(clip.name) + ".mp4")).string()}))
          << clip.name;
    }
  });
  for (const OddClip& clip : kOddClips)
    fs::copy_file(clips / (std::string(clip.name) + ".mp4"), root_ / "library" / (std::string(clip.name) + ".mp4"));

  LibraryRun run(root_);
  ASSERT_FALSE(HasFailure());
  run.scan_and_analyse(root_ / "library", std::chrono::seconds(300));

  const auto rows = run.rows();
  for (const OddClip& clip : kOddClips) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const index::PhotoRow& r) {
      return fs::path(r.path).filename() == std::string(clip.name) + ".mp4";
    });
    ASSERT_NE(row, rows.end()) << clip.name << " has no row";
    EXPECT_EQ(row->kind, core::MediaKind::Video) << clip.name;
    EXPECT_EQ(row->width, static_cast<std::uint32_t>(clip.width)) << clip.name;
    EXPECT_EQ(row->height, static_cast<std::uint32_t>(clip.height)) << clip.name;
  }
  // Frames of every clip went through both models.
  const auto count = static_cast<std::int64_t>(std::size(kOddClips));
  EXPECT_EQ(run.embedded(), std::make_pair(count, count));
  EXPECT_EQ(run.face_scanned(), std::make_pair(count, count));
}

// The iPhone 5 clip of Debian's node-opencv examples, alone in a library, as it first aborted the
// release build during video analysis.
TEST_F(LibraryRunTest, TheIPhoneClipAloneInALibraryIsAnalysed) {
  const fs::path media = sample_media();
  if (media.empty()) {
    if (!HasFailure()) GTEST_SKIP() << "the sample files are not fetched (ctest -R sample_media fetches them)";
    return;
  }
  fs::copy_file(media / "deb/node-opencv/motion.mov", root_ / "library/motion.mov");

  LibraryRun run(root_);
  ASSERT_FALSE(HasFailure());
  run.scan_and_analyse(root_ / "library", std::chrono::seconds(300));

  const auto rows = run.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, core::MediaKind::Video);
  EXPECT_EQ(run.embedded(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  EXPECT_EQ(run.face_scanned(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
}

// (path, quick key, hash) of every photo whose content hash is stored.
std::vector<std::tuple<std::string, std::string, std::string>> stored_keys(const index::LibraryDb& library) {
  index::ConnectionGuard guard(library);
  auto rows = index::query_rows<std::string, std::string, std::string>(
      guard.connection(), "SELECT path, quick_key, hash FROM photos WHERE hash IS NOT NULL ORDER BY path");
  EXPECT_TRUE(rows.ok());
  if (!rows.ok()) return {};
  return std::move(rows).value();
}

// The file types a library holds, by extension in any letter case.
bool library_file(const fs::path& path) {
  static const std::set<std::string> kTypes = {".jpg",  ".jpeg", ".png", ".tif", ".tiff", ".webp",
                                               ".heic", ".heif", ".mp4", ".mov", ".m4v"};
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return kTypes.count(extension) > 0;
}

// Every real sample file: damaged, truncated and hostile ones among camera and phone photos and
// videos. The run stays up, and every file of a library type has its row.
TEST_F(LibraryRunTest, EveryRealSampleFileIsScannedAnalysedAndListed) {
  const fs::path media = sample_media();
  if (media.empty()) {
    if (!HasFailure()) GTEST_SKIP() << "the sample files are not fetched (ctest -R sample_media fetches them)";
    return;
  }
  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(media))
    if (entry.is_regular_file() && library_file(entry.path())) expected.insert(entry.path().string());
  ASSERT_GT(expected.size(), 200u) << "the sample files look incomplete";

  LibraryRun run(root_);
  ASSERT_FALSE(HasFailure());
  run.scan_and_analyse(media, std::chrono::seconds(900));
  run.make_thumbnails(std::chrono::seconds(900));

  std::set<std::string> listed;
  for (const auto& row : run.rows()) listed.insert(row.path);
  std::vector<std::string> without_row;
  std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(), std::back_inserter(without_row));
  EXPECT_TRUE(without_row.empty()) << without_row.size() << " files have no row, the first " << without_row.front();

  // The duplicate keys the run made from its one read of each photo are those of the file read
  // again on its own.
  std::size_t keyed = 0;
  for (const auto& [path, quick_key, hash] : stored_keys(run.library())) {
    ++keyed;
    EXPECT_EQ(quick_key, index::hash_file_quick(path).value_or("unreadable")) << path;
    EXPECT_EQ(hash, index::hash_file_full(path).value_or("unreadable")) << path;
  }
  EXPECT_GT(keyed, 40u) << "the real photos should have their keys";
}

// Plain pictures of one colour, each its own size so that no two are copies of each other.
fs::path people_pictures() {
  return test_support::made_once("people-run-pictures", [](const fs::path& folder) {
    for (const auto& [name, colour, width] :
         std::vector<std::tuple<std::string, std::string, int>>{{"ann-1", "orange", 640},
                                                                {"ann-2", "orange", 656},
                                                                {"ann-3", "orange", 672},
                                                                {"ann-4", "orange", 688},
                                                                {"other", "blue", 704}}) {
      ASSERT_TRUE(test_support::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                          "color=c=" + colour + ":s=" + std::to_string(width) + "x480", "-frames:v",
                                          "1", (folder / (name + ".jpg")).string()}))
          << name;
    }
  });
}

std::vector<index::PhotoFace> faces_of(const LibraryRun& run, const std::string& file) {
  for (const auto& row : run.rows()) {
    if (fs::path(row.path).filename() != file) continue;
    auto faces = index::faces_of_photo(run.library(), row.id);
    EXPECT_TRUE(faces.ok()) << file;
    return faces.ok() ? *faces : std::vector<index::PhotoFace>{};
  }
  ADD_FAILURE() << file << " has no row";
  return {};
}

std::int64_t stored_value(const LibraryRun& run, const std::string& sql) {
  index::ConnectionGuard guard(run.library());
  return index::query_i64(guard.connection(), sql).value_or(-1);
}

// Faces through the whole run: found, judged no artwork, named by the user, and a new face of the
// named person placed with them while a later folder is analysed.
TEST_F(LibraryRunTest, ANewFaceOfANamedPersonIsPlacedWithThemWhileItsFolderIsAnalysed) {
  fs::create_directories(root_ / "first");
  fs::create_directories(root_ / "later");
  for (const char* name : {"ann-1.jpg", "ann-2.jpg", "ann-3.jpg"})
    fs::copy_file(people_pictures() / name, root_ / "first" / name);
  for (const char* name : {"ann-4.jpg", "other.jpg"}) fs::copy_file(people_pictures() / name, root_ / "later" / name);

  LibraryRun run(root_);
  ASSERT_FALSE(HasFailure());
  run.scan_and_analyse(root_ / "first", std::chrono::seconds(300));
  ASSERT_TRUE(wait_until([&] { return run.faces_without_verdict() == 0; }, std::chrono::seconds(300)));
  std::vector<std::int64_t> first_faces;
  for (const char* name : {"ann-1.jpg", "ann-2.jpg", "ann-3.jpg"}) {
    const auto faces = faces_of(run, name);
    ASSERT_EQ(faces.size(), 1u) << name;
    first_faces.push_back(faces[0].id);
  }
  // Ordinary faces are judged no artwork, so they take part in naming and placing.
  EXPECT_EQ(stored_value(run, "SELECT COUNT(*) FROM faces WHERE art IS NOT 0"), 0);
  auto ann = index::start_person_from_faces(run.library(), first_faces, std::string("Ann"));
  ASSERT_TRUE(ann.ok()) << ann.error().detail();

  run.scan_and_analyse(root_ / "later", std::chrono::seconds(300));
  ASSERT_TRUE(wait_until([&] { return run.faces_without_verdict() == 0; }, std::chrono::seconds(300)));
  struct Case {
    const char* file;
    std::optional<std::int64_t> person;
  };
  const Case cases[] = {{"ann-4.jpg", *ann}, {"other.jpg", std::nullopt}};
  for (const auto& c : cases) {
    const auto faces = faces_of(run, c.file);
    ASSERT_EQ(faces.size(), 1u) << c.file;
    EXPECT_EQ(faces[0].person_id == ann.value() ? std::optional(*ann) : std::nullopt, c.person) << c.file;
    EXPECT_EQ(stored_value(run, "SELECT art FROM faces WHERE id = " + std::to_string(faces[0].id)), 0) << c.file;
  }
  // A placed face waits for the user to confirm it.
  const auto placed = faces_of(run, "ann-4.jpg");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(stored_value(run, "SELECT confirmed FROM faces WHERE id = " + std::to_string(placed[0].id)), 0);
  EXPECT_EQ(placed[0].person_name, "Ann");
}

}  // namespace
}  // namespace moxel::release_testing
