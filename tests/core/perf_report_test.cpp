/*
 * Checks the path from timed steps and finished photos, through process-wide counters, to a
 * PerfReport and its log text. Most tests pass in made-up instants as offsets from t0, so rates
 * and spans come out exact without waiting. Building a report is not a pure read: it can leave
 * samples of the photo count and CPU time that later reports measure against, so the order of
 * build calls matters. The formatting tests mostly fill in a report by hand, and the StageCounters
 * tests use counters of their own.
 */
#include "core/perf_report.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/perf_presets.hpp"

namespace moxel::core {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// A monotonic instant later than any handed out before, with room for 1000 s of offsets. The CPU
// sample outlives resets, so tests must never step back in time.
Instant fresh_now() {
  // Kept between calls, so the instants run ahead of the real clock: two calls at the same moment
  // still give values 1000 s apart.
  static Instant last{};
  last = std::max(std::chrono::steady_clock::now(), last) + 1000s;
  return last;
}

// The stage tables are process-wide: each test starts from a cleared tally on a photo thread.
class PerfReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_perf_counters();
    // The flag stays with its thread, so one left set on the test thread would file the next
    // test's steps under the video names.
    mark_video_thread(false);
    set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Balanced));
  }
  void TearDown() override { reset_perf_counters(); }

  // GoogleTest builds a new fixture for each test, so each gets its own t0, set before SetUp runs.
  Instant t0 = fresh_now();
};

// The result points into the report's own stages, so the report must outlive it. Null means that
// no step of that name was recorded.
const PerfStage* find_stage(const PerfReport& report, std::string_view name) {
  for (const PerfStage& stage : report.stages)
    if (stage.name == name) return &stage;
  return nullptr;
}

// Keeps the report's order, so comparing the result checks the order of the rows as well as their
// names.
std::vector<std::string> stage_names(const PerfReport& report) {
  std::vector<std::string> names;
  for (const PerfStage& stage : report.stages) names.push_back(stage.name);
  return names;
}

TEST_F(PerfReportTest, EmptyTallyGivesNoStagesAndAZeroRun) {
  PerfReport report = build_perf_report_at(t0);
  EXPECT_TRUE(report.stages.empty());
  EXPECT_EQ(report.photos_done, 0u);
  EXPECT_FALSE(report.photos_per_sec);
  EXPECT_FALSE(report.average_per_sec);

  std::string head = "[perf] Balanced (" + std::to_string(report.workers) + " of " +
                     std::to_string(report.max_workers) + " workers) done 0";
  std::string line = format_perf_stage_line(report);
  // Must stop the test on a mismatch: the substr below throws if the line is shorter than the
  // head.
  ASSERT_EQ(line.substr(0, head.size()), head);
  std::string rest = line.substr(head.size());
  // CPU and memory figures depend on the system and on earlier samples, so only the start of the
  // tail is checked. Without a CPU figure, the memory part follows with no bar.
  EXPECT_TRUE(rest.empty() || rest.starts_with(" | cpu ") || rest.starts_with(" mem ")) << line;

  EXPECT_EQ(format_perf_run_summary(report),
            "[perf] RUN TOOK 0s (0m00s) from the first step to the last: 0 photos done, " +
                std::to_string(report.workers) + " of " + std::to_string(report.max_workers) + " workers (Balanced):");
}

TEST_F(PerfReportTest, HeaderFollowsTheCurrentPreset) {
  set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Quick));
  PerfReport report = build_perf_report_at(t0);
  // Changed back before the checks, which therefore also show that the report keeps the values
  // from when it was built.
  set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Balanced));
  EXPECT_EQ(report.level, 3);
  EXPECT_EQ(report.level_name, "Quick");
  EXPECT_EQ(report.cores, processor_count());
  EXPECT_EQ(report.workers, workers_for_preset_on(PerfPreset::Quick, processor_count()));
  EXPECT_EQ(report.max_workers, max_workers_on(processor_count()));
}

TEST_F(PerfReportTest, StageRowsCountFromTheEarliestStartOfBothTables) {
  // A video step starts first, so it fixes the base for the photo rows too.
  std::thread([&] {
    mark_video_thread(true);
    // The arguments are whole seconds, nanoseconds and the end instant, so this half-second step
    // starts exactly at t0.
    record_stage_time_at(PerfStageKind::Meta, 0, 500'000'000, t0 + 500ms);
  }).join();
  record_stage_time_at(PerfStageKind::Read, 1, 0, t0 + 2s);
  // The two reads run from 1 s to 2 s and from 7 s to 10 s after t0.
  record_stage_time_at(PerfStageKind::Read, 3, 0, t0 + 10s);

  PerfReport report = build_perf_report_at(t0 + 11s);
  // Photo rows come before video rows, even though the video step was first.
  ASSERT_EQ(stage_names(report), (std::vector<std::string>{"read", "video meta"}));
  const PerfStage& read = report.stages[0];
  EXPECT_EQ(read.count, 2u);
  EXPECT_DOUBLE_EQ(read.mean_ms, 2000.0);
  EXPECT_DOUBLE_EQ(read.max_ms, 3000.0);
  EXPECT_DOUBLE_EQ(read.total_secs, 4.0);
  EXPECT_DOUBLE_EQ(read.from_secs, 1.0);
  EXPECT_DOUBLE_EQ(read.to_secs, 10.0);
  // Busy time over the span from first start to last end: 1 s + 3 s of work between 1 s and 10 s
  // gives 4 / 9. The idle gap between the reads counts as part of the span.
  EXPECT_DOUBLE_EQ(read.avg_threads, 4.0 / 9.0);
  const PerfStage& meta = report.stages[1];
  EXPECT_DOUBLE_EQ(meta.from_secs, 0.0);
  EXPECT_DOUBLE_EQ(meta.to_secs, 0.5);
  EXPECT_DOUBLE_EQ(meta.avg_threads, 1.0);
}

// The average is busy time divided by span. Both 2 s pairs are busy for 4 s, but the overlapping
// pair spans 2 s and the consecutive pair 4 s, giving 2 and 1.
TEST_F(PerfReportTest, AverageThreadsOfParallelAndInstantSteps) {
  struct Case {
    const char* what;
    std::function<void()> record;
    double avg_threads;
  };
  const Case cases[] = {
      {"two overlapping 2 s steps",
       [&] {
         record_stage_time_at(PerfStageKind::Embed, 2, 0, t0 + 2s);
         record_stage_time_at(PerfStageKind::Embed, 2, 0, t0 + 2s);
       },
       2.0},
      {"two 2 s steps one after the other",
       [&] {
         record_stage_time_at(PerfStageKind::Embed, 2, 0, t0 + 2s);
         record_stage_time_at(PerfStageKind::Embed, 2, 0, t0 + 4s);
       },
       1.0},
      {"ten 0.5 ms steps ending together (span under 1 ms)",
       [&] {
         // Dividing here would give 5 ms / 0.5 ms = 10 threads; a span this short reports 0
         // instead.
         for (int i = 0; i < 10; ++i) record_stage_time_at(PerfStageKind::Embed, 0, 500'000, t0 + 1s);
       },
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases record the same kind into the same table, so without this the steps of earlier
    // cases would add up.
    reset_perf_counters();
    c.record();
    PerfReport report = build_perf_report_at(t0 + 5s);
    ASSERT_EQ(report.stages.size(), 1u);
    EXPECT_DOUBLE_EQ(report.stages[0].avg_threads, c.avg_threads);
  }
}

TEST_F(PerfReportTest, TimerMeasuresFromItsStart) {
  StageTimer timer{t0 + 1s, PerfStageKind::Thumb};
  finish_stage_timer_at(timer, t0 + 1s + 250ms);
  // A clock read out of order counts as a zero-length step, not a huge one.
  finish_stage_timer_at(StageTimer{t0 + 3s, PerfStageKind::Thumb}, t0 + 2s);

  PerfReport report = build_perf_report_at(t0 + 5s);
  const PerfStage* thumb = find_stage(report, "thumb");
  ASSERT_NE(thumb, nullptr);
  // The backward step still counts as one, but adds nothing to the total of 0.25 s.
  EXPECT_EQ(thumb->count, 2u);
  EXPECT_DOUBLE_EQ(thumb->max_ms, 250.0);
  EXPECT_DOUBLE_EQ(thumb->total_secs, 0.25);
}

// The very first step of the process must keep its start, or a run would seem to begin only when
// that step had ended.
TEST_F(PerfReportTest, FirstStepKeepsItsStart) {
  StageTimer timer = start_stage_timer(PerfStageKind::Scan);
  // Offsets are taken from the timer's own start, not from t0, which fresh_now puts well ahead of
  // the real clock.
  finish_stage_timer_at(timer, timer.start + 5s);
  PerfReport report = build_perf_report_at(timer.start + 6s);
  ASSERT_EQ(report.stages.size(), 1u);
  EXPECT_DOUBLE_EQ(report.stages[0].from_secs, 0.0);
  EXPECT_DOUBLE_EQ(report.stages[0].to_secs, 5.0);
  EXPECT_DOUBLE_EQ(report.stages[0].avg_threads, 1.0);
}

TEST_F(PerfReportTest, DurationsSaturateAtTheLargestSigned64BitValue) {
  // This many seconds, turned into nanoseconds, does not fit in 64 bits. The length must stop at
  // 2^63 - 1 ns, about 292 years, instead of wrapping to a small value.
  record_stage_time_at(PerfStageKind::Wait, std::numeric_limits<std::uint64_t>::max(), 999'999'999, t0);
  PerfReport report = build_perf_report_at(t0);
  ASSERT_EQ(report.stages.size(), 1u);
  EXPECT_DOUBLE_EQ(report.stages[0].max_ms, static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e6);
}

TEST_F(PerfReportTest, VideoThreadsRecordIntoTheVideoTable) {
  record_stage_time_at(PerfStageKind::Photo, 0, 1'000'000, t0 + 1s);
  std::thread([&] {
    mark_video_thread(true);
    record_stage_time_at(PerfStageKind::Decode, 0, 1'000'000, t0 + 1s);
    record_stage_time_at(PerfStageKind::Photo, 0, 1'000'000, t0 + 1s);
  }).join();
  // The flag belongs to the thread that set it.
  record_stage_time_at(PerfStageKind::Decode, 0, 1'000'000, t0 + 1s);

  PerfReport report = build_perf_report_at(t0 + 2s);
  // Rows follow a fixed stage order, not the order of recording: the photo thread recorded Photo
  // before Decode, yet decode is listed first.
  EXPECT_EQ(stage_names(report), (std::vector<std::string>{"decode", "photo", "video decode", "video"}));
}

TEST(PerfStageName, PhotoAndVideoNames) {
  const std::pair<PerfStageKind, std::string_view> photo_names[] = {
      {PerfStageKind::Read, "read"},     {PerfStageKind::Meta, "meta"},   {PerfStageKind::Hash, "hash"},
      {PerfStageKind::Decode, "decode"}, {PerfStageKind::Thumb, "thumb"}, {PerfStageKind::Embed, "embed"},
      {PerfStageKind::Faces, "faces"},   {PerfStageKind::Art, "art"},     {PerfStageKind::Store, "store"},
      {PerfStageKind::Photo, "photo"},   {PerfStageKind::Wait, "wait"},   {PerfStageKind::Frames, "frames"},
      {PerfStageKind::Dupes, "dupes"},   {PerfStageKind::Scan, "scan"},
  };
  for (auto [stage, name] : photo_names) {
    EXPECT_EQ(perf_stage_name(stage, false), name);
    // Photo becomes plain "video"; the others get a prefix, so Meta gives "video meta".
    std::string video_name = stage == PerfStageKind::Photo ? "video" : "video " + std::string(name);
    EXPECT_EQ(perf_stage_name(stage, true), video_name);
  }
}

TEST_F(PerfReportTest, ResetClearsTheTallyAndTheRunStart) {
  record_stage_time_at(PerfStageKind::Hash, 1, 0, t0 + 2s);
  note_photo_done_at(t0);
  reset_perf_counters();

  PerfReport cleared = build_perf_report_at(t0 + 50s);
  EXPECT_TRUE(cleared.stages.empty());
  EXPECT_EQ(cleared.photos_done, 0u);
  EXPECT_FALSE(cleared.average_per_sec);

  // A stale first start would stretch the new step back to the old one.
  record_stage_time_at(PerfStageKind::Hash, 1, 0, t0 + 101s);
  PerfReport report = build_perf_report_at(t0 + 102s);
  ASSERT_EQ(report.stages.size(), 1u);
  EXPECT_EQ(report.stages[0].count, 1u);
  // The new step runs from 100 s to 101 s after t0 and becomes the base itself. Measured from the
  // old step's start at 1 s, it would read 99 to 100.
  EXPECT_DOUBLE_EQ(report.stages[0].from_secs, 0.0);
  EXPECT_DOUBLE_EQ(report.stages[0].to_secs, 1.0);
}

TEST_F(PerfReportTest, AverageRateNeedsTwoSecondsSinceTheFirstPhoto) {
  // The rate runs from the first photo to the moment of the report, not to the last photo: 4
  // photos over 2 s give 2.0. Exactly 2 s is already enough.
  for (int i = 0; i < 4; ++i) note_photo_done_at(t0 + std::chrono::milliseconds(100 * i));
  EXPECT_FALSE(build_perf_report_at(t0 + 1s).average_per_sec);
  auto average = build_perf_report_at(t0 + 2s).average_per_sec;
  ASSERT_TRUE(average);
  EXPECT_DOUBLE_EQ(*average, 2.0);

  reset_perf_counters();
  EXPECT_FALSE(build_perf_report_at(t0 + 10s).average_per_sec);
  note_photo_done_at(t0 + 20s);
  EXPECT_FALSE(build_perf_report_at(t0 + 21s).average_per_sec);
  // The reset also forgot the old first photo, so the time runs from 20 s: one photo over 2.5 s
  // gives 0.4.
  average = build_perf_report_at(t0 + 22500ms).average_per_sec;
  ASSERT_TRUE(average);
  EXPECT_DOUBLE_EQ(*average, 1.0 / 2.5);
}

// One shared instant is enough for the windowed rate, which compares the counts seen when reports
// are built.
void note_photos(int count, Instant at) {
  for (int i = 0; i < count; ++i) note_photo_done_at(at);
}

TEST_F(PerfReportTest, WindowedRateNeedsTwoSecondsOfSamples) {
  // Built for its side effect: it leaves a sample of 0 photos at t0. The report at 2.5 s measures
  // against it, so 10 photos give 4 per second.
  build_perf_report_at(t0);
  note_photos(10, t0 + 500ms);
  EXPECT_FALSE(build_perf_report_at(t0 + 1s).photos_per_sec);
  auto rate = build_perf_report_at(t0 + 2500ms).photos_per_sec;
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(*rate, 10 / 2.5);
}

TEST_F(PerfReportTest, WindowedRateForgetsSamplesOlderThanThirtySeconds) {
  build_perf_report_at(t0);  // 0 done
  note_photos(10, t0 + 5s);
  build_perf_report_at(t0 + 10s);  // 10 done
  note_photos(20, t0 + 15s);
  build_perf_report_at(t0 + 20s);  // 30 done
  note_photos(35, t0 + 40s);
  // The sample at 10 s is now 35 s old, so the one at 0 s goes; the one at 20 s is only 25 s old.
  auto rate = build_perf_report_at(t0 + 45s).photos_per_sec;
  ASSERT_TRUE(rate);
  // The window keeps one sample at least 30 s old as its base: 65 photos now less 10 at the 10 s
  // mark, over 35 s, is about 1.57 per second.
  EXPECT_DOUBLE_EQ(*rate, (65.0 - 10.0) / 35.0);
}

TEST_F(PerfReportTest, CpuRateNeedsASampleMoreThanAFifthOfASecondOld) {
  build_perf_report_at(t0);  // leaves a sample at t0, whatever came before
  auto cpu = build_perf_report_at(t0 + 1s).cpu_percent;
  ASSERT_TRUE(cpu);
  // The second between the samples is made up while the CPU time is real, so no exact figure can
  // be expected.
  EXPECT_GE(*cpu, 0.0);
  // These are 0.1 s and exactly 0.2 s after the last sample, both too close. Neither may replace
  // that sample, or frequent reports would keep pushing it forward and never get a figure.
  EXPECT_FALSE(build_perf_report_at(t0 + 1100ms).cpu_percent);
  EXPECT_FALSE(build_perf_report_at(t0 + 1200ms).cpu_percent);
  // The sample taken at 1 s stayed, so 1.25 s is far enough from it.
  EXPECT_TRUE(build_perf_report_at(t0 + 1250ms).cpu_percent);
}

TEST_F(PerfReportTest, ResetKeepsTheCpuSample) {
  build_perf_report_at(t0);
  reset_perf_counters();
  // A figure needs an earlier sample, so a reset that dropped the one from t0 would leave this
  // empty.
  EXPECT_TRUE(build_perf_report_at(t0 + 1s).cpu_percent);
}

TEST_F(PerfReportTest, ReportsTheMemoryOfTheProcess) {
  PerfReport report = build_perf_report_at(t0);
  ASSERT_TRUE(report.memory_mb);
  ASSERT_TRUE(report.private_mb);
  EXPECT_GT(*report.memory_mb, 0.0);
  EXPECT_GT(*report.private_mb, 0.0);
}

// The fractions show the rounding in the line: 3.14159 prints as 3.1, 12.4 as 12, 250.6 as 251 and
// 300.6 as 301. Each case then removes some of the optional parts.
PerfReport known_report() {
  PerfReport report;
  report.level = 3;
  report.level_name = "Quick";
  report.workers = 5;
  report.max_workers = 6;
  report.cores = 8;
  report.photos_done = 120;
  report.photos_per_sec = 3.14159;
  PerfStage decode;
  decode.name = "decode";
  decode.count = 100;
  decode.mean_ms = 12.4;
  PerfStage video_decode;
  video_decode.name = "video decode";
  video_decode.count = 3;
  video_decode.mean_ms = 250.6;
  report.stages = {decode, video_decode};
  report.cpu_percent = 153.4;
  report.memory_mb = 512.4;
  report.private_mb = 300.6;
  return report;
}

TEST(PerfStageLine, PiecesInOrder) {
  struct Case {
    const char* what;
    std::function<void(PerfReport&)> change;
    std::string line;
  };
  // The memory part needs both of its figures: with private_mb gone, the known 512.4 is left out
  // too. A bar comes before the stages and before the CPU figure, but not before memory.
  const Case cases[] = {
      {"everything", [](PerfReport&) {},
       "[perf] Quick (5 of 6 workers) 3.1 photos/s done 120 | decode 12ms video decode 251ms | cpu 153% mem 512 MB "
       "(private 301)"},
      {"no rate, stages or cpu",
       [](PerfReport& r) {
         r.photos_per_sec.reset();
         r.stages.clear();
         r.cpu_percent.reset();
       },
       "[perf] Quick (5 of 6 workers) done 120 mem 512 MB (private 301)"},
      {"no stages", [](PerfReport& r) { r.stages.clear(); },
       "[perf] Quick (5 of 6 workers) 3.1 photos/s done 120 | cpu 153% mem 512 MB (private 301)"},
      {"private memory unknown", [](PerfReport& r) { r.private_mb.reset(); },
       "[perf] Quick (5 of 6 workers) 3.1 photos/s done 120 | decode 12ms video decode 251ms | cpu 153%"},
      {"no memory at all",
       [](PerfReport& r) {
         r.memory_mb.reset();
         r.private_mb.reset();
         r.cpu_percent.reset();
       },
       "[perf] Quick (5 of 6 workers) 3.1 photos/s done 120 | decode 12ms video decode 251ms"},
  };
  for (const Case& c : cases) {
    // A fresh report for each case, so that parts removed by one are back for the next.
    PerfReport report = known_report();
    c.change(report);
    EXPECT_EQ(format_perf_stage_line(report), c.line) << c.what;
  }
}

TEST(PerfRunSummary, OneLinePerStageWithAlignedColumns) {
  PerfReport report;
  report.level = 4;
  report.level_name = "Fastest";
  report.workers = 6;
  report.max_workers = 6;
  report.photos_done = 1500;
  PerfStage read;
  read.name = "read";
  read.count = 42;
  read.mean_ms = 3.25;
  read.max_ms = 17.8;
  read.total_secs = 0.1365;
  read.from_secs = 0.0;
  // Sets the run length, as it is later than the 80 s of the stage listed last. The plain seconds
  // are rounded to 126, while the minutes form drops the fraction and gives 2m05s.
  read.to_secs = 125.7;
  read.avg_threads = 0.0011;
  PerfStage frames;
  frames.name = "video frames";
  // Seven digits are one more than the count column holds; the number is printed whole and pushes
  // the rest of its row one place right.
  frames.count = 1234567;
  frames.mean_ms = 812.4;
  frames.max_ms = 2500.0;
  frames.total_secs = 1003.02;
  frames.from_secs = 12.34;
  frames.to_secs = 80.0;
  frames.avg_threads = 14.86;
  report.stages = {read, frames};

  // The run length is the latest end of any stage, not of the last one listed.
  EXPECT_EQ(
      format_perf_run_summary(report),
      "[perf] RUN TOOK 126s (2m05s) from the first step to the last: 1500 photos done, 6 of 6 workers (Fastest):\n"
      "[perf]   read              0.0s to   125.7s  x42     busy      0.1s  avg   0.0 threads  mean 3ms max 18ms\n"
      "[perf]   video frames     12.3s to    80.0s  x1234567 busy   1003.0s  avg  14.9 threads  mean 812ms max "
      "2500ms");
}

TEST(StageCounters, KeepsCountTotalAndExtremes) {
  StageCounters counters;
  EXPECT_EQ(counters.first_start_ns.load(), StageCounters::kNoStart);
  // Arguments are the end and the length in nanoseconds, so the three steps start at 600, 4'900
  // and 500. The last one recorded has the earliest start but not the latest end, so both extremes
  // must be compared on each call.
  counters.record(1'000, 400);
  counters.record(5'000, 100);
  counters.record(3'000, 2'500);
  EXPECT_EQ(counters.count.load(), 3u);
  EXPECT_EQ(counters.total_ns.load(), 3'000u);
  EXPECT_EQ(counters.longest_ns.load(), 2'500u);
  EXPECT_EQ(counters.first_start_ns.load(), 500u);
  EXPECT_EQ(counters.last_end_ns.load(), 5'000u);

  // A step longer than the time since the reference starts at the reference.
  counters.record(10, 50);
  // Clamped, since 10 - 50 would wrap in unsigned arithmetic. 0 is thus a real start, and an empty
  // counter is marked with kNoStart instead.
  EXPECT_EQ(counters.first_start_ns.load(), 0u);

  counters.reset();
  EXPECT_EQ(counters.count.load(), 0u);
  EXPECT_EQ(counters.total_ns.load(), 0u);
  EXPECT_EQ(counters.longest_ns.load(), 0u);
  EXPECT_EQ(counters.first_start_ns.load(), StageCounters::kNoStart);
  EXPECT_EQ(counters.last_end_ns.load(), 0u);
}

TEST(StageCounters, NoStepIsLostBetweenThreads) {
  StageCounters counters;
  constexpr std::uint64_t kThreads = 4, kSteps = 10'000;
  std::vector<std::thread> workers;
  for (std::uint64_t t = 0; t < kThreads; ++t)
    workers.emplace_back([&counters, t] {
      // Ends differ for every step and lengths grow with i and t, so the expected values can be
      // worked out exactly: 40'000 steps, the longest 10'003 ns, the last end at 1'040'000.
      for (std::uint64_t i = 1; i <= kSteps; ++i) counters.record(1'000'000 + t * kSteps + i, i + t);
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(counters.count.load(), kThreads * kSteps);
  // The sum of i + t over all steps: 4 * 50'005'000 for the i part and 10'000 * 6 for the t part,
  // 200'080'000 in all. One lost update would make it smaller.
  EXPECT_EQ(counters.total_ns.load(), kThreads * kSteps * (kSteps + 1) / 2 + kSteps * (0 + 1 + 2 + 3));
  EXPECT_EQ(counters.longest_ns.load(), kSteps + kThreads - 1);
  EXPECT_EQ(counters.last_end_ns.load(), 1'000'000 + kThreads * kSteps);
  // Thread t's steps start at 1'000'000 + t * kSteps - t; thread 0's first step is the earliest.
  EXPECT_EQ(counters.first_start_ns.load(), 1'000'000u);
}

}  // namespace
}  // namespace moxel::core
