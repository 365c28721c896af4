#include "index/scan/scan_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "scan_fixture.hpp"
#include "support/hanging_mount.hpp"

namespace moxel::index {
namespace {

using testing::make_file;

class ScanRunTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    services_.emplace(ScanServices{db(), events_, jobs_});
  }
  // A folder with `files` photos; more than 256 make the scan hand a lump on mid-walk.
  std::int64_t folder(const std::string& name, int files) {
    auto root = dir_.path() / name;
    std::filesystem::create_directories(root);
    for (int i = 0; i < files; ++i) make_file(root / ("p" + std::to_string(1000 + i) + ".jpg"));
    return add_folder_row(root.string());
  }
  std::size_t jobs_under(const std::string& name) {
    auto paths = jobs_->paths();
    std::string prefix = (dir_.path() / name).string() + "/";
    return static_cast<std::size_t>(
        std::count_if(paths.begin(), paths.end(), [&](const std::string& p) { return p.rfind(prefix, 0) == 0; }));
  }

  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
  std::shared_ptr<testing::RecordingJobs> jobs_ = std::make_shared<testing::RecordingJobs>();
  std::shared_ptr<ScanState> state_ = std::make_shared<ScanState>();
  std::optional<ScanServices> services_;
};

TEST_F(ScanRunTest, ScansEveryFolderAndReportsTheEnd) {
  auto a = folder("a", 2);
  folder("b", 3);
  auto gone = add_folder_row((dir_.path() / "gone").string());
  ASSERT_TRUE(start_scan(*services_, state_, std::nullopt, false).ok());
  wait_for_scan_end(*state_);
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{2, 5}}));
  EXPECT_EQ(events_->errors, (std::vector<ScanError>{{gone, "Moxel can't find " + (dir_.path() / "gone").string() +
                                                                ". It may have been moved, renamed or deleted."}}));
  EXPECT_EQ(events_->progress.front(), (ScanProgress{a, 0, 0, 0, ""}));
  EXPECT_EQ(jobs_->jobs.size(), 5u);
  EXPECT_EQ(jobs_->wakes, 1);
  EXPECT_FALSE(state_->scan_running.load());
}

TEST_F(ScanRunTest, EmptyLibraryStillEnds) {
  ASSERT_TRUE(start_scan(*services_, state_, std::nullopt, false).ok());
  wait_for_scan_end(*state_);
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{0, 0}}));
}

TEST_F(ScanRunTest, BusyRefusalAndQueueingIntoTheRunningScan) {
  auto big = folder("big", 300);
  auto extra = folder("extra", 2);
  jobs_->hold = true;
  ASSERT_TRUE(start_scan(*services_, state_, big, false).ok());
  jobs_->wait_until_entered();
  auto second = start_scan(*services_, state_, extra, false);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), core::CoreError::busy("a scan is already running"));
  EXPECT_EQ(core::user_message(second.error()), "A photo scan is already running. Please wait for it to finish.");
  EXPECT_TRUE(queue_folder_scans(*services_, state_, {extra}));
  EXPECT_TRUE(queue_folder_scans(*services_, state_, {extra}));  // listed once
  jobs_->release();
  wait_for_scan_end(*state_);
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{2, 302}}));
  EXPECT_EQ(jobs_under("extra"), 2u);
}

TEST_F(ScanRunTest, QueueingWithNoRunStartsOne) {
  auto a = folder("a", 1);
  EXPECT_FALSE(queue_folder_scans(*services_, state_, {a}));
  wait_for_scan_end(*state_);
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{1, 1}}));
}

// A folder queued into a run that is then cancelled was promised its scan: a run of its own
// starts as soon as the cancelled one has ended, with no other start needed.
TEST_F(ScanRunTest, CancelWithdrawsJobsAndScansTheQueuedFoldersRightAfter) {
  auto big = folder("big", 300);
  auto later = folder("later", 2);
  jobs_->hold = true;
  ASSERT_TRUE(start_scan(*services_, state_, big, false).ok());
  jobs_->wait_until_entered();
  EXPECT_TRUE(queue_folder_scans(*services_, state_, {later}));
  cancel_scan(*services_, *state_);
  jobs_->release();
  for (;;) {
    wait_for_scan_end(*state_);
    std::lock_guard lock(events_->mutex_);
    if (events_->done.size() >= 2) break;
  }
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{0, 0}, {1, 2}}));
  EXPECT_GE(jobs_->cancels, 2);
  EXPECT_EQ(jobs_under("big"), 0u);
  EXPECT_EQ(jobs_under("later"), 2u);
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE missing = 1"), 0);
}

TEST_F(ScanRunTest, FullAppliesToQueuedFolders) {
  auto big = folder("big", 300);
  auto extra = folder("extra", 1);
  sql("INSERT INTO photos(folder_id, path, size, mtime) VALUES (" + std::to_string(extra) + ", '" +
      (dir_.path() / "extra" / "p1000.jpg").string() + "', 100, 1000)");
  jobs_->hold = true;
  ASSERT_TRUE(start_scan(*services_, state_, big, true).ok());
  jobs_->wait_until_entered();
  EXPECT_TRUE(queue_folder_scans(*services_, state_, {extra}));
  jobs_->release();
  wait_for_scan_end(*state_);
  EXPECT_EQ(jobs_under("extra"), 1u);
}

TEST_F(ScanRunTest, FoldersThatFindARunInItsLastStepsStartARunOnceItEnds) {
  auto a = folder("a", 2);
  // The flag is held and the queue closed, as in a run's last steps.
  auto ending = try_begin_scan(state_);
  ASSERT_TRUE(ending.has_value());
  EXPECT_FALSE(queue_folder_scans(*services_, state_, {a}));  // answered without waiting
  EXPECT_TRUE(events_->done.empty());
  end_scan(*ending);
  for (;;) {
    wait_for_scan_end(*state_);
    std::lock_guard lock(events_->mutex_);
    if (!events_->done.empty()) break;
  }
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{1, 2}}));
  EXPECT_EQ(jobs_under("a"), 2u);
}

TEST_F(ScanRunTest, StoppingCancelsTheRunJoinsItAndRefusesLaterOnes) {
  auto big = folder("big", 300);
  auto later = folder("later", 1);
  jobs_->hold = true;
  ASSERT_TRUE(start_scan(*services_, state_, big, false).ok());
  jobs_->wait_until_entered();
  std::thread releaser([this] {
    while (!state_->scan_cancel.load()) std::this_thread::yield();
    jobs_->release();
  });
  stop_scan_threads(*state_);
  releaser.join();
  // The thread was joined: the run's end had been reported before the stop returned.
  EXPECT_FALSE(state_->scan_running.load());
  EXPECT_EQ(events_->done, (std::vector<ScanDone>{{0, 0}}));

  auto refused = start_scan(*services_, state_, later, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::Io);
  EXPECT_FALSE(queue_folder_scans(*services_, state_, {later}));
  EXPECT_FALSE(state_->scan_running.load());
  EXPECT_EQ(events_->done.size(), 1u);
}

TEST(ScanGuardTest, OneWinnerUntilReleased) {
  auto state = std::make_shared<ScanState>();
  auto guard = try_begin_scan(state);
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(try_begin_scan(state).has_value());
  end_scan(*guard);
  EXPECT_TRUE(try_begin_scan(state).has_value());
}

// The first folder lies on a mount whose server never answers, as an asleep share does.
TEST_F(ScanRunTest, AFolderThatDoesNotAnswerIsSkippedKeptAndLookedAtOnceWhileTheNextIsScanned) {
  test_support::HangingMount asleep(dir_.path() / "asleep");
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  const std::string asleep_path = asleep.folder().string();
  auto looks = std::make_shared<std::atomic<int>>(0);
  FolderProbes probes([looks, asleep_path](const std::string& path) {
    if (path == asleep_path) ++*looks;
    return test_support::looked_at_state(path);
  });
  services_->probes = &probes;
  const auto asleep_id = add_folder_row(asleep_path);
  const auto kept = add_photo(asleep_id, asleep_path + "/kept.jpg", 0);
  folder("awake", 3);
  const std::vector<ScanError> said{
      {asleep_id, "Moxel can't reach " + asleep_path + ": its drive or share does not answer."}};

  for (int run = 1; run <= 2; ++run) {
    // The scan ends while the look at the asleep folder still hangs (the count of running looks below).
    ASSERT_TRUE(start_scan(*services_, state_, std::nullopt, false).ok());
    wait_for_scan_end(*state_);
    EXPECT_EQ(events_->done.back(), (ScanDone{1, 3})) << run;
    EXPECT_EQ(jobs_under("awake"), 3u * run);
    EXPECT_EQ(value("SELECT missing FROM photos WHERE id = " + std::to_string(kept)), 0) << run;
    // The second run waits on the look still hanging from the first: no second thread, and the
    // folder is said once.
    EXPECT_EQ(looks->load(), 1) << run;
    EXPECT_EQ(probes.running(), 1u) << run;
    EXPECT_EQ(events_->errors, said) << run;
  }

  // Ended, the mount fails every look at once and the hung look ends; the folder answers again
  // (an empty folder now) and is scanned like any other.
  asleep.end();
  for (int i = 0; i < 500 && probes.running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(probes.running(), 0u);
  ASSERT_TRUE(start_scan(*services_, state_, std::nullopt, false).ok());
  wait_for_scan_end(*state_);
  EXPECT_EQ(events_->done.back(), (ScanDone{2, 3}));
  EXPECT_EQ(value("SELECT missing FROM photos WHERE id = " + std::to_string(kept)), 1);
}

}  // namespace
}  // namespace moxel::index
