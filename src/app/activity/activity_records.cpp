#include "app/activity/activity_records.hpp"

#include <array>

namespace moxel::core {

std::span<const std::string_view> json_variants(TaskKind) {
  static const auto kNames = json_variant_table<TaskKind, 14>(task_kind_name);
  return kNames;
}

std::span<const std::string_view> json_variants(TaskState) {
  static const auto kNames = json_variant_table<TaskState, 5>(task_state_name);
  return kNames;
}

void write_json(JsonWriter& w, const ActivityItem& r) {
  w.object()
      .field("name", r.name)
      .field("bytes", r.bytes)
      .field("secs", r.secs)
      .field("source", r.source)
      .field("step", r.step);
}

void write_json(JsonWriter& w, const ActivityTask& r) {
  w.object()
      .field("kind", r.kind)
      .field("state", r.state)
      .field("done", r.done)
      .field("total", r.total)
      .field("bytes_done", r.bytes_done)
      .field("bytes_total", r.bytes_total)
      .field("per_sec", r.per_sec)
      .field("bytes_per_sec", r.bytes_per_sec)
      .field("eta_secs", r.eta_secs)
      .field("started_ms", r.started_ms)
      .field("finished_ms", r.finished_ms)
      .field("waiting_secs", r.waiting_secs)
      .field("note", r.note)
      .field("current", r.current)
      .field("items", r.items)
      .field("place", r.place);
}

void write_json(JsonWriter& w, const ActivitySnapshot& r) {
  w.object()
      .field("tasks", r.tasks)
      .field("finished", r.finished)
      .field("eta_secs", r.eta_secs)
      .field("now_ms", r.now_ms);
}

void write_json(JsonWriter& w, const PerfStage& r) {
  w.object()
      .field("name", r.name)
      .field("count", r.count)
      .field("mean_ms", r.mean_ms)
      .field("max_ms", r.max_ms)
      .field("total_secs", r.total_secs)
      .field("from_secs", r.from_secs)
      .field("to_secs", r.to_secs)
      .field("avg_threads", r.avg_threads);
}

void write_json(JsonWriter& w, const PerfReport& r) {
  w.object()
      .field("level", r.level)
      .field("level_name", r.level_name)
      .field("workers", r.workers)
      .field("max_workers", r.max_workers)
      .field("cores", r.cores)
      .field("photos_done", r.photos_done)
      .field("photos_per_sec", r.photos_per_sec)
      .field("average_per_sec", r.average_per_sec)
      .field("stages", r.stages)
      .field("memory_mb", r.memory_mb)
      .field("private_mb", r.private_mb)
      .field("cpu_percent", r.cpu_percent);
}

}  // namespace moxel::core
