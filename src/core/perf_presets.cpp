/*
 * Keeps one process-wide effort level in an atomic byte and turns it into worker counts and
 * per-thread nice values. Changing the level only stores the byte: worker counts are computed from
 * it on each call, and a thread takes up the new priority when it next calls
 * apply_preset_thread_priority itself. Two thread-local records, the level last asked for and the
 * level last granted, link that call with thread_runs_at_preset_priority, which uses the granted
 * one to tell whether a refused raise left the thread behind.
 */
#include "core/perf_presets.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "core/core_error.hpp"
#include "core/log.hpp"

namespace moxel::core {
namespace {

constexpr std::uint8_t kFastestValue = static_cast<std::uint8_t>(PerfPreset::Fastest);

std::atomic<std::uint8_t> current_preset{static_cast<std::uint8_t>(PerfPreset::Balanced)};

// The level this thread last asked the system for; none until its first call.
thread_local std::optional<ThreadPriority> thread_priority_set;
// The level the system last granted this thread; none while it runs at the level it started with.
thread_local std::optional<ThreadPriority> thread_priority_held;

std::atomic<bool> priority_failure_logged{false};

// The Balanced count: half the processors, kept within 1 to 4. One processor gives 1, 6 give 3 and
// 16 give 4.
std::size_t base_workers(std::size_t processors) {
  return processors < 2 ? 1 : std::min<std::size_t>(processors / 2, 4);
}

int nice_value(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Lowest: return 19;
    case ThreadPriority::BelowNormal: return 10;
    case ThreadPriority::Normal: break;
  }
  return 0;
}

}  // namespace

PerfPreset current_perf_preset() {
  return static_cast<PerfPreset>(std::min(current_preset.load(std::memory_order_relaxed), kFastestValue));
}

PerfPreset set_perf_preset(std::uint8_t value) {
  std::uint8_t stored = std::min(value, kFastestValue);
  current_preset.store(stored, std::memory_order_relaxed);
  return static_cast<PerfPreset>(stored);
}

std::string_view perf_preset_name(std::uint8_t value) {
  switch (value) {
    case 0: return "Gentle";
    case 1: return "Light";
    case 2: return "Balanced";
    case 3: return "Quick";
    default: return "Fastest";
  }
}

std::string_view perf_preset_name(PerfPreset preset) { return perf_preset_name(static_cast<std::uint8_t>(preset)); }

std::size_t processor_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity mask is asked first because it can allow this process fewer processors than are
  // online; the online count is only the fallback.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::size_t>(online);
  return 4;
}

// Leaves two processors free, up to 12 workers, but never drops below the Balanced count: 8
// processors give 6, 16 give 12, and 2 have none to spare yet still give 1.
std::size_t max_workers_on(std::size_t processors) {
  std::size_t spare = processors < 2 ? 0 : processors - 2;
  return std::max(base_workers(processors), std::min<std::size_t>(spare, 12));
}

std::size_t workers_for_preset_on(PerfPreset preset, std::size_t processors) {
  std::size_t base = base_workers(processors);
  std::size_t top = max_workers_on(processors);
  switch (preset) {
    case PerfPreset::Gentle: return 1;
    case PerfPreset::Light: return std::max<std::size_t>(base / 2, 1);
    case PerfPreset::Balanced: return base;
    // Midway between Balanced and Fastest, rounded up: on 8 processors (4 + 6 + 1) / 2 is 5.
    case PerfPreset::Quick: return (base + top + 1) / 2;
    case PerfPreset::Fastest: break;
  }
  return top;
}

std::size_t workers_for_preset() { return workers_for_preset_on(current_perf_preset(), processor_count()); }

std::size_t max_workers() { return max_workers_on(processor_count()); }

ThreadPriority thread_priority_for_preset(PerfPreset preset) {
  switch (preset) {
    case PerfPreset::Gentle: return ThreadPriority::Lowest;
    case PerfPreset::Light:
    case PerfPreset::Balanced: return ThreadPriority::BelowNormal;
    case PerfPreset::Quick:
    case PerfPreset::Fastest: break;
  }
  return ThreadPriority::Normal;
}

bool apply_preset_thread_priority() {
  ThreadPriority wanted = thread_priority_for_preset(current_perf_preset());
  if (thread_priority_set == wanted) return false;
  // Remembered even when the call fails, so a refused raise is not retried on every step.
  thread_priority_set = wanted;
  // On Linux a nice value set for a thread id applies to that thread alone.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_value(wanted)) != 0) {
    // Saved at once, because the formatting and logging below may overwrite errno.
    int error_number = errno;
    if (!priority_failure_logged.exchange(true))
      log_line(fmt::format("[perf] could not set thread priority to nice {}: {}", nice_value(wanted),
                           os_error_text(error_number)));
  } else {
    thread_priority_held = wanted;
  }
  return true;
}

bool thread_runs_at_preset_priority() {
  if (!thread_priority_held) return true;
  const ThreadPriority wanted = thread_priority_for_preset(current_perf_preset());
  // A lower nice value means a higher priority, so a thread still above the preset's level passes
  // too. One granted 19 and then refused 0 fails, since 19 > 0.
  return nice_value(*thread_priority_held) <= nice_value(wanted);
}

std::optional<std::uint8_t> parse_perf_preset_setting(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value never passes 2559 and cannot wrap however long the text
    // is. "+3" gives 3 and "256" gives none; 5 to 255 pass here and are clamped by
    // set_perf_preset.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace moxel::core
