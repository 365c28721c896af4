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

TEST(FolderWalkTest, SortedPreOrderByBytesWithoutFollowingLinksOrEnteringPackages) {
  TempDir dir;
  auto root = dir.path();
  make_file(root / "b.jpg");
  make_file(root / "B2.jpg");
  make_file(root / "a.jpg");
  make_file(root / "sub" / "c.jpg");
  make_file(root / "x.photoslibrary" / "inside.jpg");
  make_file(root / "Movies" / "TV" / "show.mov");
  std::filesystem::create_directory_symlink(root, root / "sub" / "loop");
  auto seen = walk_all(open_folder_walk(root.string(), true), root);
  EXPECT_EQ(seen, (std::vector<std::string>{"B2.jpg", "Movies/", "Movies/TV/", "a.jpg", "b.jpg", "sub/", "sub/c.jpg",
                                            "sub/loop@", "x.photoslibrary/"}));
}

TEST(FolderWalkTest, DepthLimitAndSkipFilter) {
  TempDir dir;
  auto root = dir.path();
  make_file(root / "1" / "2" / "3" / "4.jpg");
  make_file(root / ".hidden" / "h.jpg");
  make_file(root / "node_modules" / "n.jpg");
  auto walk = open_folder_walk(root.string(), true, skip_named_folder);
  walk.max_depth = 3;
  EXPECT_EQ(walk_all(std::move(walk), root),
            (std::vector<std::string>{".hidden/", "1/", "1/2/", "1/2/3/", "node_modules/"}));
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
