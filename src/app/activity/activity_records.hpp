// The JSON forms of the Processing panel's job list and of the analysis speed report; the
// records themselves are the core library's. Written only.
#pragma once
#include <span>
#include <string_view>

#include "core/activity_tracker.hpp"
#include "core/json_writer.hpp"
#include "core/perf_report.hpp"

// In core's namespace, beside the types, so that the field writers find them.
namespace moxel::core {
std::span<const std::string_view> json_variants(TaskKind);
std::span<const std::string_view> json_variants(TaskState);
void write_json(JsonWriter& w, const ActivityItem& item);
void write_json(JsonWriter& w, const ActivityTask& task);
void write_json(JsonWriter& w, const ActivitySnapshot& snapshot);
void write_json(JsonWriter& w, const PerfStage& stage);
void write_json(JsonWriter& w, const PerfReport& report);
}  // namespace moxel::core
