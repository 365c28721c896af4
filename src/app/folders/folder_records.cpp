#include "app/folders/folder_records.hpp"

#include <array>

namespace moxel::index {

void write_json(core::JsonWriter& w, const LoadProgress& r) {
  w.object()
      .field("photos", r.photos)
      .field("shown", r.shown)
      .field("hashed", r.hashed)
      .field("tagged", r.tagged)
      .field("scanned", r.scanned)
      .field("faces", r.faces)
      .field("duplicates", r.duplicates)
      .field("pending", r.pending)
      .field("pending_videos", r.pending_videos);
}

}  // namespace moxel::index

namespace moxel::app {

void write_json(core::JsonWriter& w, const ScanStart& r) {
  w.object().field("folder_ids", r.folder_ids).field("queued", r.queued);
}

void write_json(core::JsonWriter& w, const ScanProgress& r) {
  w.object()
      .field("folder_id", r.folder_id)
      .field("seen", r.seen)
      .field("indexed", r.indexed)
      .field("to_index", r.to_index)
      .field("latest", r.latest)
      .field("place", r.place);
}

void write_json(core::JsonWriter& w, const FolderState& r) { w.object().field("id", r.id).field("state", r.state); }

std::span<const std::string_view> json_variants(FolderOrigin) {
  static constexpr std::array<std::string_view, 2> kNames{"known", "further"};
  return kNames;
}

void write_json(core::JsonWriter& w, const FolderSuggestion& r) {
  w.object()
      .field("path", r.path)
      .field("name", r.name)
      .field("kind", r.kind)
      .field("ticked", r.ticked)
      .field("note", r.note)
      .field("included_in", r.included_in);
}

void write_json(core::JsonWriter& w, const SuggestionCount& r) {
  w.object().field("path", r.path).field("n", r.n).field("capped", r.capped);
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

void write_json(core::JsonWriter& w, const CloudState& r) {
  w.object().field("source", r.source).field("online_only", r.online_only).field("problem", r.problem);
}

void write_json(core::JsonWriter& w, const Burst& r) { w.object().field("photos", r.photos).field("best", r.best); }

}  // namespace moxel::app
