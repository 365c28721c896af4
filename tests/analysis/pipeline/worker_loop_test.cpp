#include "analysis/pipeline/worker_loop.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "core/disk_full.hpp"

#include "image/thumbs.hpp"
#include "pipeline_fixture.hpp"

namespace moxel::analysis {
namespace {

using namespace std::chrono_literals;
using testing::PipelineTest;
using testing::write_jpeg;

class WorkerLoopTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    pipeline_ = make_pipeline();
    pipeline_->add_status_listener([this] { ++published_; });
  }
  PassResult pass() { return run_pipeline_pass(*pipeline_, memory_); }
  std::int64_t stored_rows() { return value("SELECT count(*) FROM photos"); }
  std::int64_t keyed_rows() { return value("SELECT count(*) FROM photos WHERE hash IS NOT NULL"); }

  std::shared_ptr<AnalysisPipeline> pipeline_;
  PassMemory memory_;
  std::atomic<int> published_{0};
};

TEST_F(WorkerLoopTest, APausedPipelineLeavesItsQueueAndPublishesOncePerSpell) {
  write_jpeg(pictures() / "a.jpg", 64, 48);
  pipeline_->enqueue_analysis_jobs({job("a.jpg")});
  pipeline_->set_pipeline_paused(true);
  const int before = published_;
  EXPECT_EQ(pass().kind, PassKind::Yielded);
  EXPECT_EQ(pass().kind, PassKind::Yielded);
  EXPECT_EQ(published_, before + 1);
  EXPECT_EQ(pipeline_->queue_length(), 1u);
  EXPECT_EQ(stored_rows(), 0);

  pipeline_->set_pipeline_paused(false);
  const PassResult resumed = pass();
  EXPECT_EQ(resumed.kind, PassKind::Worked);
  EXPECT_EQ(resumed.taken, 1u);
  EXPECT_EQ(pipeline_->queue_length(), 0u);
  EXPECT_EQ(keyed_rows(), 1);
}

TEST_F(WorkerLoopTest, AScanHoldsBackOnlyTheCatchUpListing) {
  write_jpeg(pictures() / "a.jpg", 64, 48);
  scanning_ = true;
  EXPECT_EQ(pass().kind, PassKind::Yielded);

  pipeline_->enqueue_analysis_jobs({job("a.jpg")});
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(keyed_rows(), 1);
  EXPECT_EQ(pass().kind, PassKind::Yielded);

  scanning_ = false;
  const PassResult idle = pass();
  EXPECT_EQ(idle.kind, PassKind::Idle);
  EXPECT_EQ(idle.wait, 5000ms);
}

TEST_F(WorkerLoopTest, TheListingCatchesUpOnPhotosWithoutKeys) {
  write_jpeg(pictures() / "a.jpg", 64, 48);
  write_jpeg(pictures() / "b.jpg", 48, 64, 9);
  for (const char* name : {"a.jpg", "b.jpg"}) {
    const AnalysisJob known = job(name);
    index::ConnectionGuard guard(*library_);
    ASSERT_TRUE(guard
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime) VALUES (?1, ?2, ?3, ?4)",
                              {folder_id_, known.path, static_cast<std::int64_t>(known.size), known.mtime})
                    .ok());
  }
  const PassResult caught_up = pass();
  EXPECT_EQ(caught_up.kind, PassKind::Worked);
  EXPECT_EQ(caught_up.taken, 2u);
  EXPECT_EQ(keyed_rows(), 2);
  EXPECT_EQ(pass().kind, PassKind::Idle);
}

// A video gets its row first; once a model is lent, the listing offers it and its frames give
// its vector.
TEST_F(WorkerLoopTest, AVideoIsListedAndAnalysedFromItsFrames) {
  testing::write_clip(pictures() / "clip.mp4");
  AnalysisJob queued = job("clip.mp4");
  queued.kind = core::MediaKind::Video;
  pipeline_->enqueue_analysis_jobs({queued});
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(value("SELECT kind FROM photos"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM embeddings"), 0);

  pipeline_->set_search_model(std::make_shared<testing::FakeSearchModel>());
  const PassResult listed = pass();
  EXPECT_EQ(listed.kind, PassKind::Worked);
  EXPECT_EQ(listed.taken, 1u);
  EXPECT_EQ(value("SELECT count(*) FROM embeddings WHERE model_version = 'clip-test'"), 1);
  EXPECT_EQ(pass().kind, PassKind::Idle);
}

// A file that could not be read is neither marked nor offered again at once; after the retry
// delay it is read again, and then analysed like any other.
TEST_F(WorkerLoopTest, AnUnreadFileIsTriedAgainAfterTheRetryDelay) {
  std::filesystem::create_directory(pictures() / "a.jpg");
  pipeline_->enqueue_analysis_jobs({job("a.jpg")});
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(stored_rows(), 1);
  EXPECT_EQ(keyed_rows(), 0);
  EXPECT_FALSE(text("SELECT quick_key FROM photos"));
  EXPECT_EQ(pass().kind, PassKind::Idle);

  std::filesystem::remove(pictures() / "a.jpg");
  write_jpeg(pictures() / "a.jpg", 64, 48);
  clock_.advance(61s);
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(keyed_rows(), 1);
  EXPECT_EQ(value("SELECT width FROM photos"), 64);
}

// A file deleted while it waits for its retry is not stored again: the row a scan has marked
// missing meanwhile stays missing, and a file deleted before its first read gets no row at all.
TEST_F(WorkerLoopTest, AFileDeletedBeforeItsReadOrItsRetryIsNotStoredAgain) {
  std::filesystem::create_directory(pictures() / "a.jpg");
  pipeline_->enqueue_analysis_jobs({job("a.jpg")});
  EXPECT_EQ(pass().kind, PassKind::Worked);
  ASSERT_EQ(stored_rows(), 1);
  std::filesystem::remove(pictures() / "a.jpg");
  value("UPDATE photos SET missing = 1");  // as the next scan marks it
  clock_.advance(61s);
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(value("SELECT missing FROM photos"), 1);
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);

  write_jpeg(pictures() / "b.jpg", 64, 48);
  const AnalysisJob queued = job("b.jpg");
  std::filesystem::remove(pictures() / "b.jpg");
  pipeline_->enqueue_analysis_jobs({queued});
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(stored_rows(), 1);
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
  clock_.advance(61s);
  EXPECT_EQ(pass().kind, PassKind::Idle);
  EXPECT_EQ(stored_rows(), 1);
}

// The data folder's disk fills up (the database may grow no more) while photos wait: no photo is
// lost for it. What could not be stored goes back, and once there is room again every photo gets
// its row and the full-disk pause ends.
TEST_F(WorkerLoopTest, PhotosThatCouldNotBeStoredOnAFullDiskAreStoredOnceThereIsRoom) {
  core::DiskFullPause& disk = core::data_folder_disk();
  disk.set_waits(1ms, 1ms);
  std::vector<AnalysisJob> jobs;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "p" + std::to_string(100 + i) + ".jpg";
    write_jpeg(pictures() / name, 32, 24);
    jobs.push_back(job(name));
  }
  pipeline_->enqueue_analysis_jobs(jobs);
  const std::int64_t pages = value("PRAGMA page_count");
  value("PRAGMA max_page_count = " + std::to_string(pages));
  const std::uint64_t failures_before = disk.failures_noted();
  pass();
  // The database met the full disk (a thumbnail, written beside it, may still find room).
  EXPECT_GT(disk.failures_noted(), failures_before);
  EXPECT_LT(stored_rows(), static_cast<std::int64_t>(jobs.size()));
  // Every one not stored is back in the queue.
  EXPECT_EQ(static_cast<std::size_t>(stored_rows()) + pipeline_->queue_length(), jobs.size());

  value("PRAGMA max_page_count = 1073741823");  // room again
  for (int passes = 0; passes < 100 && (pipeline_->queue_length() > 0 || disk.full());) {
    if (disk.time_left() > 0ms) {
      std::this_thread::yield();
      continue;
    }
    pass();
    ++passes;
  }
  EXPECT_EQ(stored_rows(), static_cast<std::int64_t>(jobs.size()));
  EXPECT_EQ(pipeline_->queue_length(), 0u);
  EXPECT_FALSE(disk.full());
  disk.set_waits(2s, std::chrono::minutes(5));
}

// Pausing ends a batch fed from the queue; what it had not finished goes back to the front in
// the queue's order, ahead of jobs queued meanwhile, with every path still counted once.
TEST_F(WorkerLoopTest, PausingMidBatchPutsTheUnfinishedJobsBackInOrder) {
  std::vector<AnalysisJob> jobs;
  std::vector<std::string> order;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "photo-" + std::to_string(i) + ".jpg";
    write_jpeg(pictures() / name, 40 + static_cast<std::uint32_t>(i), 30, static_cast<std::uint8_t>(i));
    jobs.push_back(job(name, 1'700'000'000'000 - i));
    order.push_back(jobs.back().path);
  }
  write_jpeg(pictures() / "late.jpg", 20, 20);
  pipeline_->set_latest_listener([this](const LatestItem&) {
    if (!pipeline_->paused()) {
      pipeline_->set_pipeline_paused(true);
      pipeline_->enqueue_analysis_jobs({job("late.jpg")});
    }
  });
  pipeline_->enqueue_analysis_jobs(jobs);
  EXPECT_EQ(pass().kind, PassKind::Worked);

  ASSERT_GE(stored_rows(), 1);
  // Workers finish in any order; what is left keeps the queue's order.
  std::vector<std::string> expected;
  for (const auto& path : order)
    if (value("SELECT count(*) FROM photos WHERE path = '" + path + "'") == 0) expected.push_back(path);
  expected.push_back(job("late.jpg").path);
  std::vector<std::string> queued;
  for (const auto& waiting : pipeline_->queued_jobs()) queued.push_back(waiting.path);
  EXPECT_EQ(queued, expected);
  EXPECT_EQ(pipeline_->pending_photo_count(), expected.size());

  pipeline_->set_latest_listener([](const LatestItem&) {});
  pipeline_->set_pipeline_paused(false);
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(keyed_rows(), 9);
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
}

// Folder ids are reused. A job of a removed folder, held back by a pause, must not file its
// row under the folder that got the id next, nor under any folder that does not hold the file.
TEST_F(WorkerLoopTest, AJobOfARemovedFolderNeverWritesUnderTheFolderThatReusedItsId) {
  for (int i = 0; i < 3; ++i) write_jpeg(pictures() / ("old-" + std::to_string(i) + ".jpg"), 30, 20);
  pipeline_->enqueue_analysis_jobs({job("old-0.jpg"), job("old-1.jpg"), job("old-2.jpg")});
  pipeline_->set_pipeline_paused(true);
  ASSERT_TRUE(index::remove_folder_db(*library_, folder_id_).ok());
  const auto other = dir_.path() / "other";
  std::filesystem::create_directories(other);
  write_jpeg(other / "one.jpg", 30, 20);
  const auto reused = test_support::add_library_folder(*library_, other.string());
  ASSERT_TRUE(reused.ok());
  ASSERT_EQ(*reused, folder_id_);  // the case the guard is for
  pipeline_->enqueue_analysis_jobs(
      {AnalysisJob{(other / "one.jpg").string(), *reused, std::filesystem::file_size(other / "one.jpg"),
                   1'700'000'000'000, false, core::MediaKind::Photo}});
  pipeline_->set_pipeline_paused(false);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pass().kind, PassKind::Worked);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE folder_id = " + std::to_string(*reused)), 1);
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE path LIKE '%old-%'"), 0);
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
}

// After a switch from a gentle preset to a faster one, a batch thread the system will not raise
// again ends its batch: its work goes back as for a pause, and the next batch's threads start at
// the normal priority, however low the pipeline thread itself runs.
TEST_F(WorkerLoopTest, ThreadsLeftBelowAFasterPresetAreRestartedWithTheirWorkPutBack) {
  std::vector<AnalysisJob> jobs;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p-" + std::to_string(i) + ".jpg";
    write_jpeg(pictures() / name, 40 + static_cast<std::uint32_t>(i), 30, static_cast<std::uint8_t>(i));
    jobs.push_back(job(name, 1'700'000'000'000 + i));
  }
  const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  PipelineConfig cfg = config();
  cfg.use_preset = true;
  std::atomic<int> refusals{1};
  std::mutex starts_mutex;
  std::vector<int> start_nices;
  cfg.take_preset_priority = [&] {
    thread_local bool seen = false;
    if (!seen) {
      seen = true;
      std::lock_guard lock(starts_mutex);
      start_nices.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    }
    return refusals.fetch_sub(1) <= 0;  // the first ask finds a raise refused
  };
  auto pipeline = std::make_shared<AnalysisPipeline>(cfg);
  pipeline->enqueue_analysis_jobs(jobs);
  PassMemory memory;
  PassResult first, second;
  std::thread coordinator([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);  // the pipeline thread runs low
    first = run_pipeline_pass(*pipeline, memory);
    second = run_pipeline_pass(*pipeline, memory);
  });
  coordinator.join();
  EXPECT_EQ(first.kind, PassKind::Worked);
  EXPECT_EQ(second.kind, PassKind::Worked);
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE hash IS NOT NULL"), 6);
  EXPECT_EQ(pipeline->queue_length(), 0u);
  EXPECT_EQ(pipeline->pending_photo_count(), 0u);
  ASSERT_FALSE(start_nices.empty());
  for (int nice : start_nices) EXPECT_EQ(nice, normal);
}

TEST_F(WorkerLoopTest, TheThreadFillsTheLibraryAndStops) {
  std::vector<AnalysisJob> jobs;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "photo-" + std::to_string(i) + ".jpg";
    write_jpeg(pictures() / name, 80 + static_cast<std::uint32_t>(i), 60, static_cast<std::uint8_t>(i));
    jobs.push_back(job(name, 1'700'000'000'000 + i));
  }
  auto handle = start_analysis_pipeline(config());
  std::mutex done_mutex;
  std::condition_variable done_signal;
  std::vector<std::int64_t> announced;
  handle->pipeline()->set_latest_listener([&](const LatestItem& item) {
    std::lock_guard lock(done_mutex);
    announced.push_back(item.id);
  });
  handle->pipeline()->add_status_listener([&] { done_signal.notify_all(); });
  handle->pipeline()->enqueue_analysis_jobs(jobs);
  {
    std::unique_lock lock(done_mutex);
    // The bound only keeps a broken pipeline from hanging the test run.
    done_signal.wait_for(lock, 60s, [&] { return keyed_rows() == 12; });
  }
  handle->stop_analysis_pipeline();
  EXPECT_EQ(keyed_rows(), 12);
  EXPECT_EQ(handle->pipeline()->pending_photo_count(), 0u);
  EXPECT_FALSE(announced.empty());
  std::size_t thumbnails = 0;
  for (const auto& entry : std::filesystem::directory_iterator(thumbs() / "grid"))
    thumbnails += entry.is_regular_file();
  EXPECT_EQ(thumbnails, 12u);
}

}  // namespace
}  // namespace moxel::analysis
