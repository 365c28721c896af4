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

void write_json(core::JsonWriter& w, const CloudState& r) {
  w.object().field("source", r.source).field("online_only", r.online_only).field("problem", r.problem);
}

void write_json(core::JsonWriter& w, const Burst& r) { w.object().field("photos", r.photos).field("best", r.best); }

}  // namespace moxel::app
