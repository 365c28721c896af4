// How hard background work may use the machine: one process-wide preset that decides how many
// photos the analysis workers handle at once and at which priority background threads run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace moxel::core {

enum class PerfPreset : std::uint8_t { Gentle = 0, Light = 1, Balanced = 2, Quick = 3, Fastest = 4 };

// The three priority levels the presets use.
enum class ThreadPriority : std::uint8_t { Lowest, BelowNormal, Normal };

// The current preset; Balanced until set. Read afresh by every caller, without a lock.
PerfPreset current_perf_preset();
// Stores min(value, 4) and returns the preset stored.
PerfPreset set_perf_preset(std::uint8_t value);

// "Gentle", "Light", "Balanced", "Quick" or "Fastest"; values above 4 name Fastest.
std::string_view perf_preset_name(std::uint8_t value);
std::string_view perf_preset_name(PerfPreset preset);

// Logical processors available to this process; 4 when the system cannot tell.
std::size_t processor_count();

// Worker counts on a machine with `processors` logical processors.
std::size_t workers_for_preset_on(PerfPreset preset, std::size_t processors);
// The Fastest count, the most workers any preset runs.
std::size_t max_workers_on(std::size_t processors);

// The counts above for this machine and the current preset.
std::size_t workers_for_preset();
std::size_t max_workers();

ThreadPriority thread_priority_for_preset(PerfPreset preset);

// Sets the calling thread's priority from the current preset. Each thread remembers the level it
// last set and asks the system only when the wanted level differs; returns true when it asked.
// A failure (an unprivileged thread may not raise its priority again) is logged once and ignored.
bool apply_preset_thread_priority();
// False when the calling thread runs below the current preset's priority: it lowered itself for a
// gentler preset and the system refused to raise it again. Such a thread must be replaced by a new
// one to run at the preset's priority.
bool thread_runs_at_preset_priority();

// The stored effort setting: an unsigned 8-bit decimal number with an optional leading "+".
std::optional<std::uint8_t> parse_perf_preset_setting(std::string_view text);

}  // namespace moxel::core
