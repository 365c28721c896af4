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

void write_json(core::JsonWriter& w, const ShareCounts& r) {
  w.object().field("unsynced", r.unsynced).field("private", r.private_count);
}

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

void write_json(core::JsonWriter& w, const PhotoTag& r) { w.object().field("tag", r.tag).field("score", r.score); }

}  // namespace moxel::app
