// A process-wide, lock-free tally of how long each processing step takes, and the performance
// report built from it (step timings, throughput, CPU and memory of the process).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace moxel::core {

enum class PerfStageKind : std::uint8_t {
  Read = 0,
  Meta = 1,
  Hash = 2,
  Decode = 3,
  Thumb = 4,
  Embed = 5,
  Faces = 6,
  Art = 7,
  Store = 8,
  Photo = 9,
  Wait = 10,
  Frames = 11,
  Dupes = 12,
  Scan = 13,
};

inline constexpr std::size_t kPerfStageCount = 14;

// The stage's name in the photo table ("decode") or in the video table ("video decode").
std::string_view perf_stage_name(PerfStageKind stage, bool video);

// The tally of one stage. Times are nanoseconds since the tally's reference instant.
struct StageCounters {
  static constexpr std::uint64_t kNoStart = std::numeric_limits<std::uint64_t>::max();

  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> total_ns{0};
  std::atomic<std::uint64_t> longest_ns{0};
  std::atomic<std::uint64_t> first_start_ns{kNoStart};
  std::atomic<std::uint64_t> last_end_ns{0};

  // Adds one step of `duration_ns` that ended at `end_ns`; safe from any number of threads at once.
  void record(std::uint64_t end_ns, std::uint64_t duration_ns);
  void reset();
};

struct StageTimer {
  std::chrono::steady_clock::time_point start;
  PerfStageKind stage;
};

// Steps recorded on the calling thread afterwards go to the video table when `video` is set.
void mark_video_thread(bool video);

StageTimer start_stage_timer(PerfStageKind stage);
// Records the time since the timer's start, in the table the calling thread's flag picks now.
void finish_stage_timer(const StageTimer& timer);
void finish_stage_timer_at(const StageTimer& timer, std::chrono::steady_clock::time_point now);

// A stage timer that ends on every way out of a step.
class StageScope {
 public:
  explicit StageScope(PerfStageKind stage) : timer_(start_stage_timer(stage)) {}
  ~StageScope() { finish_stage_timer(timer_); }
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;

 private:
  StageTimer timer_;
};
// Records a step of the given length that ends now.
void record_stage_time(PerfStageKind stage, std::uint64_t seconds, std::uint32_t nanoseconds);
void record_stage_time_at(PerfStageKind stage, std::uint64_t seconds, std::uint32_t nanoseconds,
                          std::chrono::steady_clock::time_point now);

void note_photo_done();
void note_photo_done_at(std::chrono::steady_clock::time_point now);

// Clears both stage tables, the photo count, the run start and the rate window. The CPU sample
// stays, so the next report still has a CPU rate.
void reset_perf_counters();

// One row of the report; times in seconds are counted from the earliest start of any stage.
struct PerfStage {
  std::string name;
  std::uint64_t count = 0;
  double mean_ms = 0;
  double max_ms = 0;
  double total_secs = 0;
  double from_secs = 0;
  double to_secs = 0;
  double avg_threads = 0;

  static constexpr std::string_view json_name = "PerfStage";
  static constexpr auto json_fields() {
    using R = PerfStage;
    return std::tuple{core::json_field("name", &R::name),
                      core::json_field("count", &R::count),
                      core::json_field("mean_ms", &R::mean_ms),
                      core::json_field("max_ms", &R::max_ms),
                      core::json_field("total_secs", &R::total_secs),
                      core::json_field("from_secs", &R::from_secs),
                      core::json_field("to_secs", &R::to_secs),
                      core::json_field("avg_threads", &R::avg_threads)};
  }
};

struct PerfReport {
  std::uint8_t level = 0;
  std::string level_name;
  std::uint64_t workers = 0;
  std::uint64_t max_workers = 0;
  std::uint64_t cores = 0;
  std::uint64_t photos_done = 0;
  std::optional<double> photos_per_sec;
  std::optional<double> average_per_sec;
  // Photo stages that ran, in stage order, then the video stages that ran.
  std::vector<PerfStage> stages;
  std::optional<double> memory_mb;
  std::optional<double> private_mb;
  std::optional<double> cpu_percent;

  static constexpr std::string_view json_name = "PerfReport";
  static constexpr auto json_fields() {
    using R = PerfReport;
    return std::tuple{core::json_field("level", &R::level),
                      core::json_field("level_name", &R::level_name),
                      core::json_field("workers", &R::workers),
                      core::json_field("max_workers", &R::max_workers),
                      core::json_field("cores", &R::cores),
                      core::json_field("photos_done", &R::photos_done),
                      core::json_field("photos_per_sec", &R::photos_per_sec),
                      core::json_field("average_per_sec", &R::average_per_sec),
                      core::json_field("stages", &R::stages),
                      core::json_field("memory_mb", &R::memory_mb),
                      core::json_field("private_mb", &R::private_mb),
                      core::json_field("cpu_percent", &R::cpu_percent)};
  }
};

// Builds the report. Each call adds a sample to the rate window and may renew the CPU sample.
PerfReport build_perf_report();
PerfReport build_perf_report_at(std::chrono::steady_clock::time_point now);

// The one-line progress text.
std::string format_perf_stage_line(const PerfReport& report);
// The closing summary of a run: one line, then one line per stage.
std::string format_perf_run_summary(const PerfReport& report);

}  // namespace moxel::core
