#include "app/activity/status_listeners.hpp"

#include <gtest/gtest.h>

#include "app/people/people_records.hpp"

namespace moxel::app {
namespace {

class StatusEventLog final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& json) override { events.emplace_back(std::string(name), json); }
  std::vector<std::pair<std::string, std::string>> events;
};

class StatusListenersTest : public ::testing::Test {
 protected:
  StatusListenersTest()
      : tracker_(std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0)),
        sink_(std::make_shared<StatusEventLog>()) {}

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
  emit_model_status(*sink_, *tracker_, slot, core::TaskKind::FaceModels, status,
                    WrittenEvent(kPeopleStatusEvent, "{\"rev\":1}"));
  ASSERT_TRUE(slot.copy());
  EXPECT_EQ(slot.copy()->model_done, 5u);
  auto models = task(core::TaskKind::FaceModels);
  ASSERT_TRUE(models);
  EXPECT_EQ(models->bytes_total, 50u);
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0].first, "people-status");
}

TEST_F(StatusListenersTest, DuplicateStatusClampsItsCounts) {
  emit_duplicate_status(*sink_, *tracker_, 3, 10, true, "{}");
  auto dupes = task(core::TaskKind::Duplicates);
  ASSERT_TRUE(dupes);
  EXPECT_EQ(dupes->state, core::TaskState::Paused);
  EXPECT_EQ(sink_->events.back().first, "duplicate-status");
}

TEST_F(StatusListenersTest, SyncCopySendsTheLatestItemOncePerNewPhoto) {
  std::vector<std::int64_t> looked_up;
  SyncCheckReporter reporter(sink_, tracker_, [&](std::int64_t id) -> std::optional<std::string> {
    looked_up.push_back(id);
    if (id == 99) return std::nullopt;  // gone from the library meanwhile
    return "{\"id\":" + std::to_string(id) + "}";
  });
  reporter.report({7, 1, 10, 100, 1000, false});
  reporter.report({7, 2, 10, 200, 1000, false});
  reporter.report({99, 3, 10, 300, 1000, false});
  reporter.report({std::nullopt, 3, 10, 300, 1000, true});
  reporter.report({7, 4, 10, 400, 1000, false});
  EXPECT_EQ(looked_up, (std::vector<std::int64_t>{7, 99, 7}));
  ASSERT_EQ(sink_->events.size(), 2u);
  EXPECT_EQ(sink_->events[0], (std::pair<std::string, std::string>{"analysis-latest", "{\"id\":7}"}));
  auto copy = task(core::TaskKind::CopyToMaster);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->done, 4u);
  EXPECT_EQ(copy->bytes_total, 1000u);
}

TEST_F(StatusListenersTest, ScanProgress) {
  report_scan_progress(*sink_, *tracker_, {12, 0, 0, "/photos"}, 0, "{\"seen\":12}");
  auto scan = task(core::TaskKind::Scan);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->note, "Looking in /photos");
}

}  // namespace
}  // namespace moxel::app
