#include "app/browse/library_records.hpp"

namespace moxel::index {

void write_json(core::JsonWriter& w, const ShareCounts& r) {
  w.object().field("unsynced", r.unsynced).field("private", r.private_count);
}

void write_json(core::JsonWriter& w, const DuplicateGroup& r) {
  w.object().field("hash", r.hash).field("photos", r.photos).field("keeper", r.keeper).field("synced", r.synced);
}

}  // namespace moxel::index

namespace moxel::app {

void write_json(core::JsonWriter& w, const BuildStamp& r) {
  w.object().field("commit", r.commit).field("modified", r.modified);
}

void write_json(core::JsonWriter& w, const AnalysisOptions& r) {
  w.object().field("tags", r.tags).field("faces", r.faces);
}

}  // namespace moxel::app

namespace moxel::analysis {

void write_json(core::JsonWriter& w, const AnalysisStatus& r) {
  w.object()
      .field("models", r.models)
      .field("model_done", r.model_done)
      .field("model_total", r.model_total)
      .field("done", r.done)
      .field("total", r.total)
      .field("paused", r.paused)
      .field("error", r.error);
}

}  // namespace moxel::analysis
