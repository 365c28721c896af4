// The names of the Processing panel's job kinds and states on the wire; the job list and the
// speed report are the core library's own records.
#pragma once
#include <span>
#include <string_view>

#include "core/activity_tracker.hpp"
#include "core/json_writer.hpp"
#include "core/perf_report.hpp"

// In core's namespace, beside the types, so that the field writers and readers find them.
namespace moxel::core {
std::span<const std::string_view> json_variants(TaskKind);
std::span<const std::string_view> json_variants(TaskState);
}  // namespace moxel::core
