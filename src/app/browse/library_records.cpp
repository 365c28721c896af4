/*
 * Turns the records answered by the browse, tag, undo and analysis features into JSON objects.
 * There is one write_json overload for each record type, placed in the namespace of that type so
 * that argument-dependent lookup can find it. Each overload opens an object on the writer it is
 * given and chains the fields in a fixed order, keeping no state of its own. The key strings are
 * what the page reads, so renaming a member leaves the JSON unchanged, while changing a key string
 * does not.
 */
#include "app/browse/library_records.hpp"

namespace moxel::core {

void write_json(JsonWriter& w, const TagCount& r) {
  w.object()
      .field("tag", r.tag)
      .field("count", r.count)
      .field("category", r.category)
      .field("category_photos", r.category_photos);
}

}  // namespace moxel::core

namespace moxel::index {

void write_json(core::JsonWriter& w, const DuplicateGroup& r) {
  w.object().field("hash", r.hash).field("photos", r.photos).field("keeper", r.keeper).field("synced", r.synced);
}

// The keys of several words use underscores, as in no_location, while argument keys such as
// recentSince do not. The tag_group_names list is filled by the facet_counts command after the
// summary has run.
void write_json(core::JsonWriter& w, const FacetCounts& r) {
  w.object()
      .field("photos", r.photos)
      .field("videos", r.videos)
      .field("folders", r.folders)
      .field("tags", r.tags)
      .field("tag_groups", r.tag_groups)
      .field("tag_group_names", r.tag_group_names)
      .field("people", r.people)
      .field("trips", r.trips)
      .field("recent", r.recent)
      .field("cameras", r.cameras)
      .field("no_location", r.no_location);
}

void write_json(core::JsonWriter& w, const UserTagCount& r) {
  w.object().field("name", r.name).field("count", r.count);
}

void write_json(core::JsonWriter& w, const TagUsage& r) { w.object().field("name", r.name).field("on", r.on); }

void write_json(core::JsonWriter& w, const UndoState& r) { w.object().field("undo", r.undo).field("redo", r.redo); }

void write_json(core::JsonWriter& w, const UndoEvent& r) {
  w.object()
      .field("what", r.what)
      .field("label", r.label)
      .field("note", r.note)
      .field("tables", r.tables)
      .field("state", r.state);
}

void write_json(core::JsonWriter& w, const LocationCounts& r) {
  w.object().field("without", r.without).field("undated", r.undated).field("total", r.total);
}

}  // namespace moxel::index

namespace moxel::app {

void write_json(core::JsonWriter& w, const ActiveFilters& r) {
  w.object()
      .field("tag", r.tag)
      .field("person", r.person)
      .field("camera", r.camera)
      .field("utag", r.utag)
      .field("missing", r.missing)
      .field("share", r.share)
      .field("find", r.find);
}

// The header's json_fields lists the same two keys, so a key renamed here must be renamed there
// too.
void write_json(core::JsonWriter& w, const BuildStamp& r) {
  w.object().field("commit", r.commit).field("modified", r.modified);
}

void write_json(core::JsonWriter& w, const AnalysisOptions& r) {
  w.object().field("tags", r.tags).field("faces", r.faces);
}

void write_json(core::JsonWriter& w, const PhotoTag& r) { w.object().field("tag", r.tag).field("score", r.score); }

}  // namespace moxel::app

namespace moxel::analysis {

// Two separate progress pairs are written, model_done with model_total and done with total; they
// must not be mixed.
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

// The folder key is written even when the folder was not found and its value is empty.
void write_json(core::JsonWriter& w, const LatestItem& r) {
  w.object()
      .field("id", r.id)
      .field("mtime", r.mtime)
      .field("size", r.size)
      .field("name", r.name)
      .field("folder", r.folder)
      .field("kind", r.kind);
}

}  // namespace moxel::analysis
