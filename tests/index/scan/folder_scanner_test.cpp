/*
 * Runs folder scans against a real folder and a test library, and checks which files become jobs,
 * what is counted and what is reported. A scan compares the files it walks with the stored rows;
 * store() writes rows from the returned jobs, so a second scan has something to compare with.
 * Marking rows missing is a separate later step that takes the finished scan and adds to its
 * counts. Other tests cover helpers: the set of paths met, the stored states found by path, the
 * place shown in progress and the filling in of sizes and times.
 */
#include "index/scan/folder_scanner.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "index/scan/scan_records.hpp"
#include "scan_fixture.hpp"
#include "support/permissions_bind.hpp"

namespace moxel::index {
namespace {

using testing::make_file;

// Time stands still for a scan that uses this clock, so progress reports in these tests cannot
// come from time passing and their number is the same on each run.
class FixedClock : public core::Clock {
 public:
  std::int64_t now_ms() const override { return 0; }
};

class FolderScannerTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    root_ = dir_.path() / "photos";
    std::filesystem::create_directories(root_);
    folder_ = add_folder_row(root_.string());
  }
  // No job receiver is passed, so the jobs stay in the returned scan. A failed scan is recorded as
  // a test failure and gives an empty FolderScan, which lets the calling test go on to its other
  // checks.
  FolderScan scan(bool full = false) {
    auto result = scan_folder_tree(db(), folder_, full, cancel_, &events_, nullptr, clock_);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().detail());
    return result.ok() ? std::move(result).value() : FolderScan{};
  }
  // Stores rows for the files as the pipeline would.
  void store(const FolderScan& done) {
    // The size and time stored here are what the next scan compares with the disk. A failed ASSERT
    // leaves only this helper, not the test that called it.
    for (const auto& job : done.jobs) {
      MediaFacts facts;
      facts.kind = static_cast<std::uint8_t>(job.kind);
      ASSERT_TRUE(
          upsert_photo(db(), folder_, job.path, static_cast<std::int64_t>(job.size), job.mtime, facts, std::nullopt)
              .ok());
    }
  }
  std::string at(const char* rel) const { return (root_ / rel).string(); }

  std::filesystem::path root_;
  std::int64_t folder_ = 0;
  std::atomic<bool> cancel_{false};
  testing::RecordingEvents events_;
  FixedClock clock_;
};

TEST_F(FolderScannerTest, KeepsPhotosAndVideosOnly) {
  make_file(root_ / "a.JPG");
  make_file(root_ / "b.mov");
  make_file(root_ / "._a.jpg");
  make_file(root_ / ".hidden.jpg");  // a hidden photo is still the user's photo
  make_file(root_ / "notes.txt");
  make_file(root_ / "x.photoslibrary" / "inside.jpg");
  make_file(root_ / std::string("bad\xff.jpg"));
  std::filesystem::create_symlink(root_ / "a.JPG", root_ / "link.jpg");
  auto done = scan();
  std::vector<std::string> paths;
  for (const auto& job : done.jobs) {
    paths.push_back(job.path);
    EXPECT_FALSE(job.known);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{at(".hidden.jpg"), at("a.JPG"), at("b.mov")}));
  EXPECT_EQ(done.jobs[2].kind, core::MediaKind::Video);
  EXPECT_EQ(done.seen.size(), 3u);
  // A name that is not valid text cannot be kept in the library, but it is named, never dropped
  // without a word.
  ScanCounts expected;
  expected.unnamed = {at("bad\xff.jpg")};
  // Comparing the whole struct also holds the other counts at their defaults: the text file, the
  // package and the link are not counted as left out.
  EXPECT_EQ(done.counts, expected);
  ASSERT_EQ(events_.errors.size(), 1u);
  EXPECT_EQ(events_.errors[0].message,
            "1 photo or video was left out because its name is not valid text; rename it to add it: " + root_.string() +
                "/bad\xEF\xBF\xBD.jpg");
}

TEST_F(FolderScannerTest, EveryPhotoLeftOutForItsNameIsCountedAndTheFirstFiveNamed) {
  // The bytes 0x80 to 0x86 are UTF-8 continuation bytes with no lead byte before them, so these
  // seven names are invalid; the Latin-1 name makes eight. Five are named in the message, which
  // leaves the "3 more" checked below.
  for (int i = 0; i < 7; ++i) make_file(root_ / ("IMG" + std::string(1, static_cast<char>(0x80 + i)) + ".JPG"));
  make_file(root_ / "caf\xe9.jpg");  // Latin-1
  make_file(root_ / "good.jpg");
  auto done = scan();
  EXPECT_EQ(done.jobs.size(), 1u);
  EXPECT_EQ(done.counts.unnamed.size(), 8u);
  ASSERT_EQ(events_.errors.size(), 1u);
  const std::string& sentence = events_.errors[0].message;
  EXPECT_EQ(
      sentence.rfind("8 photos or videos were left out because their names are not valid text; rename them to add "
                     "them: ",
                     0),
      0u)
      << sentence;
  EXPECT_TRUE(sentence.ends_with(" and 3 more")) << sentence;
  EXPECT_TRUE(core::is_valid_utf8(sentence));
}

// A FIFO, a socket or a device named like a photo is offered like a file, so that the library
// keeps a row for it (its readers refuse it without waiting for a writer); a link is still not
// followed.
TEST_F(FolderScannerTest, SpecialFilesAreOfferedAndLinksAreNot) {
  make_file(root_ / "real.jpg");
  ASSERT_EQ(::mkfifo((root_ / "fifo.jpg").c_str(), 0600), 0);
  const std::string socket_path = (root_ / "socket.jpg").string();
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit sun_path with its closing NUL: a strict less-than leaves that one byte, and
  // the + 1 below copies it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("/dev/zero", root_ / "device.jpg");
  std::filesystem::create_directories(root_ / "inner");
  ASSERT_EQ(::mkfifo((root_ / "inner" / "deep.mov").c_str(), 0600), 0);

  auto done = scan();
  ::close(listening);
  std::vector<std::string> paths;
  for (const auto& job : done.jobs) paths.push_back(job.path);
  EXPECT_EQ(paths, (std::vector<std::string>{at("fifo.jpg"), at("inner/deep.mov"), at("real.jpg"), at("socket.jpg")}));
  EXPECT_EQ(done.counts, ScanCounts{});
}

// A folder the walk cannot read is named in a scan error, with the reason, and in the scan's
// warning beside the files left out for their names; its rows are not marked missing.
TEST_F(FolderScannerTest, AFolderThatCannotBeReadIsNamed) {
  const test_support::PermissionsBind bind;  // root as well
  ASSERT_TRUE(bind.bound()) << bind.why_not();
  make_file(root_ / "a.jpg");
  make_file(root_ / "closed" / "b.jpg");
  make_file(root_ / std::string("bad\xff.jpg"));
  std::filesystem::permissions(root_ / "closed", std::filesystem::perms::none);
  auto done = scan();
  // Given back before the first ASSERT that follows, which could end the test early and leave
  // behind a folder that cannot be cleared.
  std::filesystem::permissions(root_ / "closed", std::filesystem::perms::owner_all);
  ASSERT_EQ(done.jobs.size(), 1u);
  const std::string folder = at("closed") + ": Permission denied (os error 13)";
  EXPECT_EQ(done.counts.unreadable_folders, std::vector<std::string>{folder});
  // The unreadable folder is reported first and the bad name second; scan_warning joins the two
  // sentences in that order with ". ".
  ASSERT_EQ(events_.errors.size(), 2u);
  const std::string sentence =
      "1 folder was left out with the photos and videos in it because it could not be read: " + folder;
  EXPECT_EQ(events_.errors[0].message, sentence);
  EXPECT_EQ(scan_warning(done.counts), sentence + ". " + events_.errors[1].message);
  EXPECT_EQ(scan_warning(ScanCounts{}), std::nullopt);
  EXPECT_EQ(unreadable_folders_sentence({"/a: x", "/b: y"}),
            "2 folders were left out with the photos and videos in them because they could not be read: /a: x; /b: y");
}

TEST_F(FolderScannerTest, DecidesBySizeAndTime) {
  make_file(root_ / "same.jpg", 100, 5000);
  make_file(root_ / "touched.jpg", 100, 5000);
  make_file(root_ / "resized.jpg", 100, 5000);
  store(scan());
  make_file(root_ / "touched.jpg", 100, 6000);
  // The time is put back to 5000, so only the size, 100 to 120, tells this file from its row; for
  // touched.jpg it is only the time.
  make_file(root_ / "resized.jpg", 120, 5000);
  make_file(root_ / "new.jpg", 10, 5000);
  auto again = scan();
  ASSERT_EQ(again.jobs.size(), 3u);
  EXPECT_EQ(again.jobs[0].path, at("new.jpg"));
  EXPECT_FALSE(again.jobs[0].known);
  EXPECT_EQ(again.jobs[1].path, at("resized.jpg"));
  EXPECT_EQ(again.jobs[1].size, 120u);
  EXPECT_TRUE(again.jobs[1].known);
  EXPECT_EQ(again.jobs[2].path, at("touched.jpg"));
  EXPECT_EQ(again.jobs[2].mtime, 6000);
  EXPECT_EQ(again.counts.unchanged, 1u);
  EXPECT_EQ(scan(true).jobs.size(), 4u);
}

TEST_F(FolderScannerTest, NothingChangedGivesNoJobs) {
  make_file(root_ / "a.jpg");
  make_file(root_ / "s" / "b.mp4");
  store(scan());
  auto again = scan();
  EXPECT_TRUE(again.jobs.empty());
  EXPECT_EQ(again.counts.unchanged, 2u);
  ASSERT_TRUE(mark_missing_if_folder_present(db(), again).ok());
  EXPECT_EQ(again.counts.marked_missing, 0u);
}

// The rows are read in two parts split at a sub-folder, on two connections, while the walk runs;
// every file still meets its own row, on either side of the split and at the root.
TEST_F(FolderScannerTest, EveryFileMeetsItsRowWhereverTheRowsAreSplit) {
  // As whole paths, "2024 trip.jpg" and "2024-01/x.jpg" sort before "2024/x.jpg", since space
  // (0x20) and "-" (0x2d) come before "/" (0x2f); yet the folder name 2024 alone sorts before
  // both. A split that confused the two orders would leave files without their rows, and they
  // would turn up as new jobs.
  const char* files[] = {"a.jpg",         "2023/x.jpg",    "2024/x.jpg",   "2024/y.jpg",
                         "2024 trip.jpg", "2024-01/x.jpg", "b/deep/x.jpg", "z.jpg"};
  for (const char* file : files) make_file(root_ / file, 100, 5000);
  store(scan());
  auto again = scan();
  EXPECT_TRUE(again.jobs.empty());
  EXPECT_EQ(again.counts.unchanged, std::size(files));
  ASSERT_TRUE(mark_missing_if_folder_present(db(), again).ok());
  EXPECT_EQ(again.counts.marked_missing, 0u);
  make_file(root_ / "b" / "deep" / "x.jpg", 100, 6000);
  std::filesystem::remove(root_ / "2023" / "x.jpg");
  auto changed = scan();
  ASSERT_EQ(changed.jobs.size(), 1u);
  EXPECT_EQ(changed.jobs[0].path, at("b/deep/x.jpg"));
  EXPECT_TRUE(changed.jobs[0].known);
  ASSERT_TRUE(mark_missing_if_folder_present(db(), changed).ok());
  EXPECT_EQ(changed.counts.marked_missing, 1u);
  EXPECT_EQ(value("SELECT missing FROM photos WHERE path = '" + at("2023/x.jpg") + "'"), 1);
}

// The paths a walk met answer as a set would, before their table is made and after.
TEST(SeenPathsTest, AnswersAsASet) {
  std::vector<std::string> paths;
  paths.reserve(300);
  for (int i = 0; i < 300; ++i) paths.push_back("/lib/" + std::to_string(i % 7) + "/IMG_" + std::to_string(i) + ".jpg");
  for (bool indexed : {false, true}) {
    SeenPaths seen;
    for (const auto& path : paths) seen.insert(path);
    if (indexed) seen.index();
    EXPECT_EQ(seen.size(), paths.size());
    for (const auto& path : paths) EXPECT_TRUE(seen.contains(path)) << indexed << " " << path;
    // Near misses: a folder alone, a path one byte short or one byte long, and a real file name
    // under the wrong folder, as IMG_0 is in folder 0 % 7 = 0.
    for (const char* other : {"", "/lib", "/lib/", "/lib/0/IMG_0.jp", "/lib/0/IMG_0.jpgx", "/lib/1/IMG_0.jpg"})
      EXPECT_FALSE(seen.contains(other)) << indexed << " " << other;
  }
  const SeenPaths listed{"/a.jpg", "/b.jpg", "/a.jpg"};
  EXPECT_TRUE(listed.contains("/a.jpg"));
  EXPECT_TRUE(listed.contains("/b.jpg"));
  EXPECT_FALSE(listed.contains("/c.jpg"));
}

// A library folder's paths fill many blocks of text, and a path may be far longer than a block's
// usual share: each is kept whole, found in walk order and out of it, and nothing else is found.
TEST(SeenPathsTest, PathsOverManyBlocksOfTextAreKeptWhole) {
  constexpr int kPaths = 4000;
  std::vector<std::string> paths;
  paths.reserve(kPaths);
  for (int i = 0; i < kPaths; ++i) {
    std::string path = "/library/a folder with a longer name/" + std::to_string(i / 100) + "/IMG_" +
                       std::to_string(100000 + i) + ".jpg";
    // Five of the 4,000 paths, for i = 0, 997, 1994, 2991 and 3988, get 20,000 to 23,988 extra
    // bytes, so long paths lie among short ones in the stored text.
    if (i % 997 == 0) path += std::string(static_cast<std::size_t>(20000 + i), 'x');
    paths.push_back(std::move(path));
  }
  std::sort(paths.begin(), paths.end());
  SeenPaths seen;
  KnownPhotoStates known;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    seen.insert(paths[i]);
    const auto n = static_cast<std::int64_t>(i);
    known.add(paths[i], PhotoScanState{n + 1, n, n, false, false});
  }
  seen.index();
  ASSERT_EQ(seen.size(), paths.size());
  ASSERT_EQ(known.size(), paths.size());
  for (bool reversed : {false, true}) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::size_t i = reversed ? paths.size() - 1 - k : k;
      EXPECT_TRUE(seen.contains(paths[i])) << paths[i].substr(0, 80);
      const PhotoScanState* found = known.find(paths[i]);
      ASSERT_NE(found, nullptr) << paths[i].substr(0, 80);
      EXPECT_EQ(found->id, static_cast<std::int64_t>(i) + 1);
    }
  }
  // The first path in order is one of the long ones, so adding "x" makes a path that differs only
  // after more than 20,000 equal bytes; the second is a stored path less its last byte.
  for (const std::string& other : {paths.front() + "x", paths.back().substr(0, paths.back().size() - 1),
                                   std::string("/library/none.jpg"), std::string()}) {
    EXPECT_FALSE(seen.contains(other)) << other.substr(0, 80);
    EXPECT_EQ(known.find(other), nullptr) << other.substr(0, 80);
  }
}

TEST_F(FolderScannerTest, VanishedFilesAreMarkedMissingAndComeBackAsKnownJobs) {
  make_file(root_ / "keep.jpg");
  make_file(root_ / "gone.jpg");
  store(scan());
  std::filesystem::remove(root_ / "gone.jpg");
  auto after = scan();
  ASSERT_TRUE(mark_missing_if_folder_present(db(), after).ok());
  EXPECT_EQ(after.counts.marked_missing, 1u);
  EXPECT_EQ(value("SELECT missing FROM photos WHERE path = '" + at("gone.jpg") + "'"), 1);
  // The row was kept with its missing mark, so the file that returns is known, and it gets a job
  // rather than count as unchanged.
  make_file(root_ / "gone.jpg");
  auto back = scan();
  ASSERT_EQ(back.jobs.size(), 1u);
  EXPECT_TRUE(back.jobs[0].known);
}

TEST_F(FolderScannerTest, WalkErrorOrVanishedRootMarksNothing) {
  make_file(root_ / "a.jpg");
  make_file(root_ / "b.jpg");
  store(scan());
  std::filesystem::remove(root_ / "a.jpg");
  auto after = scan();
  // With a walk error the absence of a.jpg from the seen paths proves nothing, so its row stays as
  // it was.
  ++after.counts.walk_errors;  // as a folder that could not be read
  ASSERT_TRUE(mark_missing_if_folder_present(db(), after).ok());
  EXPECT_EQ(after.counts.marked_missing, 0u);

  auto walked = scan();
  // The walk itself went well and the root vanishes only afterwards. Marking looks for the root
  // again, counts a walk error and changes no row; otherwise a disk unplugged at this moment would
  // turn its whole folder missing.
  std::filesystem::remove_all(root_);
  ASSERT_TRUE(mark_missing_if_folder_present(db(), walked).ok());
  EXPECT_EQ(walked.counts.walk_errors, 1u);
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE missing = 1"), 0);
}

// An unknown folder id and a root that is gone are both not_found; the text tells them apart, the
// first naming the id and the second the path.
TEST_F(FolderScannerTest, MissingFolderAndRoot) {
  auto none = scan_folder_tree(db(), 999, false, cancel_, nullptr, nullptr, clock_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), core::CoreError::not_found("folder 999"));
  std::filesystem::remove_all(root_);
  auto gone = scan_folder_tree(db(), folder_, false, cancel_, nullptr, nullptr, clock_);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), core::CoreError::not_found(root_.string()));
}

TEST_F(FolderScannerTest, BatchesLumpsAndCountTriggeredProgress) {
  for (int i = 0; i < 256; ++i) make_file(root_ / "s" / ("f" + std::to_string(1000 + i) + ".jpg"));
  testing::RecordingJobs jobs;
  auto done = scan_folder_tree(db(), folder_, false, cancel_, &events_, &jobs, clock_);
  ASSERT_TRUE(done.ok());
  // With a receiver the jobs are handed over and not returned, here all 256 in one lump.
  EXPECT_TRUE(done->jobs.empty());
  EXPECT_EQ(jobs.lumps, 1);
  EXPECT_EQ(jobs.jobs.size(), 256u);
  ASSERT_EQ(events_.progress.size(), 2u);
  // One report comes at the start and one when 256 files have been found; with the clock standing
  // still, nothing else brings one. The place is the folder being walked, relative to the root.
  EXPECT_EQ(events_.progress[0], (ScanProgress{folder_, 0, 0, 0, ""}));
  EXPECT_EQ(events_.progress[1], (ScanProgress{folder_, 256, 0, 0, "s"}));
}

TEST_F(FolderScannerTest, CancelStopsWithTheJobsDropped) {
  make_file(root_ / "a.jpg");
  cancel_ = true;
  // A cancelled scan is still a success: scan() expects ok, and stopped is what tells the caller
  // that the result is incomplete.
  auto done = scan();
  EXPECT_TRUE(done.counts.stopped);
  EXPECT_TRUE(done.jobs.empty());
}

// The root itself is shown by its last name, with or without a closing slash on it, a folder below
// it by its relative path, and a byte that is not valid UTF-8 as U+FFFD.
TEST(ProgressPlaceTest, Cases) {
  EXPECT_EQ(progress_place("/p/Photos", std::nullopt), "");
  EXPECT_EQ(progress_place("/p/Photos", "/p/Photos"), "Photos");
  EXPECT_EQ(progress_place("/p/Photos/", "/p/Photos"), "Photos");
  EXPECT_EQ(progress_place("/p/Photos", "/p/Photos/2024/May"), "2024/May");
  EXPECT_EQ(progress_place("/p/Photos", std::string("/p/Photos/a\xff")), "a\xEF\xBF\xBD");
}

TEST(RestatTest, FillsWhatIsMissingAndLeavesUnreadableFiles) {
  testing::TempDir dir;
  std::vector<FoundFile> files;
  for (int i = 0; i < 70; ++i) {
    auto path = dir.path() / (std::to_string(i) + ".jpg");
    make_file(path, static_cast<std::size_t>(i), 2000 + i);
    files.push_back({path.string(), core::MediaKind::Photo, std::nullopt, std::nullopt});
  }
  files.push_back({(dir.path() / "none.jpg").string(), core::MediaKind::Photo, std::nullopt, std::nullopt});
  restat_in_parallel(files);
  for (int i = 0; i < 70; ++i) {
    // File 0 is empty, so its size must be a stored 0; an unset optional does not equal 0 and
    // would fail here.
    EXPECT_EQ(files[i].size, static_cast<std::uint64_t>(i));
    EXPECT_EQ(files[i].modified_ms, 2000 + i);
  }
  EXPECT_FALSE(files.back().size.has_value());
}

}  // namespace
}  // namespace moxel::index
