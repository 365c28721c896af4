/*
 * Tallies timed steps and finished photos from many threads in relaxed atomics and turns them into
 * a report and its two text forms. A step ends in record_step, which picks the photo or video
 * table by the calling thread's flag and folds the step into that stage's counters.
 * build_perf_report_at snapshots those counters and adds throughput, CPU and memory figures. The
 * windowed rate and the CPU percentage compare against samples kept from earlier reports, so how
 * often reports are built shapes both. Each of those sample stores has its own mutex, while
 * recording a step takes none.
 */
#include "core/perf_report.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <fstream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/held_mutex.hpp"
#include "core/perf_presets.hpp"

namespace moxel::core {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

// Longest duration record_stage_time_at passes on; longer ones are cut to it.
constexpr std::uint64_t kMaxDurationNs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Indexed by the numeric value of PerfStageKind, as is the video list below, so a new or moved
// stage must change the enum, kPerfStageCount and both lists together.
constexpr std::array<std::string_view, kPerfStageCount> kPhotoStageNames = {
    "read", "meta",  "hash",  "decode", "thumb",  "embed", "faces",
    "art",  "store", "photo", "wait",   "frames", "dupes", "scan"};
constexpr std::array<std::string_view, kPerfStageCount> kVideoStageNames = {
    "video read", "video meta",  "video hash", "video decode", "video thumb",  "video embed", "video faces",
    "video art",  "video store", "video",      "video wait",   "video frames", "video dupes", "video scan"};

// Times are counted from an instant fixed when the program loads, before any step can start, so
// that the first step recorded keeps its start.
Instant reference_instant() {
  static const Instant instant = SteadyClock::now();
  return instant;
}
[[maybe_unused]] const Instant reference_fixed_at_load = reference_instant();

std::array<StageCounters, kPerfStageCount> photo_stages;
std::array<StageCounters, kPerfStageCount> video_stages;
// Chosen per thread rather than per step: a step lands in the table this flag names when the step
// ends, not when it starts.
thread_local bool video_thread = false;

std::atomic<std::uint64_t> photos_done{0};

// When the first photo since the counters were reset was done, in the steady clock's ticks; kNoRun
// before it. A single value, set once and read alone, so an atomic rather than a lock on every photo.
constexpr Instant::rep kNoRun = std::numeric_limits<Instant::rep>::min();
std::atomic<Instant::rep> run_first{kNoRun};

struct RateSample {
  Instant at;
  std::uint64_t photos_done;
};
HeldMutex rate_window_lock;
// Photo counts at the times of earlier reports, oldest first; windowed_rate adds to it and trims
// it, and reset_perf_counters empties it.
std::deque<RateSample> rate_window MOXEL_GUARDED_BY(rate_window_lock);

struct CpuSample {
  Instant at;
  std::uint64_t cpu_ns;
};
HeldMutex cpu_sample_lock;
// The baseline for the next CPU percentage; none until the first report that can read the process
// clock.
std::optional<CpuSample> cpu_sample MOXEL_GUARDED_BY(cpu_sample_lock);

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// An interval that runs backwards counts as 0, so the cast to unsigned cannot turn it into a huge
// duration.
std::uint64_t nanoseconds_between(Instant from, Instant to) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

double seconds_between(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }

// A failed exchange reloads seen with the value another thread stored, so the loop retries only
// while the candidate is still larger. lower_to works the same way for a minimum.
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
  std::uint64_t seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

void lower_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
  std::uint64_t seen = value.load(std::memory_order_relaxed);
  while (candidate < seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

void record_step(PerfStageKind stage, std::uint64_t duration_ns, Instant now) {
  auto& table = video_thread ? video_stages : photo_stages;
  table[static_cast<std::size_t>(stage)].record(nanoseconds_between(reference_instant(), now), duration_ns);
}

// This clock adds up the CPU time of all threads of the process, which is why cpu_rate can exceed
// 100 percent.
std::optional<std::uint64_t> process_cpu_ns() {
  timespec spent{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(spent.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(spent.tv_nsec);
}

// The kB figure of a "/proc/self/status" line such as "VmRSS:\t  123 kB".
std::optional<std::uint64_t> status_kilobytes(std::string_view line, std::string_view key) {
  // The size test comes first so that line[key.size()] exists, and the colon test stops a longer
  // key that merely begins with this one from matching.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') return std::nullopt;
  line.remove_prefix(key.size() + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  std::uint64_t kilobytes = 0;
  // Parsing stops at the first character that is not a digit, so the trailing " kB" does no harm.
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
  if (error != std::errc()) return std::nullopt;
  return kilobytes;
}

struct MemoryUse {
  std::optional<double> working_set_mb;
  std::optional<double> private_mb;
};

// Working set is the resident size; private commit is the anonymous memory, resident or swapped.
MemoryUse read_memory_use() {
  std::ifstream status("/proc/self/status");
  std::optional<std::uint64_t> resident, anonymous, swapped;
  std::string line;
  while (std::getline(status, line)) {
    if (auto kb = status_kilobytes(line, "VmRSS")) resident = kb;
    else if (auto anon_kb = status_kilobytes(line, "RssAnon")) anonymous = anon_kb;
    else if (auto swap_kb = status_kilobytes(line, "VmSwap")) swapped = swap_kb;
  }
  // The kernel's kB are units of 1024 bytes, so 2048 kB become 2.0 MB.
  auto to_mb = [](std::uint64_t kilobytes) { return static_cast<double>(kilobytes) * 1024.0 / 1048576.0; };
  MemoryUse use;
  if (resident) use.working_set_mb = to_mb(*resident);
  // Needs both figures; with either line absent the private size stays unset rather than being too
  // small.
  if (anonymous && swapped) use.private_mb = to_mb(*anonymous + *swapped);
  return use;
}

// Photos per second over roughly the last 30 seconds. The oldest sample is dropped only when the
// one after it is itself at least 30 seconds old, so the window still spans that long once enough
// time has passed. With samples at 0, 10, 20 and now 45 seconds, the one at 0 goes (45 - 10 is
// 35), the one at 10 stays (45 - 20 is 25), and the span is 35 seconds.
std::optional<double> windowed_rate(Instant now, std::uint64_t done) {
  MutexLock lock(rate_window_lock);
  rate_window.push_back({now, done});
  while (rate_window.size() >= 3 &&
         std::chrono::duration_cast<std::chrono::seconds>(now - rate_window[1].at).count() >= 30)
    rate_window.pop_front();
  const RateSample& oldest = rate_window.front();
  double span = seconds_between(oldest.at, now);
  // Also covers the first report after a reset, where the oldest sample is the one just added and
  // the span is 0, so the division is never reached.
  if (span < 2.0) return std::nullopt;
  // The caller read done before this lock was taken, so another report or a reset may have left a
  // larger count in the window; the rate is then 0 instead of a wrapped number.
  return static_cast<double>(saturating_sub(done, oldest.photos_done)) / span;
}

// Mean rate since the first finished photo, not since the reset, so time spent before any photo
// was done does not lower it.
std::optional<double> average_rate(Instant now, std::uint64_t done) {
  const Instant::rep first = run_first.load(std::memory_order_relaxed);
  if (first == kNoRun) return std::nullopt;
  double since = seconds_between(Instant(Instant::duration(first)), now);
  if (since < 2.0) return std::nullopt;
  return static_cast<double>(done) / since;
}

// CPU use since the last stored sample, where 100 percent is one processor kept busy: 3 seconds of
// CPU time over 2 elapsed seconds give 150. The first call only stores the baseline and returns
// none.
std::optional<double> cpu_rate(Instant now) {
  auto cpu_ns = process_cpu_ns();
  if (!cpu_ns) return std::nullopt;
  MutexLock lock(cpu_sample_lock);
  if (!cpu_sample) {
    cpu_sample = CpuSample{now, *cpu_ns};
    return std::nullopt;
  }
  double elapsed = seconds_between(cpu_sample->at, now);
  // The old sample is kept here, so reports in quick succession let the interval grow until it is
  // long enough to measure.
  if (elapsed <= 0.2) return std::nullopt;
  double percent = static_cast<double>(saturating_sub(*cpu_ns, cpu_sample->cpu_ns)) / 1e9 / elapsed * 100.0;
  cpu_sample = CpuSample{now, *cpu_ns};
  return percent;
}

struct CounterSnapshot {
  std::uint64_t count, total_ns, longest_ns, first_start_ns, last_end_ns;
};

// The fields are loaded one by one, not as a unit, so a step recorded meanwhile may show in some
// of them and not in others.
CounterSnapshot snapshot(const StageCounters& counters) {
  return {counters.count.load(std::memory_order_relaxed), counters.total_ns.load(std::memory_order_relaxed),
          counters.longest_ns.load(std::memory_order_relaxed), counters.first_start_ns.load(std::memory_order_relaxed),
          counters.last_end_ns.load(std::memory_order_relaxed)};
}

// The count must not be zero, as the mean divides by it; stage_rows skips empty stages for this
// reason.
PerfStage stage_row(std::string_view name, const CounterSnapshot& counters, std::uint64_t base_ns) {
  PerfStage row;
  row.name = std::string(name);
  row.count = counters.count;
  row.mean_ms = static_cast<double>(counters.total_ns) / static_cast<double>(counters.count) / 1e6;
  row.max_ms = static_cast<double>(counters.longest_ns) / 1e6;
  row.total_secs = static_cast<double>(counters.total_ns) / 1e9;
  row.from_secs = static_cast<double>(saturating_sub(counters.first_start_ns, base_ns)) / 1e9;
  row.to_secs = static_cast<double>(saturating_sub(counters.last_end_ns, base_ns)) / 1e9;
  double span = row.to_secs - row.from_secs;
  // Busy time over the stage's own span: 6 seconds of work between second 1 and second 3 means 3
  // threads on average. A span of a millisecond or less gives 0 instead of a meaningless quotient.
  row.avg_threads = span > 0.001 ? row.total_secs / span : 0.0;
  return row;
}

// Takes two passes, since no row can be written before the earliest start in both tables is known.
// Photo and video rows share that zero point, so their times can be compared.
std::vector<PerfStage> stage_rows() {
  std::array<CounterSnapshot, kPerfStageCount> photo, video;
  std::optional<std::uint64_t> base_ns;
  for (std::size_t i = 0; i < kPerfStageCount; ++i) {
    // Everything below works on these copies, so a reset on another thread cannot turn a count to
    // zero between the test and the division in stage_row.
    photo[i] = snapshot(photo_stages[i]);
    video[i] = snapshot(video_stages[i]);
    for (const CounterSnapshot* counters : {&photo[i], &video[i]})
      if (counters->count != 0)
        base_ns = std::min(base_ns.value_or(counters->first_start_ns), counters->first_start_ns);
  }
  std::vector<PerfStage> rows;
  for (bool videos : {false, true}) {
    const auto& counters = videos ? video : photo;
    for (std::size_t i = 0; i < kPerfStageCount; ++i)
      if (counters[i].count != 0)
        rows.push_back(
            stage_row(perf_stage_name(static_cast<PerfStageKind>(i), videos), counters[i], base_ns.value_or(0)));
  }
  return rows;
}

}  // namespace

std::string_view perf_stage_name(PerfStageKind stage, bool video) {
  auto index = static_cast<std::size_t>(stage);
  return video ? kVideoStageNames[index] : kPhotoStageNames[index];
}

void StageCounters::record(std::uint64_t end_ns, std::uint64_t duration_ns) {
  count.fetch_add(1, std::memory_order_relaxed);
  total_ns.fetch_add(duration_ns, std::memory_order_relaxed);
  raise_to(longest_ns, duration_ns);
  // The start is worked out from the end: a step ending at 5000 ns that took 2000 started at 3000.
  // One longer than the time since the reference instant is taken to start at 0.
  lower_to(first_start_ns, saturating_sub(end_ns, duration_ns));
  raise_to(last_end_ns, end_ns);
}

void StageCounters::reset() {
  count.store(0, std::memory_order_relaxed);
  total_ns.store(0, std::memory_order_relaxed);
  longest_ns.store(0, std::memory_order_relaxed);
  // The largest value, not 0, marks "no step yet"; with 0 here lower_to could never store a real
  // start.
  first_start_ns.store(kNoStart, std::memory_order_relaxed);
  last_end_ns.store(0, std::memory_order_relaxed);
}

void mark_video_thread(bool video) { video_thread = video; }

StageTimer start_stage_timer(PerfStageKind stage) { return {SteadyClock::now(), stage}; }

void finish_stage_timer(const StageTimer& timer) { finish_stage_timer_at(timer, SteadyClock::now()); }

void finish_stage_timer_at(const StageTimer& timer, Instant now) {
  record_step(timer.stage, nanoseconds_between(timer.start, now), now);
}

void record_stage_time(PerfStageKind stage, std::uint64_t seconds, std::uint32_t nanoseconds) {
  record_stage_time_at(stage, seconds, nanoseconds, SteadyClock::now());
}

void record_stage_time_at(PerfStageKind stage, std::uint64_t seconds, std::uint32_t nanoseconds, Instant now) {
  std::uint64_t duration_ns = kMaxDurationNs;
  // The limit is tested by division before multiplying, so the product cannot overflow. With 0
  // nanoseconds, 9223372036 seconds still fit and one more second leaves the maximum in place.
  if (seconds <= (kMaxDurationNs - nanoseconds) / 1'000'000'000u) duration_ns = seconds * 1'000'000'000u + nanoseconds;
  record_step(stage, duration_ns, now);
}

void note_photo_done() { note_photo_done_at(SteadyClock::now()); }

void note_photo_done_at(Instant now) {
  photos_done.fetch_add(1, std::memory_order_relaxed);
  Instant::rep unset = kNoRun;
  // The plain load spares later photos the costlier exchange. When several threads see kNoRun
  // together, the exchange lets one of them set the start and the others leave it alone.
  if (run_first.load(std::memory_order_relaxed) == kNoRun)
    run_first.compare_exchange_strong(unset, now.time_since_epoch().count(), std::memory_order_relaxed);
}

void reset_perf_counters() {
  for (auto* table : {&photo_stages, &video_stages})
    for (StageCounters& counters : *table) counters.reset();
  photos_done.store(0, std::memory_order_relaxed);
  run_first.store(kNoRun, std::memory_order_relaxed);
  MutexLock lock(rate_window_lock);
  rate_window.clear();
}

PerfReport build_perf_report() { return build_perf_report_at(SteadyClock::now()); }

PerfReport build_perf_report_at(Instant now) {
  PerfReport report;
  PerfPreset preset = current_perf_preset();
  // Read once and used for both worker counts and the core count, so the three agree even if the
  // affinity changes while the report is built.
  std::size_t processors = processor_count();
  report.level = static_cast<std::uint8_t>(preset);
  report.level_name = std::string(perf_preset_name(preset));
  report.workers = workers_for_preset_on(preset, processors);
  report.max_workers = max_workers_on(processors);
  report.cores = processors;
  // Loaded once, so the windowed rate, the average and the reported total all rest on the same
  // count.
  report.photos_done = photos_done.load(std::memory_order_relaxed);
  report.photos_per_sec = windowed_rate(now, report.photos_done);
  report.average_per_sec = average_rate(now, report.photos_done);
  report.stages = stage_rows();
  MemoryUse memory = read_memory_use();
  report.memory_mb = memory.working_set_mb;
  report.private_mb = memory.private_mb;
  report.cpu_percent = cpu_rate(now);
  return report;
}

// Figures that are unset are left out rather than shown as zero; memory appears only when both of
// its figures are known.
std::string format_perf_stage_line(const PerfReport& report) {
  std::string line = fmt::format("[perf] {} ({} of {} workers)", report.level_name, report.workers, report.max_workers);
  if (report.photos_per_sec) line += fmt::format(" {:.1f} photos/s", *report.photos_per_sec);
  line += fmt::format(" done {}", report.photos_done);
  if (!report.stages.empty()) {
    line += " |";
    for (const PerfStage& stage : report.stages) line += fmt::format(" {} {:.0f}ms", stage.name, stage.mean_ms);
  }
  if (report.cpu_percent) line += fmt::format(" | cpu {:.0f}%", *report.cpu_percent);
  if (report.memory_mb && report.private_mb)
    line += fmt::format(" mem {:.0f} MB (private {:.0f})", *report.memory_mb, *report.private_mb);
  return line;
}

std::string format_perf_run_summary(const PerfReport& report) {
  double took = 0;
  // Row times count from the earliest start of any stage, so the latest end is the length of the
  // whole run. It stays 0 when no stage ran.
  for (const PerfStage& stage : report.stages) took = std::max(took, stage.to_secs);
  auto whole = static_cast<std::uint64_t>(took);
  std::string text = fmt::format(
      "[perf] RUN TOOK {:.0f}s ({}m{:02}s) from the first step to the last: {} photos done, {} of {} workers ({}):",
      took, whole / 60, whole % 60, report.photos_done, report.workers, report.max_workers, report.level_name);
  for (const PerfStage& stage : report.stages)
    text += fmt::format(
        "\n[perf]   {:<13} {:>7.1f}s to {:>7.1f}s  x{:<6} busy {:>8.1f}s  avg {:>5.1f} threads  mean {:.0f}ms max "
        "{:.0f}ms",
        stage.name, stage.from_secs, stage.to_secs, stage.count, stage.total_secs, stage.avg_threads, stage.mean_ms,
        stage.max_ms);
  return text;
}

}  // namespace moxel::core
