/*
 * Tests a tracker that turns reports about background jobs into snapshots with states, rates, time
 * estimates and a list of past runs. The tests move a clock by hand, send reports at chosen
 * moments and read the result back through a snapshot, so nothing has to wait in real time. Order
 * counts: the clock must be set before the report or snapshot that is to see that time, and a
 * snapshot can itself end a job. The last group fills in current items from a registry of files in
 * work, which runs on a second clock moved by hand.
 */
#include "core/activity_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

#include "core/working_registry.hpp"

namespace moxel::core {
namespace {

using Step = std::pair<std::uint64_t, std::uint64_t>;

// The tracker and the test share one clock object, so a change to `now` is seen at the tracker's
// next reading.
class ManualClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return now; }
  std::int64_t now = 1'700'000'000'000;
};

// Totals and note keep their defaults; a test that needs them sets them on the returned report.
ActivityUpdate report(TaskKind kind, TaskState state, std::uint64_t done = 0, std::uint64_t bytes_done = 0) {
  ActivityUpdate update;
  update.kind = kind;
  update.state = state;
  update.done = done;
  update.bytes_done = bytes_done;
  return update;
}

ActivityItem named(std::string name) { return ActivityItem{std::move(name), 0, 0, "", std::nullopt}; }

ActivityUpdate running(TaskKind kind, std::uint64_t done = 0, std::uint64_t bytes_done = 0) {
  return report(kind, TaskState::Running, done, bytes_done);
}

// Times in the tests are offsets from the clock's first reading.
class ActivityTrackerTest : public ::testing::Test {
 protected:
  // The threshold is the age in milliseconds from which running and waiting jobs are shown.
  explicit ActivityTrackerTest(std::uint64_t min_show_ms = 3000) : tracker_(clock_, min_show_ms) {}

  // Sets the time from the start and does not add to the present one, so calls do not pile up and
  // a smaller offset turns the clock back.
  void at(std::int64_t offset_ms) { clock_->now = start_ + offset_ms; }
  std::int64_t time(std::int64_t offset_ms) const { return start_ + offset_ms; }

  ActivitySnapshot snapshot() { return tracker_.snapshot_activities(); }
  std::optional<ActivityTask> task(TaskKind kind) {
    // The loop's range is a member of a temporary snapshot, which stays alive until the loop ends;
    // the task is handed out as a copy. Each call takes a fresh snapshot, so it can also end a
    // lingering job.
    for (ActivityTask& t : snapshot().tasks)
      if (t.kind == kind) return t;
    return std::nullopt;
  }

  // Members are set up in the order they are declared, and both `start_` and `tracker_` need the
  // clock, so it must stay first.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  const std::int64_t start_ = clock_->now;
  ActivityTracker tracker_;
};

// Every job is shown at once, so that tests of the other rules can look at young jobs.
class ActivityTrackerShowAllTest : public ActivityTrackerTest {
 protected:
  ActivityTrackerShowAllTest() : ActivityTrackerTest(0) {}
};

TEST(ActivityNames, KindsAndStatesHaveTheirJsonTexts) {
  const std::pair<TaskKind, const char*> kinds[] = {
      {TaskKind::Scan, "scan"},
      {TaskKind::Read, "read"},
      {TaskKind::Thumbnails, "thumbnails"},
      {TaskKind::AutoTags, "auto_tags"},
      {TaskKind::Faces, "faces"},
      {TaskKind::Analysing, "analysing"},
      {TaskKind::FaceGroups, "face_groups"},
      {TaskKind::Duplicates, "duplicates"},
      {TaskKind::CopyToMaster, "copy_to_master"},
      {TaskKind::Models, "models"},
      {TaskKind::FaceModels, "face_models"},
      {TaskKind::CloudWait, "cloud_wait"},
      {TaskKind::Email, "email"},
      {TaskKind::Export, "export"},
  };
  for (const auto& [kind, name] : kinds) EXPECT_EQ(task_kind_name(kind), name);
  const std::pair<TaskState, const char*> states[] = {
      {TaskState::Running, "running"}, {TaskState::Waiting, "waiting"}, {TaskState::Paused, "paused"},
      {TaskState::Error, "error"},     {TaskState::Done, "done"},
  };
  for (const auto& [state, name] : states) EXPECT_EQ(task_state_name(state), name);
}

TEST_F(ActivityTrackerShowAllTest, DoneReportWithoutAJobCreatesNothing) {
  // A done report, a finish and a current item all refer to a job that must already be there; none
  // of them may bring one into being.
  tracker_.activity_progress(report(TaskKind::Scan, TaskState::Done, 5));
  tracker_.activity_finish(TaskKind::Scan);
  tracker_.activity_set_current(TaskKind::Scan, named("a.jpg"));
  const auto snap = snapshot();
  EXPECT_TRUE(snap.tasks.empty());
  EXPECT_TRUE(snap.finished.empty());
  EXPECT_FALSE(snap.eta_secs);
  EXPECT_EQ(snap.now_ms, time(0));
}

// A running job that reports done stays running for another 15 s. The first done report at 5000
// therefore ends it at 20000, and the finish time is 5000, not 20000. The second one at 12000
// raises the count to 41 but does not put the end off to 27000.
TEST_F(ActivityTrackerShowAllTest, RunningJobThatReportsDoneLingersThenEndsAtItsDoneReport) {
  at(0);
  tracker_.activity_start(running(TaskKind::Scan, 1));
  at(5000);
  auto done = report(TaskKind::Scan, TaskState::Done, 40);
  done.total = 40;
  tracker_.activity_progress(done);
  at(12000);
  tracker_.activity_progress(report(TaskKind::Scan, TaskState::Done, 41));  // keeps the first done time

  at(19999);
  auto scan = task(TaskKind::Scan);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->state, TaskState::Running);
  EXPECT_EQ(scan->done, 41u);
  EXPECT_FALSE(scan->finished_ms);

  at(20000);
  scan = task(TaskKind::Scan);
  EXPECT_EQ(scan->state, TaskState::Done);
  EXPECT_EQ(scan->finished_ms, time(5000));
  EXPECT_EQ(scan->done, 41u);
}

TEST_F(ActivityTrackerShowAllTest, EveryClockedOperationClosesLingeringJobs) {
  // Starting, finishing or reporting another kind ends the lingering scan just as a snapshot does.
  for (int closer = 0; closer < 3; ++closer) {
    // Each round has its own clock and tracker, so that one way of closing cannot hide the failure
    // of another.
    auto clock = std::make_shared<ManualClock>();
    ActivityTracker tracker(clock, 0);
    tracker.activity_start(running(TaskKind::Scan));
    tracker.activity_progress(report(TaskKind::Scan, TaskState::Done, 3));
    const std::int64_t done_at = clock->now;
    // Exactly the length of the linger, the first moment at which the job may be closed.
    clock->now += 15000;
    if (closer == 0) tracker.activity_start(running(TaskKind::Read));
    if (closer == 1) tracker.activity_finish(TaskKind::Read);
    if (closer == 2) tracker.activity_progress(report(TaskKind::Read, TaskState::Done));
    // This leaves 1000 ms since the done report. Had the operation above not closed the scan, the
    // snapshot would show it without a finish time.
    clock->now -= 14000;  // a snapshot taken now would not close it
    const auto snap = tracker.snapshot_activities();
    ASSERT_FALSE(snap.tasks.empty());
    EXPECT_EQ(snap.tasks[0].finished_ms, done_at) << "closer " << closer;
  }
}

TEST_F(ActivityTrackerShowAllTest, StartWithinTheLingerContinuesTheSameRun) {
  at(0);
  tracker_.activity_start(running(TaskKind::Read, 0));
  at(5000);
  tracker_.activity_progress(report(TaskKind::Read, TaskState::Done, 50));
  at(15000);
  // Ten seconds after the done report is still inside the linger, so this start cancels the
  // pending end. Otherwise the job would have ended at 20000 and could not be running at 40000.
  tracker_.activity_start(running(TaskKind::Read, 100));

  at(40000);  // long past the linger of the first done report
  const auto read = task(TaskKind::Read);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->state, TaskState::Running);
  EXPECT_EQ(read->started_ms, time(0));
  EXPECT_FALSE(read->finished_ms);
  // The samples of the first part of the run are kept: 100 items over 15 s.
  ASSERT_TRUE(read->per_sec);
  EXPECT_DOUBLE_EQ(*read->per_sec, 100.0 / 15.0);
}

// The linger is for running jobs. A paused one ends at the time of the report, here 4000, and
// takes its counters and note from it.
TEST_F(ActivityTrackerShowAllTest, DoneReportEndsAJobThatIsNotRunningAtOnce) {
  at(0);
  tracker_.activity_start(report(TaskKind::Models, TaskState::Paused, 1));
  at(4000);
  auto done = report(TaskKind::Models, TaskState::Done, 7, 700);
  done.note = "all models ready";
  tracker_.activity_progress(done);
  const auto models = task(TaskKind::Models);
  EXPECT_EQ(models->state, TaskState::Done);
  EXPECT_EQ(models->finished_ms, time(4000));
  EXPECT_EQ(models->done, 7u);
  EXPECT_EQ(models->bytes_done, 700u);
  EXPECT_EQ(models->note, "all models ready");
}

TEST_F(ActivityTrackerShowAllTest, EndingDropsItemsAndTextsButKeepsNoteAndCounters) {
  auto update = report(TaskKind::Faces, TaskState::Waiting, 3, 30);
  update.total = 9;
  update.note = "waiting for models";
  tracker_.activity_start(update);
  tracker_.activity_set_current(TaskKind::Faces, ActivityItem{"a.jpg", 10, 1, "", Step{1, 2}});
  tracker_.activity_set_items(TaskKind::Faces, {named("b.jpg")});
  tracker_.activity_set_text(TaskKind::Faces, "Trip 2024");
  auto faces = task(TaskKind::Faces);
  EXPECT_EQ(faces->current, (ActivityItem{"a.jpg", 10, 1, "", Step{1, 2}}));
  EXPECT_EQ(faces->items.size(), 1u);
  EXPECT_EQ(faces->place, "Trip 2024");
  // Zero seconds is a value: the job is waiting and has just begun to. After the end the field is
  // empty instead.
  EXPECT_EQ(faces->waiting_secs, 0u);

  // What described the work in hand goes, while the result of the run stays. The job was waiting,
  // so there is no linger here either.
  tracker_.activity_finish(TaskKind::Faces);
  faces = task(TaskKind::Faces);
  EXPECT_EQ(faces->state, TaskState::Done);
  EXPECT_FALSE(faces->current);
  EXPECT_TRUE(faces->items.empty());
  EXPECT_FALSE(faces->place);
  EXPECT_FALSE(faces->waiting_secs);
  EXPECT_EQ(faces->note, "waiting for models");
  EXPECT_EQ(faces->done, 3u);
  EXPECT_EQ(faces->bytes_done, 30u);
  EXPECT_EQ(faces->total, 9u);

  // A finished job takes no more values.
  tracker_.activity_set_current(TaskKind::Faces, named("c.jpg"));
  tracker_.activity_set_items(TaskKind::Faces, {named("d.jpg")});
  tracker_.activity_set_text(TaskKind::Faces, "Home");
  faces = task(TaskKind::Faces);
  EXPECT_FALSE(faces->current);
  EXPECT_TRUE(faces->items.empty());
  EXPECT_FALSE(faces->place);
}

TEST_F(ActivityTrackerShowAllTest, WaitingTimeCountsFromTheFirstWaitingReport) {
  at(0);
  tracker_.activity_start(report(TaskKind::CloudWait, TaskState::Waiting));
  at(5000);
  tracker_.activity_start(report(TaskKind::CloudWait, TaskState::Waiting));
  at(7999);
  // Counted from 0 and rounded down, 7999 ms gives 7. Counting from the repeated report at 5000
  // would give 2.
  EXPECT_EQ(task(TaskKind::CloudWait)->waiting_secs, 7u);
  // Running ends the wait, so the waiting report at 9000 starts a new count instead of going on
  // from 0.
  tracker_.activity_start(running(TaskKind::CloudWait));
  EXPECT_FALSE(task(TaskKind::CloudWait)->waiting_secs);
  at(9000);
  tracker_.activity_start(report(TaskKind::CloudWait, TaskState::Waiting));
  at(8000);  // a clock that runs backwards shows no waiting time rather than a negative one
  EXPECT_EQ(task(TaskKind::CloudWait)->waiting_secs, 0u);
}

TEST_F(ActivityTrackerShowAllTest, TasksKeepTheOrderInWhichEachKindFirstAppeared) {
  tracker_.activity_start(running(TaskKind::Export));
  tracker_.activity_start(running(TaskKind::Scan));
  tracker_.activity_finish(TaskKind::Export);
  // Starting a kind again puts the new run in the old place, so a list on screen does not change
  // its order. There is one task for each kind.
  tracker_.activity_start(running(TaskKind::Export));
  const auto tasks = snapshot().tasks;
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].kind, TaskKind::Export);
  EXPECT_EQ(tasks[1].kind, TaskKind::Scan);
}

// --- Show rule and recent list (the system's threshold of 3000 ms) ---

TEST_F(ActivityTrackerTest, RunningAndWaitingJobsShowOnceOldEnoughOthersAtOnce) {
  at(0);
  tracker_.activity_start(running(TaskKind::Scan));
  tracker_.activity_start(report(TaskKind::CloudWait, TaskState::Waiting));
  tracker_.activity_start(report(TaskKind::Models, TaskState::Paused));
  tracker_.activity_start(report(TaskKind::Email, TaskState::Error));
  // The threshold includes its own value: at 2999 the running and the waiting job are hidden, at
  // 3000 both appear. Paused and failed jobs do not wait for it.
  at(2999);
  auto tasks = snapshot().tasks;
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].kind, TaskKind::Models);
  EXPECT_EQ(tasks[1].kind, TaskKind::Email);
  at(3000);
  EXPECT_EQ(snapshot().tasks.size(), 4u);
}

TEST_F(ActivityTrackerTest, RunsOfThreeSecondsOrMoreStayShownAndEnterTheRecentList) {
  struct Case {
    std::int64_t lasted_ms;
    bool kept;
  };
  for (const Case c : {Case{2999, false}, Case{3000, true}}) {
    auto clock = std::make_shared<ManualClock>();
    ActivityTracker tracker(clock, 3000);
    const std::int64_t begin = clock->now;
    tracker.activity_start(running(TaskKind::Duplicates, 5));
    clock->now += c.lasted_ms;
    tracker.activity_finish(TaskKind::Duplicates);
    // A finished job is judged by how long it ran: 2999 ms leaves nothing to show, 3000 ms keeps
    // it.
    EXPECT_EQ(tracker.snapshot_activities().tasks.size(), c.kept ? 1u : 0u) << c.lasted_ms;

    // The minute in between must not make the short run count as long enough, because its length
    // is fixed at its end.
    clock->now += 60000;
    // The new start moves the earlier run out of the tasks and into the recent list, or drops it
    // if it was too short.
    tracker.activity_start(running(TaskKind::Duplicates));
    const auto finished = tracker.snapshot_activities().finished;
    ASSERT_EQ(finished.size(), c.kept ? 1u : 0u) << c.lasted_ms;
    if (c.kept) {
      EXPECT_EQ(finished[0].kind, TaskKind::Duplicates);
      EXPECT_EQ(finished[0].state, TaskState::Done);
      EXPECT_EQ(finished[0].started_ms, begin);
      EXPECT_EQ(finished[0].finished_ms, begin + 3000);
      EXPECT_EQ(finished[0].done, 5u);
    }
  }
}

TEST_F(ActivityTrackerTest, RecentListHoldsTheTenNewestRunsNewestFirst) {
  std::vector<std::int64_t> starts;
  for (int run = 0; run < 12; ++run) {
    starts.push_back(clock_->now);
    tracker_.activity_start(running(TaskKind::Export));
    // Above the threshold of 3000, so each run is long enough for the recent list.
    clock_->now += 4000;
    tracker_.activity_finish(TaskKind::Export);
    clock_->now += 1000;
  }
  // Eleven runs were restarted over; the first of them has been pushed out.
  const auto finished = snapshot().finished;
  ASSERT_EQ(finished.size(), 10u);
  // The twelfth run, index 11, is still a task. The newest entry is therefore run 10, and the
  // tenth is run 1: `starts[10]` down to `starts[1]`.
  for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i].started_ms, starts[10 - i]) << i;
}

TEST_F(ActivityTrackerTest, RestartedJobIsANewRun) {
  at(0);
  tracker_.activity_start(running(TaskKind::Thumbnails, 0));
  at(20000);
  tracker_.activity_start(running(TaskKind::Thumbnails, 200));
  tracker_.activity_finish(TaskKind::Thumbnails);
  at(30000);
  tracker_.activity_start(running(TaskKind::Thumbnails, 1));
  // The new run is now 3000 ms old, just enough to be shown by this fixture's threshold.
  at(33000);
  const auto thumbs = task(TaskKind::Thumbnails);
  ASSERT_TRUE(thumbs);
  EXPECT_EQ(thumbs->started_ms, time(30000));
  EXPECT_FALSE(thumbs->finished_ms);
  EXPECT_EQ(thumbs->state, TaskState::Running);
  EXPECT_FALSE(thumbs->per_sec) << "samples of the old run are gone";
}

// --- Rates and estimates ---

TEST_F(ActivityTrackerShowAllTest, RatesNeedSamplesSpanningTenSeconds) {
  at(0);
  tracker_.activity_start(running(TaskKind::Read, 0, 0));
  // One millisecond short of ten seconds, so 50 items already done still give no rate.
  at(9999);
  tracker_.activity_start(running(TaskKind::Read, 50, 0));
  auto read = task(TaskKind::Read);
  EXPECT_FALSE(read->per_sec);
  EXPECT_FALSE(read->bytes_per_sec);

  at(10000);
  tracker_.activity_start(running(TaskKind::Read, 100, 0));
  read = task(TaskKind::Read);
  // 100 items over 10 s. The byte counter has not moved, which gives an empty rate and not zero.
  EXPECT_EQ(read->per_sec, 10.0);
  EXPECT_FALSE(read->bytes_per_sec) << "no bytes moved";

  at(20000);
  tracker_.activity_start(running(TaskKind::Read, 100, 4000));
  read = task(TaskKind::Read);
  // The rate spans from the oldest kept sample to the newest: 100 items in 20 s, and 4000 bytes in
  // the same 20 s.
  EXPECT_EQ(read->per_sec, 5.0);
  EXPECT_EQ(read->bytes_per_sec, 200.0);

  // A job that is not running has no rates, and its samples are dropped.
  tracker_.activity_start(report(TaskKind::Read, TaskState::Paused, 100, 4000));
  EXPECT_FALSE(task(TaskKind::Read)->per_sec);
  at(25000);
  tracker_.activity_start(running(TaskKind::Read, 200, 4000));
  // A single sample remains after the pause. Had the old ones been kept, 200 items over 25 s would
  // show as 8 per second.
  EXPECT_FALSE(task(TaskKind::Read)->per_sec);
}

TEST_F(ActivityTrackerShowAllTest, ItemRateIsZeroWhenCountersGoBack) {
  at(0);
  tracker_.activity_start(running(TaskKind::Scan, 100, 100));
  at(10000);
  // 40 minus 100 would wrap round to a huge number in unsigned arithmetic; the item rate must be
  // zero, and the byte rate empty.
  tracker_.activity_start(running(TaskKind::Scan, 40, 10));
  const auto scan = task(TaskKind::Scan);
  EXPECT_EQ(scan->per_sec, 0.0);
  EXPECT_FALSE(scan->bytes_per_sec);
}

TEST_F(ActivityTrackerShowAllTest, ReportAtTheSameTimeReplacesTheNewestSample) {
  at(0);
  tracker_.activity_start(running(TaskKind::Read, 0));
  tracker_.activity_start(running(TaskKind::Read, 50));
  at(10000);
  tracker_.activity_start(running(TaskKind::Read, 100));
  // 50 items in 10 s, because the report of 50 took the place of the 0. With the first sample kept
  // the rate would be 10.
  EXPECT_EQ(task(TaskKind::Read)->per_sec, 5.0);
}

TEST_F(ActivityTrackerShowAllTest, PauseInReportsOfMoreThanAMinuteStartsSamplesAfresh) {
  struct Case {
    std::int64_t gap_ms;
    std::optional<double> per_sec;
  };
  // A gap of exactly one minute keeps all samples: 60 items over 70 s. One millisecond more drops
  // them, and the single new sample gives no rate.
  for (const Case c : {Case{60000, 60.0 / 70.0}, Case{60001, std::nullopt}}) {
    auto clock = std::make_shared<ManualClock>();
    ActivityTracker tracker(clock, 0);
    tracker.activity_start(running(TaskKind::Read, 0));
    clock->now += 10000;
    tracker.activity_start(running(TaskKind::Read, 10));
    clock->now += c.gap_ms;
    tracker.activity_start(running(TaskKind::Read, 60));
    EXPECT_EQ(tracker.snapshot_activities().tasks[0].per_sec, c.per_sec) << c.gap_ms;
  }
}

TEST_F(ActivityTrackerShowAllTest, SamplesMoreThanTwoMinutesOlderThanTheNewestDropOut) {
  at(0);
  tracker_.activity_start(running(TaskKind::Read, 0));
  // The reports come exactly a minute apart, which is still no pause, so the rule for old samples
  // is tested alone.
  at(60000);
  tracker_.activity_start(running(TaskKind::Read, 60));
  at(120000);
  tracker_.activity_start(running(TaskKind::Read, 200));
  EXPECT_DOUBLE_EQ(*task(TaskKind::Read)->per_sec, 200.0 / 120.0) << "exactly two minutes: kept";
  at(120001);
  tracker_.activity_start(running(TaskKind::Read, 300));
  // The sample at 0 is now 120001 ms old and gone. The one at 60000 becomes the oldest: 300 less
  // 60 items over 60.001 s.
  EXPECT_DOUBLE_EQ(*task(TaskKind::Read)->per_sec, 240.0 / 60.001);
}

TEST_F(ActivityTrackerShowAllTest, CloudWaitTimeIsLeftOutOfOtherJobsRates) {
  at(0);
  tracker_.activity_start(running(TaskKind::Analysing, 0));
  at(5000);
  tracker_.activity_start(report(TaskKind::CloudWait, TaskState::Waiting));
  // Repeating the report in the middle must not restart the wait, which runs from 5000 to 35000.
  at(20000);
  tracker_.activity_start(report(TaskKind::CloudWait, TaskState::Waiting));
  at(35000);
  tracker_.activity_start(running(TaskKind::CloudWait));  // the wait ends: 30 s are left out
  at(45000);
  tracker_.activity_start(running(TaskKind::Analysing, 150));
  // 45 s passed, less the 30 s of waiting, so 150 items count over 15 s.
  EXPECT_EQ(task(TaskKind::Analysing)->per_sec, 150.0 / 15.0);
}

struct EtaCase {
  const char* what;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> bytes_total;
  std::uint64_t done_after;        // items done after 10 s (0 at the start)
  std::uint64_t bytes_done_after;  // bytes done after 10 s
  // Empty when no estimate can be made, which differs from 0, no time left.
  std::optional<std::uint64_t> eta_secs;
};

// GoogleTest finds this function by the type of its argument and prints the name of the case
// instead of the raw bytes of the struct.
void PrintTo(const EtaCase& c, std::ostream* os) { *os << c.what; }

// The fixture already derives from `::testing::Test`, so just the parameter interface is added;
// `TestWithParam` would bring in that base a second time.
class ActivityEtaTest : public ActivityTrackerShowAllTest, public ::testing::WithParamInterface<EtaCase> {};

TEST_P(ActivityEtaTest, EstimateFromTheRateOfBytesElseOfItems) {
  const EtaCase& c = GetParam();
  auto update = running(TaskKind::CopyToMaster, 0, 0);
  update.total = c.total;
  update.bytes_total = c.bytes_total;
  at(0);
  tracker_.activity_start(update);
  update.done = c.done_after;
  update.bytes_done = c.bytes_done_after;
  // Ten seconds are the shortest span that gives a rate, and they make it a tenth of the amounts
  // done after the start.
  at(10000);
  tracker_.activity_start(update);
  EXPECT_EQ(task(TaskKind::CopyToMaster)->eta_secs, c.eta_secs);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// With 20 of 100 items done in 10 s, 80 are left at 2 per second: 40 s. With 30 done, 70 at 3 per
// second is 23.3, rounded up to 24. For bytes, 700 left at 30 per second also gives 24, where the
// items would have said 40. The saturated case needs about ten times `kMax` seconds, which does
// not fit, so the result stops at `kMax`.
INSTANTIATE_TEST_SUITE_P(Cases, ActivityEtaTest,
                         ::testing::Values(EtaCase{"items", 100, std::nullopt, 20, 0, 40},
                                           EtaCase{"items rounded up", 100, std::nullopt, 30, 0, 24},
                                           EtaCase{"bytes win over items", 100, 1000, 20, 300, 24},
                                           EtaCase{"no bytes moved: items", 100, 1000, 20, 0, 40},
                                           EtaCase{"past the total", 10, 100, 20, 200, 0},
                                           EtaCase{"no progress", 100, std::nullopt, 0, 0, std::nullopt},
                                           EtaCase{"no totals", std::nullopt, std::nullopt, 20, 300, std::nullopt},
                                           EtaCase{"bytes moved but only an item total", 100, std::nullopt, 20, 300,
                                                   40},
                                           EtaCase{"saturated", kMax, std::nullopt, 1, 0, kMax}),
                         [](const auto& instance) {
                           // GoogleTest accepts letters, digits and underscores in these names,
                           // which must also differ from each other, so blanks and colons are
                           // replaced.
                           std::string name = instance.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(ActivityTrackerShowAllTest, SnapshotEstimateIsTheLongestAndUnknownIfAnyRunningJobHasNone) {
  auto read = running(TaskKind::Read, 0);
  read.total = 100;
  auto faces = running(TaskKind::Faces, 0);
  faces.total = 100;
  at(0);
  tracker_.activity_start(read);
  tracker_.activity_start(faces);
  tracker_.activity_start(report(TaskKind::Models, TaskState::Paused));  // not running: ignored
  // Both running jobs have a total but a single sample each, so neither has a rate to estimate
  // from.
  EXPECT_FALSE(snapshot().eta_secs);

  at(10000);
  read.done = 50;   // 5 per second, 10 s left
  faces.done = 10;  // 1 per second, 90 s left
  tracker_.activity_start(read);
  tracker_.activity_start(faces);
  // The jobs run side by side, so the snapshot takes the larger of 10 and 90 and does not add them
  // up.
  EXPECT_EQ(snapshot().eta_secs, 90u);

  tracker_.activity_start(running(TaskKind::Scan));  // a running job with no estimate
  EXPECT_FALSE(snapshot().eta_secs);
}

TEST_F(ActivityTrackerShowAllTest, AJobAtTheEndOfItsCountLeavesTheEstimateToTheOthers) {
  auto faces = running(TaskKind::Faces, 142);
  faces.total = 142;  // all counted in one report: no rate, and no time left
  auto read = running(TaskKind::Read, 0);
  read.total = 100;
  at(0);
  tracker_.activity_start(faces);
  tracker_.activity_start(read);
  // Nothing is left to do, so the estimate is 0 even without a rate. An empty one would make the
  // whole snapshot's estimate unknown.
  EXPECT_EQ(task(TaskKind::Faces)->eta_secs, 0u);
  at(10000);
  read.done = 50;  // 5 per second, 10 s left
  tracker_.activity_start(read);
  EXPECT_EQ(snapshot().eta_secs, 10u);
}

// --- Current items from the working registry ---

class ActivitySyncTest : public ActivityTrackerShowAllTest {
 protected:
  // The sync fills in current items on jobs that exist, so each kind looked at below is started
  // first. Duplicates is among them so that its missing item cannot be put down to a missing job.
  ActivitySyncTest() {
    for (TaskKind kind : {TaskKind::Read, TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces,
                          TaskKind::CopyToMaster, TaskKind::Duplicates})
      tracker_.activity_start(running(kind));
  }

  // Reads through the optional without a check, so it must be asked for kinds that the constructor
  // started.
  std::optional<ActivityItem> current(TaskKind kind) { return task(kind)->current; }

  // The registry measures ages on this clock, apart from the tracker's own. It is declared before
  // the registry, whose function reads it.
  std::chrono::steady_clock::time_point mono_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  WorkingRegistry registry_{[this] { return mono_; }};
};

TEST_F(ActivitySyncTest, OldestFileInWorkBecomesTheCurrentItemOnceOldEnough) {
  const ActivityItem stale{"stale.jpg", 1, 1, "picker", std::nullopt};
  tracker_.activity_set_current(TaskKind::Read, stale);
  working_push(registry_, WorkingKind::Analysis, "/photos/first.jpg", 2048);
  mono_ += std::chrono::milliseconds(100);
  working_push(registry_, WorkingKind::Analysis, "/photos/second.jpg", 4096);
  // The first file is now 2999 ms old and the second 2899, so neither has reached the limit of
  // 3000.
  mono_ += std::chrono::milliseconds(2899);

  tracker_.sync_activity_from_working(registry_, 3000);
  EXPECT_FALSE(current(TaskKind::Read)) << "too young: the old item is cleared";

  mono_ += std::chrono::milliseconds(1);
  tracker_.sync_activity_from_working(registry_, 3000);
  // The first file has reached 3000 ms and the second 2900. The item carries the file name without
  // its folder, and the age in whole seconds. One file in analysis serves all four kinds of job.
  const ActivityItem expected{"first.jpg", 2048, 3, "", std::nullopt};
  for (TaskKind kind : {TaskKind::Read, TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces})
    EXPECT_EQ(current(kind), expected) << task_kind_name(kind);
  EXPECT_FALSE(current(TaskKind::CopyToMaster));
}

TEST_F(ActivitySyncTest, FileWithStepsIsShownAtOnce) {
  const auto id = working_push(registry_, WorkingKind::Analysis, "/videos/clip.mp4", 1);
  // The file has no age yet, as the zero seconds below show; having steps is enough to show it
  // before the limit.
  working_update(registry_, id, 2, 5);
  tracker_.sync_activity_from_working(registry_, 3000);
  EXPECT_EQ(current(TaskKind::Faces), (ActivityItem{"clip.mp4", 1, 0, "", Step{2, 5}}));
}

TEST_F(ActivitySyncTest, CopiesGoToCopyToMasterAndHashingIsNotShown) {
  working_push(registry_, WorkingKind::MasterCopy, "/photos/copy.jpg", 7);
  working_push(registry_, WorkingKind::Hashing, "/photos/hash.jpg", 8);
  // Both files are well past the limit, so the hashed one is missing because of its kind and not
  // its age.
  mono_ += std::chrono::seconds(5);
  tracker_.sync_activity_from_working(registry_, 3000);
  EXPECT_EQ(current(TaskKind::CopyToMaster), (ActivityItem{"copy.jpg", 7, 5, "", std::nullopt}));
  EXPECT_FALSE(current(TaskKind::Read));
  EXPECT_FALSE(current(TaskKind::Duplicates));
}

}  // namespace
}  // namespace moxel::core
