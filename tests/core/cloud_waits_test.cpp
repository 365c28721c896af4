/*
 * Follows files that must be downloaded before they can be read, from the first record to the last
 * reader's end. A tracker gives each open download an id, shares it among readers of one path, and
 * sums up in a snapshot what is waited for and what is finished. A guard makes the record and ends
 * it by its own lifetime, after asking a rule whether the file is online only. Time comes from a
 * clock moved by hand, so the expected waits are exact.
 */
#include "core/cloud_waits.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_folder.hpp"

namespace moxel::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A tracker on a clock the test moves by hand.
class CloudWaitsTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::steady_clock::duration(1'000'000'000)};
  // The lambda reads now_ at each call, so a test that adds to now_ moves the tracker's time at
  // once.
  CloudWaits tracker_{[this] { return now_; }};
};

TEST_F(CloudWaitsTest, TwoReadersOfOneFileShareOneDownload) {
  const auto first = cloud_wait_record(tracker_, "/c/OneDrive/a.jpg", "a.jpg", "onedrive", 500);
  // The same file written another way is the same entry.
  const auto second = cloud_wait_record(tracker_, "/c//OneDrive/a.jpg", "a.jpg", "onedrive", 500);
  EXPECT_EQ(first, second);
  auto snapshot = cloud_wait_snapshot(tracker_);
  EXPECT_EQ(snapshot.started, 1u);
  EXPECT_EQ(snapshot.bytes_started, 500u);
  EXPECT_EQ(snapshot.waiting, 1u);

  // One of two readers ends, so the download stays open and this reader's 40 ms are not taken into
  // the longest wait.
  cloud_wait_done(tracker_, first, 500, 40);
  snapshot = cloud_wait_snapshot(tracker_);
  EXPECT_EQ(snapshot.finished, 0u);
  EXPECT_EQ(snapshot.waiting, 1u);
  EXPECT_EQ(snapshot.longest_wait_ms, 0u);

  // The last reader ends it, with its own size and wait.
  cloud_wait_done(tracker_, second, 600, 70);
  snapshot = cloud_wait_snapshot(tracker_);
  EXPECT_EQ(snapshot.finished, 1u);
  EXPECT_EQ(snapshot.bytes_finished, 600u);
  EXPECT_EQ(snapshot.longest_wait_ms, 70u);
  EXPECT_TRUE(snapshot.items.empty());

  // An id ended already, or never given, changes nothing; a new download gets a new id.
  cloud_wait_done(tracker_, first, 999, 9999);
  cloud_wait_done(tracker_, 77, 999, 9999);
  EXPECT_EQ(cloud_wait_snapshot(tracker_).finished, 1u);
  // The earlier shared record used up no id, so the next one is first + 1.
  EXPECT_EQ(cloud_wait_record(tracker_, "/c/OneDrive/a.jpg", "a.jpg", "onedrive", 500), first + 1);
}

TEST_F(CloudWaitsTest, TheSnapshotListsTheLargestFirstAndTheLongestAmongEqualSizes) {
  cloud_wait_record(tracker_, "/d/A.mov", "A.mov", "onedrive", 5'000'000);
  now_ += 200ms;
  cloud_wait_record(tracker_, "/d/B.mov", "B.mov", "icloud", 9'000'000);
  now_ += 300ms;
  const auto c = cloud_wait_record(tracker_, "/d/C.mov", "C.mov", "google_drive", 5'000'000);
  now_ += 100ms;
  // The clock has moved 600 ms in all: A waited 600, B 600 - 200 = 400 and C 600 - 500 = 100. B
  // leads by size, and A comes before C because it has waited longer.
  auto snapshot = cloud_wait_snapshot(tracker_);
  ASSERT_EQ(snapshot.items.size(), 3u);
  EXPECT_EQ(snapshot.items[0], (CloudWaitItem{"B.mov", "icloud", 9'000'000, 400}));
  EXPECT_EQ(snapshot.items[1], (CloudWaitItem{"A.mov", "onedrive", 5'000'000, 600}));
  EXPECT_EQ(snapshot.items[2], (CloudWaitItem{"C.mov", "google_drive", 5'000'000, 100}));
  EXPECT_EQ(snapshot.longest_current_ms, 600u);
  EXPECT_EQ(snapshot.bytes_started, 19'000'000u);

  cloud_wait_done(tracker_, c, 5'000'000, 2500);
  // The ids 1 and 2 are those of A and B, as a new tracker numbers from 1. The waits kept are the
  // ones passed here, not clock times, so the longest is C's 2500.
  cloud_wait_done(tracker_, 1, 5'000'000, 800);
  cloud_wait_done(tracker_, 2, 9'000'000, 1200);
  cloud_wait_add_total(tracker_, 10);
  cloud_wait_add_total(tracker_, 32);
  snapshot = cloud_wait_snapshot(tracker_);
  // With nothing waited for now, the current longest is 0 and the run's longest is kept.
  EXPECT_EQ(snapshot.waiting, 0u);
  EXPECT_EQ(snapshot.longest_current_ms, 0u);
  EXPECT_EQ(snapshot.longest_wait_ms, 2500u);
  EXPECT_EQ(snapshot.bytes_read, 42u);
}

class CloudReadGuardTest : public CloudWaitsTest {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "OneDrive - Work");
    placeholder_ = dir_ / "OneDrive - Work" / "clip.mp4";
    std::ofstream{placeholder_}.close();
    fs::resize_file(placeholder_, 3 << 20);  // sparse: a size but no blocks, as a placeholder
    here_ = dir_ / "OneDrive - Work" / "here.jpg";
    // Real data gives this file blocks on disk. The sync that follows makes file systems that
    // allocate late assign them before a test looks.
    std::ofstream(here_) << std::string(9000, 'x');
    ::sync();
  }
  test_support::TempFolder temp_{"cloud-waits"};
  fs::path dir_ = temp_.path(), placeholder_, here_;
};

TEST_F(CloudReadGuardTest, AGuardListsAnOnlineOnlyFileUntilItEnds) {
  const auto always = [](const fs::path&) { return true; };
  {
    CloudReadGuard guard = begin_cloud_read_with(tracker_, placeholder_, always);
    ASSERT_FALSE(guard.empty());
    auto snapshot = cloud_wait_snapshot(tracker_);
    ASSERT_EQ(snapshot.items.size(), 1u);
    EXPECT_EQ(snapshot.items[0].name, "clip.mp4");
    EXPECT_EQ(snapshot.items[0].provider, "onedrive");
    EXPECT_EQ(snapshot.items[0].size, 3u << 20);
    now_ += 1500ms + 999us;  // whole milliseconds: 1500
  }
  auto snapshot = cloud_wait_snapshot(tracker_);
  EXPECT_EQ(snapshot.finished, 1u);
  EXPECT_EQ(snapshot.bytes_finished, 3u << 20);
  EXPECT_EQ(snapshot.longest_wait_ms, 1500u);

  // A file the test calls local records nothing; a file gone is listed with size 0.
  EXPECT_TRUE(begin_cloud_read_with(tracker_, here_, [](const fs::path&) { return false; }).empty());
  EXPECT_EQ(cloud_wait_snapshot(tracker_).started, 1u);
  CloudReadGuard gone = begin_cloud_read_with(tracker_, dir_ / "gone.jpg", always);
  EXPECT_EQ(cloud_wait_snapshot(tracker_).items.at(0).size, 0u);
  // Ended early, then moved and destroyed: counted once.
  finish_cloud_read(gone);
  CloudReadGuard moved = std::move(gone);
  finish_cloud_read(moved);
  // One for clip.mp4 and one for gone.jpg, though the latter was finished twice and its guard
  // moved.
  EXPECT_EQ(cloud_wait_snapshot(tracker_).finished, 2u);
}

TEST_F(CloudReadGuardTest, TheFolderNameRulesNeedACloudFolderAndNoBlocks) {
  const CloudFileRules rules = folder_name_cloud_rules();
  EXPECT_TRUE(rules.online_only(placeholder_));
  EXPECT_FALSE(rules.online_only(here_));
  EXPECT_FALSE(rules.online_only(dir_ / "OneDrive - Work" / "gone.jpg"));
  // The same sparse shape outside a cloud folder: it has no blocks, yet the rule says no because
  // no name on its path is a cloud's.
  const auto elsewhere = dir_ / "sparse.mp4";
  std::ofstream{elsewhere}.close();
  fs::resize_file(elsewhere, 1 << 20);
  EXPECT_FALSE(rules.online_only(elsewhere));
  EXPECT_TRUE(blocks_not_on_disk(elsewhere));
  // A folder is never a placeholder.
  EXPECT_FALSE(blocks_not_on_disk(dir_));
}

TEST(CloudKindTest, TheFirstCloudNameAlongThePathDecides) {
  // Names are compared without regard to case and from their start: "OneDrive trip.jpg" counts,
  // "my onedrive" does not. With two cloud names on the path the one nearer the root wins.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/me/OneDrive - Work/Pictures/a.jpg", "onedrive"}, {"/media/iCloudDrive/a.jpg", "icloud"},
      {"/home/me/Google Drive/a.jpg", "google_drive"},         {"/home/me/GoogleDrive/a.jpg", "google_drive"},
      {"/home/me/ONEDRIVE/icloud/a.jpg", "onedrive"},          {"/home/me/Pictures/OneDrive trip.jpg", "onedrive"},
      {"/home/me/Pictures/my onedrive/a.jpg", "other"},        {"/home/me/Google/a.jpg", "other"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(cloud_kind_of_names(path), kind) << path;
}

}  // namespace
}  // namespace moxel::core
