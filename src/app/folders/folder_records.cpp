#include "app/folders/folder_records.hpp"

#include <array>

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
