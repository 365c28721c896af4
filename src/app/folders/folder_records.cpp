#include "app/folders/folder_records.hpp"

#include <array>

namespace moxel::index {

void write_json(core::JsonWriter& w, const DuplicateStatus& r) {
  w.object()
      .field("done", r.done)
      .field("total", r.total)
      .field("groups", r.groups)
      .field("extra_files", r.extra_files)
      .field("extra_bytes", r.extra_bytes)
      .field("hidden", r.hidden)
      .field("paused", r.paused)
      .field("held", r.held);
}

void write_json(core::JsonWriter& w, const DateSummary& r) {
  w.object()
      .field("total", r.total)
      .field("odd", r.odd)
      .field("none_inside", r.none_inside)
      .field("from_file", r.from_file)
      .field("undated", r.undated);
}

}  // namespace moxel::index

namespace moxel::app {

std::span<const std::string_view> json_variants(FolderOrigin) {
  static constexpr std::array<std::string_view, 2> kNames{"known", "further"};
  return kNames;
}

void write_json(core::JsonWriter& w, const Report& r) {
  w.object()
      .field("at", r.at)
      .field("copied", r.copied)
      .field("already", r.already)
      .field("failed", r.failed)
      .field("paused", r.paused)
      .field("problems", r.problems)
      .field("seconds", r.seconds)
      .field("bytes", r.bytes);
}

void read_json(core::JsonRecordReader& r, Report& report) {
  r.name("Report")
      .field("at", report.at)
      .field("copied", report.copied)
      .field("already", report.already)
      .field("failed", report.failed)
      .field("paused", report.paused)
      .field("problems", report.problems)
      .field("seconds", report.seconds)
      .field("bytes", report.bytes);
}

void write_json(core::JsonWriter& w, const MasterCopyStatus& r) {
  w.object().field("pending", r.pending).field("copied", r.copied).field("running", r.running).field("last", r.last);
}

}  // namespace moxel::app
