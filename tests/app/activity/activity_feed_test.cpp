/*
 * Checks how progress from scans, model downloads, analysis, cloud downloads and mail becomes
 * tasks in the activity tracker, and when the feed sends those tasks on as events. Some tests call
 * the functions that turn counts into updates; the others build a feed on a shared tracker and a
 * recording sink and call cycle by hand, so no test waits for real time. Sources are set up before
 * the feed is built, and a later change to what they read shows at the next cycle. The low-disk
 * notice, the event names and the base64 encoder are checked on their own.
 */
#include "app/activity/activity_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/scan/scan_services.hpp"
#include "app/activity/activity_json.hpp"
#include "core/json_writer.hpp"
#include "core/working_registry.hpp"

namespace moxel::app {
namespace {

using core::TaskKind;
using core::TaskState;

// Time stands still unless a test writes to it, so nothing in the tracker ages between two cycles.
class ManualClock final : public core::Clock {
 public:
  std::int64_t now_ms() const override { return now; }
  std::int64_t now = 1'700'000'000'000;
};

class FeedEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& json) override {
    std::lock_guard lock(events_mutex);
    events.emplace_back(std::string(name), json);
  }
  // Copies the names under the lock, so the caller can compare them without holding it.
  std::vector<std::string> names() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (auto& [name, json] : events) out.push_back(name);
    return out;
  }
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

ModelStatusView ready(std::int64_t done, std::int64_t total, bool paused = false) {
  ModelStatusView status;
  status.models = "ready";
  status.done = done;
  status.total = total;
  status.paused = paused;
  return status;
}

class ActivityFeedTest : public ::testing::Test {
 protected:
  ActivityFeedTest()
      : clock_(std::make_shared<ManualClock>()),
        tracker_(std::make_shared<core::ActivityTracker>(clock_, 0)),
        sink_(std::make_shared<FeedEvents>()) {}

  // Finds the unfinished task of a kind, or null if there is none. The pointer leads into
  // snapshot_, which the next call replaces, so read what you need from it before asking for
  // another task.
  const core::ActivityTask* task(TaskKind kind) {
    snapshot_ = tracker_->snapshot_activities();
    for (const auto& task : snapshot_.tasks)
      if (task.kind == kind && !task.finished_ms) return &task;
    return nullptr;
  }

  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<core::ActivityTracker> tracker_;
  std::shared_ptr<FeedEvents> sink_;
  core::ActivitySnapshot snapshot_;
};

TEST_F(ActivityFeedTest, ModelStatusWords) {
  // A model download is measured in bytes: 10 of 100 go into the byte fields, and the item total
  // stays unset.
  auto downloading = report_model_status(TaskKind::Models, "downloading", 10, 100, std::nullopt);
  EXPECT_EQ(downloading.state, TaskState::Running);
  EXPECT_EQ(downloading.bytes_total, 100u);
  EXPECT_EQ(downloading.bytes_done, 10u);
  EXPECT_EQ(downloading.total, std::nullopt);

  auto failed = report_model_status(TaskKind::FaceModels, "error", 0, 0, std::nullopt);
  EXPECT_EQ(failed.state, TaskState::Error);
  EXPECT_EQ(failed.note, std::nullopt);
  EXPECT_EQ(failed.kind, TaskKind::FaceModels);
  // An error carries its text as the note; without a text the note is unset rather than empty.
  EXPECT_EQ(report_model_status(TaskKind::Models, "error", 0, 0, "no network").note, "no network");

  auto done = report_model_status(TaskKind::Models, "ready", 0, 0, std::nullopt);
  EXPECT_EQ(done.state, TaskState::Done);
  // A finished model reports no byte total at all, not a total of 0.
  EXPECT_EQ(done.bytes_total, std::nullopt);
}

TEST_F(ActivityFeedTest, AnalysisProgressMergesBothServices) {
  // With only the search status given, the work appears as auto tags alone.
  report_analysis_progress(*tracker_, ready(10, 100), std::nullopt);
  const auto* tags = task(TaskKind::AutoTags);
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(tags->done, 10u);
  EXPECT_EQ(tags->total, 100u);

  // The merged task shows 4 of 100, the smaller done count with the larger total, not the sum of
  // 14 of 180. It takes the place of the task for auto tags, which is no longer active.
  report_analysis_progress(*tracker_, ready(10, 100), ready(4, 80));
  const auto* both = task(TaskKind::Analysing);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->done, 4u);
  EXPECT_EQ(both->total, 100u);
  EXPECT_EQ(both->note, "Auto tags and faces");
  EXPECT_EQ(task(TaskKind::AutoTags), nullptr);

  // A search model that is still loading doesn't count as analysing, so its 50 items are left out
  // and the faces stand alone. Their done count of -3 becomes 0.
  ModelStatusView loading = ready(0, 50);
  loading.models = "loading";
  report_analysis_progress(*tracker_, loading, ready(-3, 80, true));
  const auto* faces = task(TaskKind::Faces);
  ASSERT_NE(faces, nullptr);
  EXPECT_EQ(faces->done, 0u);
  EXPECT_EQ(faces->state, TaskState::Paused);
  EXPECT_EQ(task(TaskKind::Analysing), nullptr);
}

TEST_F(ActivityFeedTest, ScanProgressSteps) {
  // With nothing to read yet the scan is still looking for files, so there is one event. It has no
  // note, because no folder is named.
  auto looking = scan_activity_events({5, 0, 0, ""}, 0);
  ASSERT_EQ(looking.size(), 1u);
  EXPECT_EQ(looking[0].kind, TaskKind::Scan);
  EXPECT_EQ(looking[0].note, std::nullopt);
  EXPECT_EQ(looking[0].done, 5u);
  EXPECT_EQ(scan_activity_events({5, 0, 0, "/photos"}, 0)[0].note, "Looking in /photos");

  // Once there are 10 files to read, the looking is over: the scan is done with its 40 files as
  // the total, and a second event carries the reading, with the 777 bytes passed in.
  auto reading = scan_activity_events({40, 3, 10, "/photos"}, 777);
  ASSERT_EQ(reading.size(), 2u);
  EXPECT_EQ(reading[0].state, TaskState::Done);
  EXPECT_EQ(reading[0].total, 40u);
  EXPECT_EQ(reading[1].kind, TaskKind::Read);
  EXPECT_EQ(reading[1].state, TaskState::Running);
  EXPECT_EQ(reading[1].bytes_done, 777u);
  // When all 10 are read, the reading is done as well.
  EXPECT_EQ(scan_activity_events({40, 10, 10, ""}, 0)[1].state, TaskState::Done);
}

TEST_F(ActivityFeedTest, CountedUpdatesClamp) {
  // A done count above the total is cut to it, so 12 of 10 becomes 10 of 10 and is done.
  auto over = counted_activity_update(TaskKind::Duplicates, 12, 10, false);
  EXPECT_EQ(over.done, 10u);
  EXPECT_EQ(over.state, TaskState::Done);
  // Counts below zero become 0, and 0 of 0 counts as done, so a job without work doesn't stay
  // running.
  auto negative = counted_activity_update(TaskKind::Duplicates, -1, -5, false);
  EXPECT_EQ(negative.total, 0u);
  EXPECT_EQ(negative.done, 0u);
  EXPECT_EQ(negative.state, TaskState::Done);
  EXPECT_EQ(counted_activity_update(TaskKind::Duplicates, 3, 10, true).state, TaskState::Paused);
}

TEST_F(ActivityFeedTest, IdleFeedSendsNothingAndARunningTaskSendsEverySecond) {
  ActivityFeed feed(sink_, tracker_, {});
  // Two cycles with no task send nothing, not even an empty list at the first one.
  feed.cycle();
  feed.cycle();
  EXPECT_TRUE(sink_->events.empty());

  core::ActivityUpdate running;
  running.kind = TaskKind::Export;
  running.total = 10;
  tracker_->activity_start(running);
  // Nothing changes between these two cycles, yet each sends an event, because a running task is
  // sent every time.
  feed.cycle();
  feed.cycle();
  EXPECT_EQ(sink_->names(), (std::vector<std::string>{"activity", "activity"}));
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the payload and leaves the rest open.
  EXPECT_EQ(sink_->events[0].second.rfind("{\"tasks\":[{\"kind\":\"export\",\"state\":\"running\"", 0), 0u);
}

TEST_F(ActivityFeedTest, ChangedListIsSentOnceWhenNothingRuns) {
  // This is the text for two empty lists, the active tasks and the finished ones. activity_changed
  // writes the new text into it, so the same variable has to be passed each time.
  std::string last = "[[],[]]";
  core::ActivitySnapshot snapshot;
  core::ActivityTask waiting_task;
  waiting_task.kind = TaskKind::Scan;
  waiting_task.state = TaskState::Error;
  snapshot.tasks.push_back(waiting_task);
  EXPECT_TRUE(activity_changed(last, snapshot));
  EXPECT_FALSE(activity_changed(last, snapshot));
  EXPECT_EQ(last, activity_lists_json(snapshot));
  // A waiting task counts as still under way, so it is reported every time, even though the second
  // call sees the same lists. The task in error above was reported once.
  snapshot.tasks[0].state = TaskState::Waiting;
  EXPECT_TRUE(activity_changed(last, snapshot));
  EXPECT_TRUE(activity_changed(last, snapshot));
}

TEST_F(ActivityFeedTest, LowDiskNoticeComesWithAFetchAndClearsAtSixGiB) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  LowDiskNotice notice;
  // The first argument counts the fetches so far, and the notice can be raised only when that
  // count has grown since the last check. 7 and 5.5 GiB give nothing here, and neither does 4 GiB.
  EXPECT_FALSE(notice.check(0, 7 * kGiB));
  EXPECT_FALSE(notice.check(0, 5 * kGiB + kGiB / 2));
  EXPECT_FALSE(notice.check(0, 4 * kGiB));      // no new fetch, no check
  EXPECT_FALSE(notice.check(1, std::nullopt));  // unknown space
  // A new fetch with 4.5 GiB free raises the notice, and the text gives the space with one
  // decimal.
  auto raised = notice.check(2, 4 * kGiB + kGiB / 2);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->name(), "notice");
  EXPECT_EQ(raised->json_payload(),
            "{\"key\":\"low-disk\",\"kind\":\"problem\",\"text\":\"Your disk has only 4.5 GB free, so pictures can't "
            "be downloaded from iCloud. Free up some space.\"}");
  // The notice is already showing, so a further fetch with even less space doesn't raise it again.
  EXPECT_FALSE(notice.check(3, 4 * kGiB));
  // One byte below 6 GiB still keeps the notice up. Reaching 6 GiB clears it, and that needs no
  // new fetch: the count stays at 3.
  EXPECT_FALSE(notice.check(3, 6 * kGiB - 1));
  auto cleared = notice.check(3, 6 * kGiB);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->name(), "notice-clear");
  EXPECT_EQ(cleared->json_payload(), "{\"key\":\"low-disk\"}");
  EXPECT_FALSE(notice.shown());
}

TEST_F(ActivityFeedTest, CloudWaitsShowUpToEightItemsAndWaitAfterFiveSeconds) {
  core::CloudWaitSnapshot waits;
  waits.started = 20;
  waits.finished = 2;
  // The comparison gives 0 or 1, so only the fourth item has waited 5001 ms and the others 0.
  for (int i = 0; i < 10; ++i)
    waits.items.push_back({"f" + std::to_string(i), "onedrive", 100, 5001 * static_cast<std::uint64_t>(i == 3)});
  waits.waiting = waits.items.size();
  waits.longest_current_ms = 5001;
  ActivitySources sources;
  sources.cloud_waits = [&] { return waits; };
  ActivityFeed feed(sink_, tracker_, sources);
  feed.cycle();
  const auto* wait = task(TaskKind::CloudWait);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->state, TaskState::Waiting);
  // Ten items are cut to the first eight in their order, and 5001 ms is shown as 5 whole seconds.
  ASSERT_EQ(wait->items.size(), 8u);
  EXPECT_EQ(wait->items[3].secs, 5u);
  EXPECT_EQ(wait->items[0].source, "onedrive");
}

TEST_F(ActivityFeedTest, TheCloudWaitTaskWaitsOnlyAfterFiveSecondsAndEndsWithItsLastDownload) {
  core::CloudWaitSnapshot waits;
  ActivitySources sources;
  // Captured by reference, so the changes made to the counts below reach the feed at its next
  // cycle.
  sources.cloud_waits = [&] { return waits; };
  ActivityFeed feed(sink_, tracker_, sources);
  // Nothing begun: no task at all.
  feed.cycle();
  EXPECT_EQ(task(TaskKind::CloudWait), nullptr);

  waits.started = 2;
  waits.finished = 1;
  waits.bytes_started = 900;
  waits.bytes_finished = 400;
  waits.waiting = 1;
  // Exactly 5000 ms is still running; one millisecond more, further down, turns the task to
  // waiting. The counts of downloads begun and ended become total and done, for items and for
  // bytes alike.
  waits.longest_current_ms = 5000;
  feed.cycle();
  const auto* wait = task(TaskKind::CloudWait);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->state, TaskState::Running);
  EXPECT_EQ(wait->total, 2u);
  EXPECT_EQ(wait->done, 1u);
  EXPECT_EQ(wait->bytes_total, 900u);
  EXPECT_EQ(wait->bytes_done, 400u);

  waits.longest_current_ms = 5001;
  feed.cycle();
  EXPECT_EQ(task(TaskKind::CloudWait)->state, TaskState::Waiting);

  waits.finished = 2;
  waits.waiting = 0;
  waits.longest_current_ms = 0;
  feed.cycle();
  // The ended task may still be among the active ones, marked done, or have moved to the finished
  // list; the test accepts either.
  snapshot_ = tracker_->snapshot_activities();
  const auto is_wait = [](const core::ActivityTask& t) { return t.kind == TaskKind::CloudWait; };
  const bool done =
      std::any_of(snapshot_.tasks.begin(), snapshot_.tasks.end(),
                  [&](const core::ActivityTask& t) { return is_wait(t) && t.state == TaskState::Done; }) ||
      std::any_of(snapshot_.finished.begin(), snapshot_.finished.end(), is_wait);
  EXPECT_TRUE(done);
}

// The end of a scan ends the cloud-wait job, but the downloads are not the scan's own: while one is
// under way (the analysis reading a placeholder) the job goes on with its file listed, and the feed
// ends it with that download. A scan that ends just after the last download, before the feed has
// looked again, ends the job with the final counts, not with the ones of the feed's last look.
TEST_F(ActivityFeedTest, AScanEndsTheCloudWaitJobOnlyWithItsLastDownload) {
  ActivitySources sources;
  // Reads the shared registry of cloud downloads instead of counts made up in the test. Its counts
  // may carry over from the first pass to the second, so the checks compare done with total and
  // don't expect fixed numbers.
  sources.cloud_waits = [] { return core::cloud_wait_snapshot(core::cloud_waits()); };
  ActivityFeed feed(sink_, tracker_, sources);
  const auto scan = make_scan_events(sink_, tracker_, nullptr, nullptr);
  // Claims that every file is online only, so the read counts as a download although the path need
  // not exist.
  const auto online_only = [](const std::filesystem::path&) { return true; };
  // Returns a copy, so it stays valid after later snapshots. Unlike task(), it doesn't pass over
  // finished tasks, because this test has to see the one that is done.
  const auto cloud_wait = [this]() -> std::optional<core::ActivityTask> {
    snapshot_ = tracker_->snapshot_activities();
    for (const auto& task : snapshot_.tasks)
      if (task.kind == TaskKind::CloudWait) return task;
    return std::nullopt;
  };

  for (const bool feed_looks_after_the_download : {true, false}) {
    SCOPED_TRACE(feed_looks_after_the_download ? "the feed looks before the scan ends" : "the scan ends first");
    auto read = core::begin_cloud_read_with(core::cloud_waits(), "/home/ann/OneDrive/placeholder.jpg", online_only);
    feed.cycle();
    // The scan ends here while one download is still open, so the job must stay one short of its
    // total with the file listed.
    scan->finish_scan_activities();
    auto wait = cloud_wait();
    ASSERT_TRUE(wait.has_value());
    EXPECT_NE(wait->state, TaskState::Done) << "ended while its download goes on";
    ASSERT_EQ(wait->items.size(), 1u);
    EXPECT_EQ(wait->items[0].name, "placeholder.jpg");
    ASSERT_TRUE(wait->total.has_value());
    EXPECT_EQ(wait->done + 1, *wait->total);

    core::finish_cloud_read(read);
    // In the second pass the feed doesn't look between the end of the download and the end of the
    // scan, so its last counts are one behind and the scan's end has to take fresh ones. The cycle
    // after it runs in both passes and must leave the job done.
    if (feed_looks_after_the_download) feed.cycle();
    scan->finish_scan_activities();
    feed.cycle();
    wait = cloud_wait();
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(wait->state, TaskState::Done);
    EXPECT_EQ(wait->done, *wait->total) << "every download begun has ended";
    EXPECT_TRUE(wait->items.empty());
  }
}

TEST_F(ActivityFeedTest, StatusSlotsFeedTheAnalysisTask) {
  ActivitySources sources;
  sources.search_status = std::make_shared<StatusSlot>();
  sources.face_status = std::make_shared<StatusSlot>();
  sources.search_status->store(ready(1, 3));
  ActivityFeed feed(sink_, tracker_, sources);
  feed.cycle();
  ASSERT_NE(task(TaskKind::AutoTags), nullptr);
  // The face slot was empty in the first cycle, so only auto tags showed. The slots are shared
  // pointers, so a status stored after the feed was built still reaches it, and the next cycle
  // merges the two.
  sources.face_status->store(ready(0, 5));
  feed.cycle();
  EXPECT_NE(task(TaskKind::Analysing), nullptr);
}

TEST_F(ActivityFeedTest, MailProgressFeedsTheEmailTask) {
  // One call both sends the event and updates the task, so no feed is needed here.
  emit_mail_progress(*sink_, *tracker_, {1, 4});
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0], (std::pair<std::string, std::string>{"mail-progress", "{\"done\":1,\"total\":4}"}));
  const auto* mail = task(TaskKind::Email);
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->done, 1u);
}

TEST(EventsTest, CatalogueAndBase64) {
  EXPECT_TRUE(is_back_end_event("undo-event"));
  EXPECT_TRUE(is_back_end_event("show-frame"));
  // Event names are compared with their case.
  EXPECT_FALSE(is_back_end_event("Undo-Event"));
  struct Case {
    const char* bytes;
    // The texts leave 1, 2 and 0 bytes after the last full group of three, for two, one and no
    // padding signs. The last has bytes above 0x7F, which must be read as unsigned, and it
    // produces the "/" of the standard alphabet.
    const char* base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const auto& test : cases) {
    // The length is taken up to the first zero byte, so a case can't contain one.
    const std::string_view bytes = test.bytes;
    EXPECT_EQ(core::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), test.base64)
        << test.bytes;
  }
}

}  // namespace
}  // namespace moxel::app
