/*
 * Checks the walk that gives out a folder tree one entry at a time and the counter that only tells
 * how many files a tree holds. Both run on small trees made for each test, and the counter is held
 * to what the walk gives out, so the two must agree on packages, links, skipped folders and the
 * program's own data folder. Several tests repeat one walk plainly and with read-ahead threads,
 * whose results must not differ. Others cover the limits of a count, unreadable folders and
 * descriptors left open.
 */
#include "index/scan/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/own_data_folder.hpp"
#include "scan_fixture.hpp"
#include "support/open_descriptors.hpp"
#include "support/permissions_bind.hpp"

namespace moxel::index {
namespace {

using testing::make_file;
using testing::TempDir;

// Takes the walk by value, so its threads and open folders are gone once the call is over. Each
// entry becomes one string: "!" in front for an error, "/" behind for a folder, "@" behind for a
// link.
std::vector<std::string> walk_all(FolderWalk walk, const std::filesystem::path& root) {
  std::vector<std::string> out;
  while (auto entry = walk_dir(walk)) {
    // This compares the text of the two paths and resolves no link, so root must be spelled as the
    // walk spells it.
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
    const auto& root = dir.path();
    make_file(root / "b.jpg");
    make_file(root / "B2.jpg");
    make_file(root / "a.jpg");
    make_file(root / "sub" / "c.jpg");
    make_file(root / "x.photoslibrary" / "inside.jpg");
    make_file(root / "Movies" / "TV" / "show.mov");
    // The link leads back to the root, so a walk that followed it would go round in circles.
    std::filesystem::create_directory_symlink(root, root / "sub" / "loop");
    auto seen = walk_all(open_folder_walk(root.string(), true, {}, reading), root);
    // Capitals sort before small letters in byte order. Movies/TV and x.photoslibrary are given
    // out as folders, but show.mov and inside.jpg in them are not.
    EXPECT_EQ(seen, (std::vector<std::string>{"B2.jpg", "Movies/", "Movies/TV/", "a.jpg", "b.jpg", "sub/", "sub/c.jpg",
                                              "sub/loop@", "x.photoslibrary/"}));
  }
}

TEST(FolderWalkTest, DepthLimitAndSkipFilter) {
  for (const auto& reading : kReadings) {
    TempDir dir;
    const auto& root = dir.path();
    make_file(root / "1" / "2" / "3" / "4.jpg");
    make_file(root / ".hidden" / "h.jpg");
    make_file(root / "node_modules" / "n.jpg");
    auto walk = open_folder_walk(root.string(), true, skip_named_folder, reading);
    // The limit is set before the first walk_dir. At 3 the folder 1/2/3 is still given out, and
    // 4.jpg, one level deeper, is not. Folders refused by the skip filter are given out as well;
    // only their content is left out.
    walk.max_depth = 3;
    EXPECT_EQ(walk_all(std::move(walk), root),
              (std::vector<std::string>{".hidden/", "1/", "1/2/", "1/2/3/", "node_modules/"}));
  }
}

TEST(FolderWalkTest, ReadAheadKeepsTheOrderOfAWideAndDeepTree) {
  TempDir dir;
  const auto& root = dir.path();
  // More folders than are read ahead at once, nested, with names whose bytes sort around "/".
  for (int year = 0; year < 12; ++year)
    for (int month = 0; month < 12; ++month) {
      auto folder = root / ("y" + std::to_string(year)) / ("m" + std::to_string(month));
      make_file(folder / "a.jpg");
      make_file(folder / "deep" / "b.jpg");
      make_file(root / ("y" + std::to_string(year) + "-x") / "c.jpg");
    }
  auto plain = walk_all(open_folder_walk(root.string(), true), root);
  // Each year folder gives itself and, for each of 12 months, a folder, a.jpg, deep and b.jpg: 1 +
  // 12 * 4 = 49. Each "-x" folder gives itself and c.jpg. That is 12 * 49 + 24 = 612 entries, so
  // the plain walk is known to be whole before the other is compared with it.
  ASSERT_EQ(plain.size(), 12u * (1 + 12 * 4) + 12u * 2);
  EXPECT_EQ(walk_all(open_folder_walk(root.string(), true, {}, {true, 4}), root), plain);
  // A walk left early ends its readers.
  auto left = open_folder_walk(root.string(), true, {}, {true, 4});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(walk_dir(left));
}

TEST(FolderWalkTest, FileMetadataComesWithTheListing) {
  TempDir dir;
  const auto& root = dir.path();
  make_file(root / "a.jpg", 123, 5'000'250);
  make_file(root / "sub" / "b.jpg", 7, 1000);
  std::filesystem::create_symlink(root / "a.jpg", root / "link.jpg");
  auto walk = open_folder_walk(root.string(), true, {}, {true, 2});
  std::vector<std::string> seen;
  while (auto entry = walk_dir(walk)) {
    std::string rel = std::filesystem::path(entry->path).lexically_relative(root).string();
    // An entry with a time but no size would show as "?"; the link and the folder must have
    // neither.
    seen.push_back(rel + (entry->size ? "=" + std::to_string(*entry->size) + "@" + std::to_string(*entry->modified_ms)
                                      : std::string(entry->modified_ms ? "?" : "")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a.jpg=123@5000250", "link.jpg", "sub", "sub/b.jpg=7@1000"}));
}

// A root that is itself a package gives not even an entry for itself, and no error.
TEST(FolderWalkTest, PackageRootGivesNothing) {
  TempDir dir;
  make_file(dir.path() / "Lib.photoslibrary" / "a.jpg");
  auto walk = open_folder_walk((dir.path() / "Lib.photoslibrary").string(), true);
  EXPECT_FALSE(walk_dir(walk).has_value());
}

TEST(FolderWalkTest, UnreadableFolderIsOneErrorAndTheWalkGoesOn) {
  TempDir dir;
  const test_support::PermissionsBind bind;  // root as well
  ASSERT_TRUE(bind.bound()) << bind.why_not();
  const auto& root = dir.path();
  make_file(root / "locked" / "a.jpg");
  make_file(root / "open" / "b.jpg");
  std::filesystem::permissions(root / "locked", std::filesystem::perms::none);
  auto seen = walk_all(open_folder_walk(root.string(), true), root);
  std::filesystem::permissions(root / "locked", std::filesystem::perms::owner_all);
  // The folder that fails appears twice: first as a folder like the others, then as an error entry
  // with the same path where its content would be.
  EXPECT_EQ(seen, (std::vector<std::string>{"locked/", "!locked", "open/", "open/b.jpg"}));
}

TEST(FolderWalkTest, SkipRules) {
  struct Case {
    const char* path;
    bool package;
    bool skipped;
  };
  // The test makes none of these on disk: both functions judge by the path's text. A package is
  // not entered even by a walk without a filter; a name in the skip list matters only when the
  // caller passes skip_named_folder. The whole last name must match, so "targets" is not "target".
  for (const auto& c : std::vector<Case>{{"/p/Lib.PhotosLibrary", true, false},
                                         {"/p/a.migratedphotolibrary", true, false},
                                         {"/u/Movies/TV", true, false},
                                         {"/u/Movies/Music.localized", true, false},
                                         {"/u/movies/TV", false, false},
                                         {"/u/Movies/tv", false, false},
                                         {"/p/.git", false, true},
                                         // Tools name their folders in one case; a user's own
                                         // "Target" is walked. Windows' own folders, made on disks
                                         // that ignore case, are known in any case.
                                         {"/p/node_modules", false, true},
                                         {"/p/target", false, true},
                                         {"/p/__pycache__", false, true},
                                         {"/p/Node_Modules", false, false},
                                         {"/p/Target", false, false},
                                         {"/p/VENV", false, false},
                                         {"/p/Site-Packages", false, false},
                                         {"/p/$RECYCLE.BIN", false, true},
                                         {"/p/$Recycle.Bin", false, true},
                                         {"/p/System Volume Information", false, true},
                                         {"/p/targets", false, false},
                                         {"/p/Holiday", false, false}}) {
    EXPECT_EQ(is_library_package(c.path), c.package) << c.path;
    EXPECT_EQ(skip_named_folder(c.path), c.skipped) << c.path;
  }
}

bool is_jpg_name(std::string_view name) { return name.ends_with(".jpg"); }

// What the walk itself gives out, counted: the reference the counter is held to.
std::uint64_t count_by_walking(const std::filesystem::path& root, SkipFilter skip) {
  auto walk = open_folder_walk(root.string(), false, std::move(skip));
  std::uint64_t n = 0;
  while (auto entry = walk_dir(walk))
    if (!entry->error && !entry->is_dir && !entry->is_symlink &&
        is_jpg_name(std::filesystem::path(entry->path).filename().string()))
      ++n;
  return n;
}

// The deadline is a point in time, 30 seconds after this call, and not a length of time, so limits
// are made shortly before they are used.
FileCountLimits limits_of(std::uint64_t cap, SkipFilter skip = {}) {
  FileCountLimits limits;
  limits.cap = cap;
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  limits.skip = std::move(skip);
  return limits;
}

TEST(FolderWalkTest, CountingFindsWhatTheWalkGivesOut) {
  TempDir dir;
  auto root = dir.path() / "root";
  for (int year = 0; year < 6; ++year)
    for (int month = 0; month < 7; ++month)
      for (int i = 0; i <= month; ++i)
        make_file(root / ("y" + std::to_string(year)) / ("m" + std::to_string(month)) / (std::to_string(i) + ".jpg"));
  make_file(root / "notes.txt");
  make_file(root /
            "\xff\x01"
            "odd\\name.jpg");                          // bytes that are no UTF-8, and a backslash
  make_file(root / "sub.jpg" / "inside.jpg");          // a folder with a photo's name is entered
  make_file(root / "x.photoslibrary" / "inside.jpg");  // never entered
  make_file(root / "Movies" / "TV" / "show.jpg");      // neither
  make_file(root / ".hidden" / "h.jpg");               // entered unless skipped by name
  make_file(root / "node_modules" / "n.jpg");
  std::filesystem::create_directory_symlink(root / "y0", root / "linked-folder.jpg");
  std::filesystem::create_symlink(root / "notes.txt", root / "linked-file.jpg");
  std::filesystem::create_directory_symlink(root, root / "y1" / "loop");
  ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);  // given out like a file, never opened
  // The root may itself be a link to a folder.
  std::filesystem::create_directory_symlink(root, dir.path() / "root-link");

  for (unsigned helpers : {0u, 3u}) {
    FileCounter counter(helpers);
    for (const SkipFilter& skip : {SkipFilter{}, SkipFilter(skip_named_folder)}) {
      const std::uint64_t expected = count_by_walking(root, skip);
      // Months hold 1 to 7 photos, 28 a year and 168 in all. The odd name, sub.jpg/inside.jpg and
      // pipe.jpg add 3; .hidden and node_modules add 2 only without the filter: 173 or 171. Fixing
      // the reference this way keeps walk and counter from agreeing on the same wrong number.
      EXPECT_EQ(expected, 6u * 28 + 3 + (skip ? 0 : 2));
      for (const auto& start : {root, dir.path() / "root-link"}) {
        const FileCount count = counter.count(start.string(), is_jpg_name, limits_of(10'000, skip));
        EXPECT_EQ(count.n, expected) << helpers << " " << start;
        EXPECT_FALSE(count.stopped_early);
      }
    }
    EXPECT_EQ(counter.count((root / "x.photoslibrary").string(), is_jpg_name, limits_of(100)).n, 0u);
    EXPECT_EQ(counter.count((root / "missing").string(), is_jpg_name, limits_of(100)).n, 0u);
  }
}

// Names the program's data folder for the walks of one test, and none again after it.
struct OwnDataFolder {
  // The setting outlives the call that makes it, so it must be cleared even when a test ends at a
  // failed ASSERT; the destructor sees to that. Copying is off because a copy's end would clear
  // the setting while the first object still needs it.
  explicit OwnDataFolder(const std::filesystem::path& data) { core::set_own_data_folder(data); }
  ~OwnDataFolder() { core::set_own_data_folder({}); }
  OwnDataFolder(const OwnDataFolder&) = delete;
  OwnDataFolder& operator=(const OwnDataFolder&) = delete;
};

// A home folder added as a library folder holds the program's own data folder: its thumbnails and
// face crops are neither walked nor counted, however the root is spelled, while a folder that only
// shares the start of its name is, and a walk that starts inside the data folder (the Inbox's
// sources) sees what is there.
TEST(FolderWalkTest, TheProgramsDataFolderIsLeftOutOfWalksAndCountsBelowTheRoot) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto data = home / ".local" / "share" / "app.moxel.desktop";
  make_file(home / "Pictures" / "a.jpg");
  make_file(home / ".local" / "share" / "b.jpg");
  make_file(data / "thumbs" / "grid" / "1.jpg");
  make_file(data / "faces" / "7.jpg");
  make_file(data / "inbox" / "1-cards" / "c.jpg");
  make_file(home / ".local" / "share" / "app.moxel.desktop-old" / "d.jpg");
  std::filesystem::create_directory_symlink(home, dir.path() / "home-link");
  const OwnDataFolder own(data);
  const std::vector<std::string> below_home = {".local/",
                                               ".local/share/",
                                               ".local/share/app.moxel.desktop-old/",
                                               ".local/share/app.moxel.desktop-old/d.jpg",
                                               ".local/share/b.jpg",
                                               "Pictures/",
                                               "Pictures/a.jpg"};
  struct Case {
    std::string root;
    // The walk keeps the root's spelling in the paths it gives out, so each case names the
    // spelling its entries are made relative to; the data folder must be recognised below each
    // spelling of home, through the link and "Pictures/.." too.
    std::filesystem::path shown_from;
    std::vector<std::string> seen;
  } cases[] = {
      {home.string(), home, below_home},
      {home.string() + "/", home, below_home},
      {(dir.path() / "home-link").string(), dir.path() / "home-link", below_home},
      {(home / "Pictures" / "..").string(), home / "Pictures" / "..", below_home},
      {(home / ".local" / "share").string(),
       home / ".local" / "share",
       {"app.moxel.desktop-old/", "app.moxel.desktop-old/d.jpg", "b.jpg"}},
      {(data / "inbox").string(), data / "inbox", {"1-cards/", "1-cards/c.jpg"}},
  };
  for (const auto& reading : kReadings)
    for (const Case& c : cases)
      EXPECT_EQ(walk_all(open_folder_walk(c.root, true, {}, reading), c.shown_from), c.seen) << c.root;
  FileCounter counter(2);
  for (const Case& c : cases) {
    // The listed entries that end in .jpg are the expected count, so walk and counter are held to
    // one list: 3 for the home spellings, 2 from share and 1 in the inbox.
    const auto photos =
        std::count_if(c.seen.begin(), c.seen.end(), [](const std::string& s) { return s.ends_with(".jpg"); });
    EXPECT_EQ(counter.count(c.root, is_jpg_name, limits_of(10'000)).n, static_cast<std::uint64_t>(photos)) << c.root;
  }
}

TEST(FolderWalkTest, ACountEndsAtItsCapItsDeadlineOrItsStopTest) {
  TempDir dir;
  const auto& root = dir.path();
  for (int f = 0; f < 40; ++f)
    for (int i = 0; i < 25; ++i) make_file(root / ("f" + std::to_string(f)) / (std::to_string(i) + ".jpg"));
  FileCounter counter(3);  // one counter for many counts in a row
  struct Case {
    std::uint64_t cap;
    std::uint64_t n;
    bool early;
  };
  // The tree holds 40 * 25 = 1000 photos. Reaching the cap counts as an early stop even when
  // nothing was left, so a cap of 1000 gives 1000 and early, and only 1001 shows that the count is
  // whole.
  for (const Case& c : {Case{60, 60, true}, Case{1000, 1000, true}, Case{1001, 1000, false}, Case{1, 1, true}}) {
    const FileCount count = counter.count(root.string(), is_jpg_name, limits_of(c.cap));
    EXPECT_EQ(count.n, c.n) << c.cap;
    EXPECT_EQ(count.stopped_early, c.early) << c.cap;
  }
  FileCountLimits late = limits_of(10'000);
  late.deadline = std::chrono::steady_clock::now();
  EXPECT_TRUE(counter.count(root.string(), is_jpg_name, late).stopped_early);
  FileCountLimits stopped = limits_of(10'000);
  stopped.stop = [] { return true; };
  const FileCount count = counter.count(root.string(), is_jpg_name, stopped);
  EXPECT_TRUE(count.stopped_early);
  // A few files may be counted before the stop test is asked, so only less than the whole is
  // required.
  EXPECT_LT(count.n, 1000u);
}

// Deeper than the parents a count keeps open: the deepest folders are opened by their paths.
TEST(FolderWalkTest, ADeepTreeIsCountedWhole) {
  TempDir dir;
  auto folder = dir.path();
  for (int depth = 0; depth < 400; ++depth) {
    // Each level holds one photo, so 400 levels must give exactly 400; a level that failed to open
    // would lose its photo and all those below it.
    folder /= "d";
    make_file(folder / "a.jpg");
  }
  FileCounter counter(2);
  const FileCount count = counter.count(dir.path().string(), is_jpg_name, limits_of(10'000));
  EXPECT_EQ(count.n, 400u);
  EXPECT_FALSE(count.stopped_early);
}

TEST(FolderWalkTest, ACountSkipsAnUnreadableFolderAndGoesOn) {
  TempDir dir;
  const test_support::PermissionsBind bind;  // root as well, and the counter's threads it starts
  ASSERT_TRUE(bind.bound()) << bind.why_not();
  const auto& root = dir.path();
  make_file(root / "locked" / "a.jpg");
  make_file(root / "open" / "b.jpg");
  std::filesystem::permissions(root / "locked", std::filesystem::perms::none);
  // Made after bind, so that the helper thread starts with its permission rules.
  FileCounter counter(1);
  const FileCount count = counter.count(root.string(), is_jpg_name, limits_of(100));
  std::filesystem::permissions(root / "locked", std::filesystem::perms::owner_all);
  EXPECT_EQ(count.n, 1u);
  // stopped_early tells of limits alone: the photo in the unreadable folder is lacking from the
  // count, yet the count is not marked as cut short.
  EXPECT_FALSE(count.stopped_early);
}

// Every way a walk or a count ends early closes the folders it opened: a skip filter that throws
// once left the folder being listed open.
TEST(FolderWalkTest, NoEarlyEndLeavesAFolderOpen) {
  TempDir dir;
  const auto& root = dir.path();
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 300; ++i) make_file(root / ("f" + std::to_string(f)) / (std::to_string(i) + ".jpg"));
  make_file(root / "plain.jpg");
  const SkipFilter throws = [](std::string_view) -> bool { throw std::runtime_error("skip failed"); };
  FileCountLimits stopped = limits_of(10'000);
  stopped.stop = [] { return true; };
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a walk of a missing root", [&] { walk_all(open_folder_walk((root / "missing").string(), true), root); }},
      {"a walk of a file", [&] { walk_all(open_folder_walk((root / "plain.jpg").string(), true), root); }},
      {"a walk left half way",
       [&] {
         // Entry 1 is f0 and the next nine are files in it, so the walk is dropped while f0 is
         // partly given out; the lambda's end destroys it with its readers.
         FolderWalk walk = open_folder_walk(root.string(), true, {}, {true, 4});
         for (int i = 0; i < 10; ++i) walk_dir(walk);
       }},
      {"a count of a missing root",
       [&] { FileCounter(2).count((root / "missing").string(), is_jpg_name, limits_of(100)); }},
      {"a count that reaches its cap", [&] { FileCounter(2).count(root.string(), is_jpg_name, limits_of(10)); }},
      {"a count whose stop test ends it", [&] { FileCounter(0).count(root.string(), is_jpg_name, stopped); }},
      {"a count whose skip filter throws",
       [&] {
         // With no helpers the filter runs on the calling thread, from which the exception must
         // reach the caller.
         EXPECT_THROW(FileCounter(0).count(root.string(), is_jpg_name, limits_of(10'000, throws)), std::runtime_error);
       }},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so a folder left open by one is not blamed on the next. A case
    // must also have ended its threads before run returns, or folders they still hold would be
    // counted.
    const std::size_t before = test_support::open_descriptor_count();
    c.run();
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.what;
  }
}

}  // namespace
}  // namespace moxel::index
