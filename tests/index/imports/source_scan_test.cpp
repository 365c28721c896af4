/*
 * Scans a source folder, such as a camera card, into a real library database in a temporary
 * directory and checks what is stored and reported. A folder is registered first, and the id that
 * gives is passed to scan_import_source, which hands each media file to a reader function and
 * sends progress to a callback. The first test supplies its own reader; the second checks that a
 * library folder's id is refused.
 */
#include "index/imports/source_scan.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../library_fixture.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/source_contents.hpp"
#include "index/library_folders.hpp"

namespace moxel::index {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(SourceScan, StoresTheSourcesFilesHiddenFromTheLibraryAndReportsProgress) {
  TempDir dir;
  auto opened = open_library_db((dir.path() / "moxel.db").string());
  ASSERT_TRUE(opened.ok());
  LibraryDb db = std::move(opened).value();
  const fs::path card = dir.path() / "card";
  fs::create_directories(card / "DCIM" / "100");
  for (const char* name : {"a.JPG", "b.mov", "notes.txt", "broken.jpg"})
    std::ofstream(card / "DCIM" / "100" / name) << name;
  auto source = add_source_folder(db, *test_support::checked_source(card.string()), "vol:abcd1234", "Card");
  ASSERT_TRUE(source.ok());

  std::vector<SourceScanProgress> events;
  std::atomic<bool> stop{false};
  core::SystemClock clock;
  // Stands in for real decoding, as the files hold just their own names as text. Leaving width and
  // height unset for broken.jpg is what makes it count as unreadable.
  auto reader = [](const fs::path& path, bool is_video) {
    SourceFileFacts facts;
    facts.facts.kind = is_video ? 1 : 0;
    if (path.filename() != "broken.jpg") {
      facts.facts.width = 4;
      facts.facts.height = 3;
    }
    facts.camera_at = 1683158400;
    return facts;
  };
  auto counts = scan_import_source(
      db, *source, stop, reader, [&](const SourceScanProgress& p) { events.push_back(p); }, clock);
  ASSERT_TRUE(counts.ok()) << counts.error().detail();
  // The unreadable file is still added: a.JPG, b.mov and broken.jpg make 3, and notes.txt is left
  // out of the counts.
  EXPECT_EQ(counts->added, 3u);
  EXPECT_EQ(counts->unreadable, 1u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (SourceScanProgress{*source, 3, 3, 3}));

  auto summary = source_summary(db, *source);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->photos, 2);
  EXPECT_EQ(summary->videos, 1);
  EXPECT_EQ(summary->new_files, 3);
  EXPECT_EQ(summary->first, 1683158400);
  index::ConnectionGuard guard(db);
  EXPECT_EQ(testing::scalar(guard.connection(), "SELECT COUNT(*) FROM photos WHERE hidden = 2"), 3);
}

TEST(SourceScan, ALibraryFolderIsNoSource) {
  TempDir dir;
  auto opened = open_library_db((dir.path() / "moxel.db").string());
  ASSERT_TRUE(opened.ok());
  LibraryDb db = std::move(opened).value();
  fs::create_directories(dir.path() / "Photos");
  auto folder = test_support::add_library_folder(db, (dir.path() / "Photos").string());
  ASSERT_TRUE(folder.ok());
  std::atomic<bool> stop{false};
  core::SystemClock clock;
  // The folder is empty and no reader is given, so the error can come only from how the folder is
  // registered.
  auto counts = scan_import_source(db, *folder, stop, nullptr, nullptr, clock);
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error().detail(), "That folder is in your library, not a source.");
}

}  // namespace
}  // namespace moxel::index
