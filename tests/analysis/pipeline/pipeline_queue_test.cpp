/*
 * Drives the pipeline's queue by hand, with the test in the worker's place: jobs are enqueued,
 * taken with take_front_jobs or through a BatchContext, then released, dropped, cancelled or put
 * back. A path stays pending from the enqueue until its release, not just until it is taken, and
 * the tests compare that count with the visible queue at each stage. Further tests cover the
 * worker and slow-read limits, the timing of announcements on the manual clock, the model slots
 * and their errors, and stopping.
 */
#include <gtest/gtest.h>

#include <functional>

#include "analysis/pipeline/batch.hpp"
#include "pipeline_fixture.hpp"

namespace moxel::analysis {
namespace {

using testing::PipelineTest;

// The paths need not exist on disk, as these tests look at the bookkeeping and not at the
// pictures. Jobs start as not known, with size 10.
AnalysisJob job_at(const std::string& path, std::int64_t mtime, std::int64_t folder = 1, bool video = false) {
  return AnalysisJob{path, folder, 10, mtime, false, video ? core::MediaKind::Video : core::MediaKind::Photo};
}

std::vector<std::string> paths_of(const std::vector<AnalysisJob>& jobs) {
  std::vector<std::string> paths;
  paths.reserve(jobs.size());
  for (const auto& job : jobs) paths.push_back(job.path);
  return paths;
}

class QueueTest : public PipelineTest {
 protected:
  // The base set-up has to come first, because make_pipeline needs the opened library.
  void SetUp() override {
    PipelineTest::SetUp();
    pipeline_ = make_pipeline();
    // The counter is compared right after the calls, so the listener is expected to have run by
    // the time an enqueue returns.
    pipeline_->add_status_listener([this] { ++published_; });
  }
  // Looks at the waiting jobs without taking them; a job already taken is not in this list.
  std::vector<std::string> queue() { return paths_of(pipeline_->queued_jobs()); }

  std::shared_ptr<AnalysisPipeline> pipeline_;
  int published_ = 0;
};

TEST_F(QueueTest, EachBatchRunsNewestFirstBehindTheOnesBefore) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 5), job_at("b", 9), job_at("c", 5)});
  pipeline_->enqueue_analysis_jobs({job_at("d", 100)});
  // b has the newest time of its batch; a and c tie at 5 and keep the order they were given in. d
  // is newer than all of them but came in a later batch, so it stays last.
  EXPECT_EQ(queue(), (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST_F(QueueTest, PuttingFirstKeepsTheBatchOrderAndSkipsQueuedPaths) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 2), job_at("b", 1)});
  pipeline_->enqueue_analysis_jobs_first({job_at("x", 1), job_at("y", 2)});
  // x stays before y although y is newer: jobs put first keep the caller's order and are not
  // sorted.
  EXPECT_EQ(queue(), (std::vector<std::string>{"x", "y", "a", "b"}));
  pipeline_->enqueue_analysis_jobs_first({job_at("a", 1), job_at("z", 1)});
  // a was already queued, so it neither moves to the front nor appears twice; z alone is added.
  EXPECT_EQ(queue(), (std::vector<std::string>{"z", "x", "y", "a", "b"}));
}

TEST_F(QueueTest, APathQueuedOrTakenCountsOnceUntilItsRowIsStored) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 1), job_at("v", 1, 1, true)});
  pipeline_->enqueue_analysis_jobs({job_at("a", 1)});
  // The pair counts photos, then videos. Queueing a again has not raised the first number.
  EXPECT_EQ(pipeline_->pending_jobs_for_folders({1}), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));

  auto taken = pipeline_->take_front_jobs(64);
  ASSERT_EQ(taken.size(), 2u);
  // The path is taken but not released, so the same look at it is still a duplicate and must not
  // start a second job.
  pipeline_->enqueue_analysis_jobs({job_at("a", 1)});
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(pipeline_->pending_photo_count(), 1u);

  pipeline_->release_job("a", 1, false);
  // Releasing a path that is no longer pending changes nothing; the count must not fall below
  // zero.
  pipeline_->release_job("a", 1, false);
  // Folder 7 has no jobs and adds nothing, which leaves the video of folder 1.
  EXPECT_EQ(pipeline_->pending_jobs_for_folders({1, 7}), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
}

// A file that changed again after its job was taken (a scan saw it shrink while its first job was
// read) is stored once more from the newer look when the first one is done, instead of keeping
// the width and height of what it was.
TEST_F(QueueTest, AJobWithNewerFactsOfATakenPathFollowsItOnceItsRowIsStored) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 1)});
  ASSERT_EQ(pipeline_->take_front_jobs(64).size(), 1u);
  AnalysisJob shrunk = job_at("a", 2);
  shrunk.size = 100;
  pipeline_->enqueue_analysis_jobs({shrunk, job_at("b", 1)});
  pipeline_->enqueue_analysis_jobs({job_at("b", 1)});  // the same look again adds nothing
  // The newer look at a is held aside while the first job is out, so two jobs for one path never
  // run side by side. The path still counts once, which with b makes 2.
  EXPECT_EQ(queue(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(pipeline_->pending_photo_count(), 2u);

  pipeline_->release_job("a", 1, false);
  const auto waiting = pipeline_->queued_jobs();
  ASSERT_EQ(waiting.size(), 2u);
  // The first job's row is stored by now, so the follower comes back marked as known, and ahead of
  // b.
  shrunk.known = true;
  EXPECT_EQ(waiting[0], shrunk);
  EXPECT_EQ(pipeline_->pending_photo_count(), 2u);
  ASSERT_EQ(pipeline_->take_front_jobs(64).size(), 2u);
  // This release ends the second job of a. No further look was held, so nothing follows it this
  // time.
  pipeline_->release_job("a", 1, false);
  pipeline_->release_job("b", 1, false);
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
  EXPECT_TRUE(queue().empty());
}

// Browse lists a new file once its first row is stored: until then it counts as unlisted, however
// often it is queued, and a file that had a row never does.
TEST_F(QueueTest, NewFilesCountAsUnlistedUntilTheirFirstRowIsStoredOrTheirJobGoes) {
  AnalysisJob known = job_at("known", 1);
  known.known = true;
  pipeline_->enqueue_analysis_jobs({job_at("a", 1), job_at("v", 1, 1, true), job_at("b", 1, 2), known});
  pipeline_->enqueue_analysis_jobs({job_at("a", 2)});
  // a, v and b count; the known file does not, and the second look at a adds nothing.
  EXPECT_EQ(pipeline_->unlisted_count(), 3u);

  ASSERT_EQ(pipeline_->take_front_jobs(64).size(), 4u);
  pipeline_->release_job("a", 1, false);  // stored; its newer look follows, listed already
  pipeline_->release_job("known", 1, false);
  // v and b are left: releasing a took one off, releasing the known file none.
  EXPECT_EQ(pipeline_->unlisted_count(), 2u);
  pipeline_->release_job("a", 1, false);
  EXPECT_EQ(pipeline_->unlisted_count(), 2u);

  // b is taken at this point, yet dropping its folder takes it off the count, leaving v.
  pipeline_->drop_folder_jobs(2);
  EXPECT_EQ(pipeline_->unlisted_count(), 1u);
  pipeline_->enqueue_analysis_jobs({job_at("c", 1)});
  // Cancelling clears both c, which waits, and v, which was taken.
  pipeline_->cancel_analysis_jobs();
  EXPECT_EQ(pipeline_->unlisted_count(), 0u);
}

TEST_F(QueueTest, AnEmptyBatchStillPublishes) {
  pipeline_->enqueue_analysis_jobs({});
  pipeline_->enqueue_analysis_jobs_first({});
  // One notice for each call, though neither added a job.
  EXPECT_EQ(published_, 2);
  EXPECT_TRUE(queue().empty());
}

TEST_F(QueueTest, DroppingAFolderLeavesTheOthersInOrder) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 3, 1), job_at("b", 2, 2), job_at("c", 1, 1), job_at("d", 0, 2)});
  pipeline_->drop_folder_jobs(1);
  EXPECT_EQ(queue(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(pipeline_->pending_jobs_for_folders({1}), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(pipeline_->pending_jobs_for_folders({2}), (std::pair<std::uint64_t, std::uint64_t>{2, 0}));
  // Dropping the folder also forgot its pending paths; otherwise a would be refused here as a
  // duplicate. It joins at the end as a new batch.
  pipeline_->enqueue_analysis_jobs({job_at("a", 3, 1)});
  EXPECT_EQ(queue(), (std::vector<std::string>{"b", "d", "a"}));
}

// A first scan queues every new file of the library at once: a waiting job's path is held once,
// by the pending paths, however it came into the queue.
TEST_F(QueueTest, AWaitingJobHoldsNoCopyOfItsPath) {
  const std::string folder = "/photos/a folder with a name longer than a short string/";
  std::vector<AnalysisJob> jobs;
  jobs.reserve(1000);
  // The times rise with the numbers, so the queue runs from IMG_999 down to IMG_0.
  for (int i = 0; i < 1000; ++i) jobs.push_back(job_at(folder + "IMG_" + std::to_string(i) + ".JPG", i));
  pipeline_->enqueue_analysis_jobs(jobs);
  pipeline_->enqueue_analysis_jobs_first({job_at(folder + "saved.jpg", 1)});
  auto taken = pipeline_->take_front_jobs(3);
  ASSERT_EQ(paths_of(taken),
            (std::vector<std::string>{folder + "saved.jpg", folder + "IMG_999.JPG", folder + "IMG_998.JPG"}));
  AnalysisJob changed = taken[1];
  changed.size = 99;
  pipeline_->enqueue_analysis_jobs({changed});
  pipeline_->release_job(taken[1].path, 1, false);  // the newer look waits in front
  // Jobs put back go to the very front, so IMG_998 lands before the newer look at IMG_999 that the
  // release has just placed there.
  pipeline_->put_back_jobs({taken[2]});
  EXPECT_EQ(pipeline_->waiting_jobs_with_own_path(), 0u);
  const auto waiting = pipeline_->queued_jobs();
  // 1001 jobs were queued and 3 taken, leaving 998; the newer look and the job put back make 1000.
  ASSERT_EQ(waiting.size(), 1000u);
  EXPECT_EQ(waiting[0].path, folder + "IMG_998.JPG");
  // The release stored a row for the path, so the expected follower is a known one.
  changed.known = true;
  EXPECT_EQ(waiting[1], changed);
  EXPECT_EQ(waiting[2].path, folder + "IMG_997.JPG");
  EXPECT_EQ(waiting.back().path, folder + "IMG_0.JPG");
}

// A job whose path's entry goes while it waits keeps the text itself and runs as it would have.
TEST_F(QueueTest, AWaitingJobWhosePathEntryGoesKeepsItsPath) {
  const std::string path = "/photos/nested/inner folder/with a long name/IMG_0001.JPG";
  struct Case {
    const char* name;
    std::function<void(AnalysisPipeline&)> make;
    std::vector<AnalysisJob> waiting;
  };
  // One path seen through two library folders, as when one folder lies inside the other. The
  // differing time and size make the inner job a newer look rather than a duplicate.
  AnalysisJob outer = job_at(path, 1, 1), inner = job_at(path, 2, 2);
  inner.size = 20;
  AnalysisJob inner_known = inner;
  inner_known.known = true;
  const std::vector<Case> cases = {
      {"the outer folder is removed while the inner folder's newer look waits",
       [&](AnalysisPipeline& p) {
         p.enqueue_analysis_jobs({outer});
         (void)p.take_front_jobs(1);
         p.enqueue_analysis_jobs({inner});
         // Brings the inner job into the queue, still relying on the path entry that the outer
         // folder's job made. Dropping folder 1 then removes that entry, while the job itself
         // belongs to folder 2 and stays.
         p.release_job(path, 1, false);
         p.drop_folder_jobs(1);
       },
       {inner_known}},
      {"the row is stored while a second put-back job of the path waits",
       [&](AnalysisPipeline& p) {
         p.enqueue_analysis_jobs({outer});
         (void)p.take_front_jobs(1);
         // The same job is put back twice on purpose. One copy is taken and released, which ends
         // the path's entry while the other copy still waits.
         p.put_back_jobs({outer, outer});
         (void)p.take_front_jobs(1);
         p.release_job(path, 1, false);
       },
       {outer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pipeline for each case keeps the entries and jobs of one out of the next.
    auto pipeline = make_pipeline();
    c.make(*pipeline);
    EXPECT_EQ(pipeline->waiting_jobs_with_own_path(), c.waiting.size());
    EXPECT_EQ(pipeline->queued_jobs(), c.waiting);
    // The whole jobs are compared, so the path must come out complete although its entry is gone.
    EXPECT_EQ(pipeline->take_front_jobs(64), c.waiting);
    EXPECT_EQ(pipeline->queue_length(), 0u);
  }
}

// A batch fed from the queue hands back what it did not finish, but not what was withdrawn meanwhile.
TEST_F(QueueTest, PutBackReturnsOnlyJobsStillQueued) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 4, 1), job_at("b", 3, 2), job_at("c", 2, 1), job_at("d", 1, 2)});
  BatchContext batch;
  batch.pipeline = pipeline_.get();
  batch.from_queue = true;
  // The first call fetches all the waiting jobs into the batch's buffer, which is why four are
  // unfinished below after two items were handed out.
  auto first = batch.take_next_item();
  auto second = batch.take_next_item();
  ASSERT_TRUE(std::holds_alternative<WorkItem>(first));
  ASSERT_TRUE(std::holds_alternative<WorkItem>(second));
  // Arrives after the buffer was filled, so it belongs to the queue and not to the batch.
  pipeline_->enqueue_analysis_jobs({job_at("late", 9, 2)});

  EXPECT_EQ(paths_of(batch.buffer.unfinished_jobs()), (std::vector<std::string>{"a", "b", "c", "d"}));
  pipeline_->drop_folder_jobs(1);
  // a and c went with folder 1 while the batch held them, so b and d alone return, ahead of the
  // later arrival.
  pipeline_->put_back_jobs(batch.buffer.unfinished_jobs());
  EXPECT_EQ(queue(), (std::vector<std::string>{"b", "d", "late"}));

  pipeline_->cancel_analysis_jobs();
  // The buffer still lists the jobs, but after the cancel none of their paths is pending, so
  // nothing comes back.
  pipeline_->put_back_jobs(batch.buffer.unfinished_jobs());
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
}

TEST_F(QueueTest, APathCancelledAndQueuedAgainIsNotPutBackTwice) {
  pipeline_->enqueue_analysis_jobs({job_at("a", 1)});
  BatchContext batch;
  batch.pipeline = pipeline_.get();
  batch.from_queue = true;
  ASSERT_TRUE(std::holds_alternative<WorkItem>(batch.take_next_item()));
  pipeline_->cancel_analysis_jobs();
  pipeline_->enqueue_analysis_jobs({job_at("a", 1)});
  // The path is pending again, through the new job and not the batch's. Checking for the path
  // alone would queue it twice; a job already waiting has to be noticed as well.
  pipeline_->put_back_jobs(batch.buffer.unfinished_jobs());
  EXPECT_EQ(queue(), (std::vector<std::string>{"a"}));
}

TEST_F(QueueTest, ANewJobAsksForEveryAnalysisTheBatchCanDoAKnownOneOnlyForItsRow) {
  AnalysisJob fresh = job_at("a", 1);
  const WorkItem item = work_item_of_job(fresh, true, true, false);
  EXPECT_TRUE(item.meta_asked && item.dup_key_asked && item.embed_asked && item.faces_asked);
  EXPECT_FALSE(item.art_asked);
  fresh.known = true;
  const WorkItem known = work_item_of_job(fresh, true, true, true);
  EXPECT_TRUE(known.meta_asked);
  // All three flags are true in this call, and the known job still asks for nothing beyond its
  // row.
  EXPECT_FALSE(known.dup_key_asked || known.embed_asked || known.faces_asked || known.art_asked);
  const WorkItem video = work_item_of_job(job_at("v", 1, 1, true), false, false, false);
  // This video is new, so it is the kind of file, not a stored row, that rules out the duplicate
  // key.
  EXPECT_FALSE(video.dup_key_asked);
}

TEST(SlowReads, TheLimitFollowsTheWorkerCount) {
  // Pairs of worker count and limit, chosen around the steps: 2 workers allow one slow read and 3
  // allow two, 8 still two and 9 three.
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {2, 1},  {3, 2},  {8, 2},
                                                       {9, 3}, {11, 3}, {12, 4}, {30, 6}};
  for (auto [workers, limit] : cases) EXPECT_EQ(slow_read_limit(workers), limit) << workers;
  EXPECT_TRUE(is_slow_read("/a.jpg", 67'108'864));
  // The size bound is inclusive, so one byte less is not slow. A cloud path is slow even at 10
  // bytes.
  EXPECT_FALSE(is_slow_read("/a.jpg", 67'108'863));
  EXPECT_TRUE(is_slow_read("cloud://drive/1/a.jpg", 10));
}

TEST(DefaultWorkers, HalfTheProcessorsUpToFour) {
  // Half is rounded down and then held between 1 and 4: 7 gives 3, 64 would give 32 and is cut to
  // 4, and 0 or 1 is raised to 1.
  const std::pair<std::size_t, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {64, 4}};
  for (auto [processors, workers] : cases) EXPECT_EQ(default_pipeline_workers(processors), workers) << processors;
}

TEST_F(QueueTest, TheFirstItemIsAnnouncedAtOnceThenAtMostEvery100Ms) {
  std::vector<std::int64_t> announced;
  pipeline_->set_latest_listener([&](const LatestItem& item) { announced.push_back(item.id); });
  const auto item = [this](std::int64_t id) {
    return AnnouncedItem{id, folder_id_, (pictures() / "a.jpg").string(), 5, 6, false};
  };
  pipeline_->announce_latest(item(1));
  clock_.advance(std::chrono::milliseconds(50));
  pipeline_->announce_latest(item(2));
  clock_.advance(std::chrono::milliseconds(50));
  pipeline_->announce_latest(item(3));
  pipeline_->announce_latest_now(item(4));
  // Item 1 is told at 0 ms. Item 2, at 50 ms, is held and then replaced by item 3, which is due at
  // 100 ms. Item 4 goes out at the same moment because the immediate call does not wait for the
  // gap.
  EXPECT_EQ(announced, (std::vector<std::int64_t>{1, 3, 4}));
  // The last one held back is told when the batch ends, once.
  pipeline_->announce_latest(item(5));
  // No time has passed since item 4, so both are held back and 6 takes the place of 5; the second
  // flush then finds nothing left to tell.
  pipeline_->announce_latest(item(6));
  pipeline_->announce_held_latest();
  pipeline_->announce_held_latest();
  EXPECT_EQ(announced, (std::vector<std::int64_t>{1, 3, 4, 6}));
}

TEST_F(QueueTest, TheLatestItemNamesItsFileAndFolder) {
  std::optional<LatestItem> latest;
  pipeline_->set_latest_listener([&](const LatestItem& item) { latest = item; });
  pipeline_->announce_latest_now({7, folder_id_, (pictures() / "IMG 1.jpg").string(), 5, 6, false});
  // The folder number is not in the library, so the folder's name is expected to be empty, while
  // the file's name still comes from the path. The last flag makes it a video.
  pipeline_->announce_latest_now({8, 999, "/gone/b.jpg", 5, 6, true});
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, (LatestItem{8, 5, 6, "b.jpg", "", core::MediaKind::Video}));
}

TEST_F(QueueTest, ChangingAModelRaisesTheGenerationAndClearsItsCaches) {
  auto model = std::make_shared<testing::FakeSearchModel>();
  // Any cached value will do, since the test asks only whether it survives the change of model.
  pipeline_->cache_tag_prompts(std::make_shared<const TagPrompts>());
  const auto before = pipeline_->model_generation();
  pipeline_->set_search_model(model);
  EXPECT_EQ(pipeline_->model_generation(), before + 1);
  EXPECT_EQ(pipeline_->cached_tag_prompts(), nullptr);
  EXPECT_EQ(pipeline_->search_model(), model);
  pipeline_->clear_search_model();
  pipeline_->clear_face_models();
  // Each of the three changes adds one, even clearing the face models when none were set.
  EXPECT_EQ(pipeline_->model_generation(), before + 3);
  EXPECT_EQ(pipeline_->search_model(), nullptr);
}

// The Live Photo clips are looked for at most every 30 s: the first turn is taken at once, the next
// one only 30 s after it.
TEST_F(QueueTest, LivePhotoPairingTakesATurnEveryThirtySeconds) {
  struct Step {
    std::chrono::milliseconds after;
    bool turn;
  };
  // The turns fall at 0, 30,000 and 60,000 ms. The refused requests between them, such as the one
  // at 29,999 ms, must not restart the wait, or the request one millisecond later would be refused
  // too.
  const Step steps[] = {{std::chrono::milliseconds(0), true},       {std::chrono::milliseconds(0), false},
                        {std::chrono::milliseconds(29'999), false}, {std::chrono::milliseconds(1), true},
                        {std::chrono::milliseconds(10'000), false}, {std::chrono::milliseconds(20'000), true}};
  for (const Step& step : steps) {
    clock_.advance(step.after);
    EXPECT_EQ(pipeline_->take_live_pairing_turn(), step.turn) << step.after.count();
  }
}

// The model errors are kept apart: setting one leaves the other.
TEST_F(QueueTest, EachModelKeepsItsOwnErrorSentence) {
  pipeline_->set_search_error("search failing");
  EXPECT_EQ(pipeline_->search_error_text(), "search failing");
  EXPECT_EQ(pipeline_->face_error_text(), std::nullopt);
  pipeline_->set_face_error("faces failing");
  // An empty optional clears the search sentence, and the face sentence must survive that.
  pipeline_->set_search_error(std::nullopt);
  EXPECT_EQ(pipeline_->search_error_text(), std::nullopt);
  EXPECT_EQ(pipeline_->face_error_text(), "faces failing");
}

TEST_F(QueueTest, StoppingTwiceReturns) {
  // Starts a pipeline of its own from the fixture's settings, apart from pipeline_, which the
  // other tests work by hand.
  auto handle = start_analysis_pipeline(config());
  handle->stop_analysis_pipeline();
  // The second stop must return rather than wait for workers that have already ended, and the
  // handle still gives access to its pipeline afterwards.
  handle->stop_analysis_pipeline();
  EXPECT_TRUE(handle->pipeline()->stopping());
}

}  // namespace
}  // namespace moxel::analysis
