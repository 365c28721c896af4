/*
 * Compares the JSON text that `to_json` writes for activity snapshots, task enumerations and the
 * performance report with literal strings. Records are built in memory, so no tracker or clock
 * takes part and the tests share no state. Because whole strings are compared, key order, the
 * spelling of unset values and the form of numbers are fixed here, and a change to any of them in
 * the writer fails these tests.
 */
#include "app/activity/activity_records.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace moxel::core {
namespace {

TEST(ActivityRecords, SnapshotWrites) {
  // An unset estimate is written as null, while empty lists stay `[]`, so a reader can loop over
  // them without a null check.
  EXPECT_EQ(to_json(ActivitySnapshot{}), R"({"tasks":[],"finished":[],"eta_secs":null,"now_ms":0})");

  ActivityTask running;
  running.kind = TaskKind::CopyToMaster;
  running.state = TaskState::Running;
  running.done = 3;
  running.total = 10;
  running.bytes_done = 100;
  running.per_sec = 0.5;
  running.eta_secs = 14;
  running.started_ms = 1000;
  running.note = "Copying";
  // The pair becomes a two-element array, `"step":[1,4]`; the item below has no pair and gets
  // `"step":null`.
  running.current = ActivityItem{"a.jpg", 2048, 3, "", std::pair<std::uint64_t, std::uint64_t>{1, 4}};
  running.items = {ActivityItem{"b.jpg", 1, 0, "onedrive", std::nullopt}};
  ActivityTask done;
  done.kind = TaskKind::CloudWait;
  done.state = TaskState::Done;
  // JSON has no infinity, so the writer must give null, the same text as for a rate that was never
  // set.
  done.bytes_per_sec = std::numeric_limits<double>::infinity();
  done.started_ms = 5;
  done.finished_ms = 8005;
  done.waiting_secs = 2;
  done.place = "Inbox";
  ActivitySnapshot snapshot{{running}, {done}, 14, 20000};
  EXPECT_EQ(to_json(snapshot),
            R"({"tasks":[{"kind":"copy_to_master","state":"running","done":3,"total":10,"bytes_done":100,)"
            R"("bytes_total":null,"per_sec":0.5,"bytes_per_sec":null,"eta_secs":14,"started_ms":1000,)"
            R"("finished_ms":null,"waiting_secs":null,"note":"Copying","current":{"name":"a.jpg","bytes":2048,)"
            R"("secs":3,"source":"","step":[1,4]},"items":[{"name":"b.jpg","bytes":1,"secs":0,"source":"onedrive",)"
            R"("step":null}],"place":null}],"finished":[{"kind":"cloud_wait","state":"done","done":0,"total":null,)"
            R"("bytes_done":0,"bytes_total":null,"per_sec":null,"bytes_per_sec":null,"eta_secs":null,)"
            R"("started_ms":5,"finished_ms":8005,"waiting_secs":2,"note":null,"current":null,"items":[],)"
            R"("place":"Inbox"}],"eta_secs":14,"now_ms":20000})");
}

// Names are matched by position: index 8 must write `copy_to_master`. An enumerator put in the
// middle shifts the later ones. One added at the end is not covered until the array and the
// literal loop bound both grow.
TEST(ActivityRecords, EnumerationNames) {
  const char* kinds[] = {"scan",        "read",        "thumbnails", "auto_tags",      "faces",
                         "analysing",   "face_groups", "duplicates", "copy_to_master", "models",
                         "face_models", "cloud_wait",  "email",      "export"};
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(to_json(static_cast<TaskKind>(i)), "\"" + std::string(kinds[i]) + "\"");
  }
  const char* states[] = {"running", "waiting", "paused", "error", "done"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(to_json(static_cast<TaskState>(i)), "\"" + std::string(states[i]) + "\"");
  }
}

TEST(ActivityRecords, PerfReportWrites) {
  PerfReport report;
  report.level = 2;
  report.level_name = "Balanced";
  report.workers = 3;
  report.max_workers = 4;
  report.cores = 6;
  EXPECT_EQ(to_json(report),
            R"({"level":2,"level_name":"Balanced","workers":3,"max_workers":4,"cores":6,"photos_done":0,)"
            R"("photos_per_sec":null,"average_per_sec":null,"stages":[],"memory_mb":null,"private_mb":null,)"
            R"("cpu_percent":null})");
  report.photos_done = 40;
  report.photos_per_sec = 2.5;
  report.average_per_sec = 2.0;
  // The values are positional, in the order of the keys expected below. Whole doubles keep a
  // decimal part (30 gives `30.0`), while the integer count stays `4`.
  report.stages = {PerfStage{"video decode", 4, 12.5, 30, 0.05, 0, 1.25, 0}};
  report.memory_mb = 512.25;
  report.private_mb = 300;
  // NaN is written as null too, so this field reads the same as in the first half, where it was
  // unset.
  report.cpu_percent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_json(report),
            R"({"level":2,"level_name":"Balanced","workers":3,"max_workers":4,"cores":6,"photos_done":40,)"
            R"("photos_per_sec":2.5,"average_per_sec":2.0,"stages":[{"name":"video decode","count":4,)"
            R"("mean_ms":12.5,"max_ms":30.0,"total_secs":0.05,"from_secs":0.0,"to_secs":1.25,"avg_threads":0.0}],)"
            R"("memory_mb":512.25,"private_mb":300.0,"cpu_percent":null})");
}

}  // namespace
}  // namespace moxel::core
