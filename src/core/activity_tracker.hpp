// The in-memory record of the background jobs the Processing panel shows. Workers report progress;
// the activity feed takes a snapshot once a second. At most one live entry per job kind, plus a
// short list of recently finished runs. No operation fails or blocks a worker for long.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/held_mutex.hpp"
#include "core/json_record.hpp"

namespace moxel::core {

class WorkingRegistry;

enum class TaskKind : std::uint8_t {
  Scan = 0,
  Read = 1,
  Thumbnails = 2,
  AutoTags = 3,
  Faces = 4,
  Analysing = 5,
  FaceGroups = 6,
  Duplicates = 7,
  CopyToMaster = 8,
  Models = 9,
  FaceModels = 10,
  CloudWait = 11,
  Email = 12,
  Export = 13,
};

enum class TaskState : std::uint8_t { Running = 0, Waiting = 1, Paused = 2, Error = 3, Done = 4 };

// The JSON texts: "scan", "copy_to_master", … and "running", "done", …
std::string_view task_kind_name(TaskKind kind);
std::string_view task_state_name(TaskState state);

// One progress report.
struct ActivityUpdate {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> bytes_total;
  std::optional<std::string> note;
  std::uint64_t done = 0;
  std::uint64_t bytes_done = 0;
  TaskState state = TaskState::Running;
  TaskKind kind = TaskKind::Scan;
};

// One item a job works on.
struct ActivityItem {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t secs = 0;                                       // time the item has been in work
  std::string source;                                           // empty for items from the working registry
  std::optional<std::pair<std::uint64_t, std::uint64_t>> step;  // (step done, steps in all)

  friend bool operator==(const ActivityItem&, const ActivityItem&) = default;

  static constexpr std::string_view json_name = "ActivityItem";
  static constexpr auto json_fields() {
    using R = ActivityItem;
    return std::tuple{core::json_field("name", &R::name), core::json_field("bytes", &R::bytes),
                      core::json_field("secs", &R::secs), core::json_field("source", &R::source),
                      core::json_field("step", &R::step)};
  }
};

// The view of one job that a snapshot carries.
struct ActivityTask {
  TaskKind kind = TaskKind::Scan;
  TaskState state = TaskState::Running;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::optional<double> per_sec;
  std::optional<double> bytes_per_sec;
  std::optional<std::uint64_t> eta_secs;
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> finished_ms;
  std::optional<std::uint64_t> waiting_secs;
  std::optional<std::string> note;
  std::optional<ActivityItem> current;
  std::vector<ActivityItem> items;
  std::optional<std::string> place;

  friend bool operator==(const ActivityTask&, const ActivityTask&) = default;

  static constexpr std::string_view json_name = "ActivityTask";
  static constexpr auto json_fields() {
    using R = ActivityTask;
    return std::tuple{core::json_field("kind", &R::kind),
                      core::json_field("state", &R::state),
                      core::json_field("done", &R::done),
                      core::json_field("total", &R::total),
                      core::json_field("bytes_done", &R::bytes_done),
                      core::json_field("bytes_total", &R::bytes_total),
                      core::json_field("per_sec", &R::per_sec),
                      core::json_field("bytes_per_sec", &R::bytes_per_sec),
                      core::json_field("eta_secs", &R::eta_secs),
                      core::json_field("started_ms", &R::started_ms),
                      core::json_field("finished_ms", &R::finished_ms),
                      core::json_field("waiting_secs", &R::waiting_secs),
                      core::json_field("note", &R::note),
                      core::json_field("current", &R::current),
                      core::json_field("items", &R::items),
                      core::json_field("place", &R::place)};
  }
};

struct ActivitySnapshot {
  std::vector<ActivityTask> tasks;
  std::vector<ActivityTask> finished;  // recently finished runs, newest first
  std::optional<std::uint64_t> eta_secs;
  std::int64_t now_ms = 0;

  static constexpr std::string_view json_name = "ActivitySnapshot";
  static constexpr auto json_fields() {
    using R = ActivitySnapshot;
    return std::tuple{core::json_field("tasks", &R::tasks), core::json_field("finished", &R::finished),
                      core::json_field("eta_secs", &R::eta_secs), core::json_field("now_ms", &R::now_ms)};
  }
};

// One per process, shared by every thread that reports. Each operation holds the tracker's lock
// for its whole work; the clock is read before the lock is taken.
class ActivityTracker {
 public:
  // Running and waiting jobs are shown once they are `min_show_ms` old (0 shows every job).
  ActivityTracker(std::shared_ptr<const Clock> clock, std::uint64_t min_show_ms);
  ~ActivityTracker();
  ActivityTracker(const ActivityTracker&) = delete;
  ActivityTracker& operator=(const ActivityTracker&) = delete;

  // A report whose state is not done: starts, restarts or updates the job of its kind.
  void activity_start(const ActivityUpdate& update);
  // A done report: final counters for the unfinished job of its kind. A running job lingers for
  // 15 s, so that a start of the same kind within that time continues the same run; any other
  // job ends now. Without an unfinished job the report is dropped.
  void activity_progress(const ActivityUpdate& update);
  // Ends the unfinished job of the kind now, whatever its state.
  void activity_finish(TaskKind kind);

  // These replace a value of the unfinished job of the kind; without one they do nothing.
  void activity_set_current(TaskKind kind, std::optional<ActivityItem> current);
  void activity_set_items(TaskKind kind, std::vector<ActivityItem> items);
  void activity_set_text(TaskKind kind, std::optional<std::string> place);

  ActivitySnapshot snapshot_activities();

  // Shows the oldest file in analysis as the current item of read, analysing, auto_tags and
  // faces, and the oldest file being copied as that of copy_to_master. A file is shown once it is
  // `min_age_ms` in work, or at once when it reports steps; otherwise `current` is cleared.
  void sync_activity_from_working(const WorkingRegistry& registry, std::uint64_t min_age_ms);

 private:
  struct Entry;

  void close_lingering(std::int64_t now) MOXEL_REQUIRES(tasks_mutex_);
  Entry* find_unfinished(TaskKind kind) MOXEL_REQUIRES(tasks_mutex_);

  const std::shared_ptr<const Clock> clock_;
  const std::uint64_t min_show_ms_;

  HeldMutex tasks_mutex_;
  std::optional<std::int64_t> last_update_ms_ MOXEL_GUARDED_BY(tasks_mutex_);
  std::vector<Entry> entries_ MOXEL_GUARDED_BY(tasks_mutex_);  // at most one per kind, in order of first appearance
  std::vector<ActivityTask> recent_ MOXEL_GUARDED_BY(tasks_mutex_);  // newest first
  std::int64_t wait_total_ms_ MOXEL_GUARDED_BY(tasks_mutex_) = 0;    // time spent while a cloud wait was under way
};

}  // namespace moxel::core
