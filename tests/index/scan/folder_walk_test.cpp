#include "index/scan/folder_walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scan_fixture.hpp"

namespace moxel::index {
namespace {

using testing::make_file;
using testing::TempDir;

std::vector<std::string> walk_all(FolderWalk walk, const std::filesystem::path& root) {
  std::vector<std::string> out;
  while (auto entry = walk_dir(walk)) {
    std::string rel = std::filesystem::path(entry->path).lexically_relative(root).string();
    out.push_back((entry->error ? "!" : "") + rel + (entry->is_dir ? "/" : "") + (entry->is_symlink ? "@" : ""));
  }
  return out;
}

// Plain, and with file metadata and folders read ahead on threads: the walk is the same.
const WalkReading kReadings[] = {{}, {true, 4}};

TEST(FolderWalkTest, SortedPreOrderByBytesWithoutFollowingLinksOrEnteringPackages) {
  for (const auto& reading : kReadings) {
    TempDir dir;
    auto root = dir.path();
    make_file(root / "b.jpg");
    make_file(root / "B2.jpg");
    make_file(root / "a.jpg");
    make_file(root / "sub" / "c.jpg");
    make_file(root / "x.photoslibrary" / "inside.jpg");
    make_file(root / "Movies" / "TV" / "show.mov");
    std::filesystem::create_directory_symlink(root, root / "sub" / "loop");
    auto seen = walk_all(open_folder_walk(root.string(), true, {}, reading), root);
    EXPECT_EQ(seen, (std::vector<std::string>{"B2.jpg", "Movies/", "Movies/TV/", "a.jpg", "b.jpg", "sub/", "sub/c.jpg",
                                              "sub/loop@", "x.photoslibrary/"}));
  }
}

TEST(FolderWalkTest, DepthLimitAndSkipFilter) {
  for (const auto& reading : kReadings) {
    TempDir dir;
    auto root = dir.path();
    make_file(root / "1" / "2" / "3" / "4.jpg");
    make_file(root / ".hidden" / "h.jpg");
    make_file(root / "node_modules" / "n.jpg");
    auto walk = open_folder_walk(root.string(), true, skip_named_folder, reading);
    walk.max_depth = 3;
    EXPECT_EQ(walk_all(std::move(walk), root),
              (std::vector<std::string>{".hidden/", "1/", "1/2/", "1/2/3/", "node_modules/"}));
  }
}

TEST(FolderWalkTest, ReadAheadKeepsTheOrderOfAWideAndDeepTree) {
  TempDir dir;
  auto root = dir.path();
  // More folders than are read ahead at once, nested, with names whose bytes sort around "/".
  for (int year = 0; year < 12; ++year)
    for (int month = 0; month < 12; ++month) {
      auto folder = root / ("y" + std::to_string(year)) / ("m" + std::to_string(month));
      make_file(folder / "a.jpg");
      make_file(folder / "deep" / "b.jpg");
      make_file(root / ("y" + std::to_string(year) + "-x") / "c.jpg");
    }
  auto plain = walk_all(open_folder_walk(root.string(), true), root);
  ASSERT_EQ(plain.size(), 12u * (1 + 12 * 4) + 12u * 2);
  EXPECT_EQ(walk_all(open_folder_walk(root.string(), true, {}, {true, 4}), root), plain);
  // A walk left early ends its readers.
  auto left = open_folder_walk(root.string(), true, {}, {true, 4});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(walk_dir(left));
}

TEST(FolderWalkTest, FileMetadataComesWithTheListing) {
  TempDir dir;
  auto root = dir.path();
  make_file(root / "a.jpg", 123, 5'000'250);
  make_file(root / "sub" / "b.jpg", 7, 1000);
  std::filesystem::create_symlink(root / "a.jpg", root / "link.jpg");
  auto walk = open_folder_walk(root.string(), true, {}, {true, 2});
  std::vector<std::string> seen;
  while (auto entry = walk_dir(walk)) {
    std::string rel = std::filesystem::path(entry->path).lexically_relative(root).string();
    seen.push_back(rel + (entry->size ? "=" + std::to_string(*entry->size) + "@" + std::to_string(*entry->modified_ms)
                                      : std::string(entry->modified_ms ? "?" : "")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a.jpg=123@5000250", "link.jpg", "sub", "sub/b.jpg=7@1000"}));
}

TEST(FolderWalkTest, PackageRootGivesNothing) {
  TempDir dir;
  make_file(dir.path() / "Lib.photoslibrary" / "a.jpg");
  auto walk = open_folder_walk((dir.path() / "Lib.photoslibrary").string(), true);
  EXPECT_FALSE(walk_dir(walk).has_value());
}

TEST(FolderWalkTest, UnreadableFolderIsOneErrorAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  auto root = dir.path();
  make_file(root / "locked" / "a.jpg");
  make_file(root / "open" / "b.jpg");
  std::filesystem::permissions(root / "locked", std::filesystem::perms::none);
  auto seen = walk_all(open_folder_walk(root.string(), true), root);
  std::filesystem::permissions(root / "locked", std::filesystem::perms::owner_all);
  EXPECT_EQ(seen, (std::vector<std::string>{"locked/", "!locked", "open/", "open/b.jpg"}));
}

TEST(FolderWalkTest, SkipRules) {
  struct Case {
    const char* path;
    bool package;
    bool skipped;
  };
  for (const auto& c : std::vector<Case>{{"/p/Lib.PhotosLibrary", true, false},
                                         {"/p/a.migratedphotolibrary", true, false},
                                         {"/u/Movies/TV", true, false},
                                         {"/u/Movies/Music.localized", true, false},
                                         {"/u/movies/TV", false, false},
                                         {"/u/Movies/tv", false, false},
                                         {"/p/.git", false, true},
                                         {"/p/Node_Modules", false, true},
                                         {"/p/$RECYCLE.BIN", false, true},
                                         {"/p/System Volume Information", false, true},
                                         {"/p/targets", false, false},
                                         {"/p/Holiday", false, false}}) {
    EXPECT_EQ(is_library_package(c.path), c.package) << c.path;
    EXPECT_EQ(skip_named_folder(c.path), c.skipped) << c.path;
  }
}

}  // namespace
}  // namespace moxel::index
