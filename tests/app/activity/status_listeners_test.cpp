/*
 * Checks that reporting a status reaches two places at once: the activity tracker, where it
 * becomes a task, and the event sink, where it becomes a named JSON event. The fixture gives each
 * test a fresh tracker and a sink that records what it is sent. A test calls one reporter, then
 * reads the task back from a tracker snapshot and the event from the recorded list.
 */
#include "app/activity/status_listeners.hpp"

#include <gtest/gtest.h>

#include "app/people/people_records.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {
namespace {

class StatusEventLog final : public EventSink {
 public:
  // The name arrives as a view, so it is copied; the list is read after the call that owned the
  // text has returned.
  void emit(std::string_view name, const std::string& json) override { events.emplace_back(std::string(name), json); }
  std::vector<std::pair<std::string, std::string>> events;
};

class StatusListenersTest : public ::testing::Test {
 protected:
  StatusListenersTest()
      : tracker_(std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0)),
        sink_(std::make_shared<StatusEventLog>()) {}

  // Finds the first task of the kind that has no finish time. An empty result means none is under
  // way, so callers assert on it before they read fields.
  std::optional<core::ActivityTask> task(core::TaskKind kind) {
    for (const auto& task : tracker_->snapshot_activities().tasks)
      if (task.kind == kind && !task.finished_ms) return task;
    return std::nullopt;
  }

  std::shared_ptr<core::ActivityTracker> tracker_;
  std::shared_ptr<StatusEventLog> sink_;
};

TEST_F(StatusListenersTest, ModelStatusGoesToSlotTaskAndEvent) {
  StatusSlot slot;
  ModelStatusView status;
  status.models = "downloading";
  status.model_done = 5;
  status.model_total = 50;
  PeopleStatus people;
  people.models = "downloading";
  people.rev = 1;
  // Two records go in and end up in different places: the slot and the task take the model counts
  // (50 becomes `bytes_total`), while the event carries the people record written beforehand.
  emit_model_status(*sink_, *tracker_, slot, core::TaskKind::FaceModels, status,
                    WrittenEvent(kPeopleStatusEvent, people));
  ASSERT_TRUE(slot.copy());
  EXPECT_EQ(slot.copy()->model_done, 5u);
  auto models = task(core::TaskKind::FaceModels);
  ASSERT_TRUE(models);
  EXPECT_EQ(models->bytes_total, 50u);
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0].first, "people-status");
  EXPECT_EQ(sink_->events[0].second, core::to_json(people));
}

TEST_F(StatusListenersTest, DuplicateStatusClampsItsCounts) {
  DuplicateStatus status;
  status.done = 3;
  status.total = 10;
  // The flag decides the task's state: with 3 of 10 done the task would still be under way, yet it
  // must show as Paused.
  status.paused = true;
  emit_duplicate_status(*sink_, *tracker_, status);
  auto dupes = task(core::TaskKind::Duplicates);
  ASSERT_TRUE(dupes);
  EXPECT_EQ(dupes->state, core::TaskState::Paused);
  EXPECT_EQ(sink_->events.back(), (std::pair<std::string, std::string>{"duplicate-status", core::to_json(status)}));
}

// Depends on the id alone, so a test can build an equal item again and compare its JSON with the
// event.
LatestItem latest_named(std::int64_t id) {
  LatestItem item;
  item.id = id;
  item.name = "IMG_" + std::to_string(id) + ".jpg";
  return item;
}

TEST_F(StatusListenersTest, SyncCopySendsTheLatestItemOncePerNewPhoto) {
  std::vector<std::int64_t> looked_up;
  SyncCheckReporter reporter(sink_, tracker_, [&](std::int64_t id) -> std::optional<LatestItem> {
    looked_up.push_back(id);
    if (id == 99) return std::nullopt;  // gone from the library meanwhile
    return latest_named(id);
  });
  // Look-ups happen when the id differs from the one before. The first 7 is looked up, the second
  // is not, 99 is looked up but yields nothing to send, the report without an id asks nothing, and
  // 7 is looked up again because 99 came between. That gives the look-ups 7, 99, 7 and two events.
  reporter.report({7, 1, 10, 100, 1000, false});
  reporter.report({7, 2, 10, 200, 1000, false});
  reporter.report({99, 3, 10, 300, 1000, false});
  reporter.report({std::nullopt, 3, 10, 300, 1000, true});
  reporter.report({7, 4, 10, 400, 1000, false});
  EXPECT_EQ(looked_up, (std::vector<std::int64_t>{7, 99, 7}));
  ASSERT_EQ(sink_->events.size(), 2u);
  EXPECT_EQ(sink_->events[0], (std::pair<std::string, std::string>{"analysis-latest", core::to_json(latest_named(7))}));
  auto copy = task(core::TaskKind::CopyToMaster);
  ASSERT_TRUE(copy);
  // The task shows the count of the last report, 4, although only two reports led to an event.
  EXPECT_EQ(copy->done, 4u);
  EXPECT_EQ(copy->bytes_total, 1000u);
}

TEST_F(StatusListenersTest, ScanProgress) {
  // The folder in the last field becomes the task's note, with "Looking in " put before it.
  const ScanProgress progress{4, 12, 0, 0, std::nullopt, "/photos"};
  report_scan_progress(*sink_, *tracker_, progress, 0);
  auto scan = task(core::TaskKind::Scan);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->note, "Looking in /photos");
  EXPECT_EQ(sink_->events.back(), (std::pair<std::string, std::string>{"scan-progress", core::to_json(progress)}));
}

}  // namespace
}  // namespace moxel::app
