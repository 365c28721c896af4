#include "app/people/people_records.hpp"

#include <array>

namespace moxel::index {

std::span<const std::string_view> json_variants(FaceView) {
  static constexpr std::array<std::string_view, 3> kNames{"groups", "people", "hidden"};
  return kNames;
}

std::span<const std::string_view> json_variants(FaceOrder) {
  static constexpr std::array<std::string_view, 3> kNames{"best", "doubtful", "unchecked"};
  return kNames;
}

void write_json(core::JsonWriter& w, const PersonSuggestion& r) {
  w.object().field("person_id", r.person_id).field("name", r.name).field("score", r.score);
}

void write_json(core::JsonWriter& w, const PersonRow& r) {
  w.object()
      .field("id", r.id)
      .field("name", r.name)
      .field("hidden", r.hidden)
      .field("confirmed", r.confirmed)
      .field("photos", r.photos)
      .field("faces", r.faces)
      .field("unchecked", r.unchecked)
      .field("mixed", r.mixed)
      .field("looks_mixed", r.looks_mixed)
      .field("samples", r.samples)
      .field("custom_cover", r.custom_cover)
      .field("suggestion", r.suggestion);
}

void write_json(core::JsonWriter& w, const NamedPerson& r) {
  w.object().field("id", r.id).field("name", r.name).field("count", r.count).field("face_id", r.face_id);
}

void write_json(core::JsonWriter& w, const PhotoFace& r) {
  w.object()
      .field("id", r.id)
      .field("person_id", r.person_id)
      .field("person_name", r.person_name)
      .field("x", r.x)
      .field("y", r.y)
      .field("w", r.w)
      .field("h", r.h);
}

void write_json(core::JsonWriter& w, const FaceRow& r) {
  w.object()
      .field("id", r.id)
      .field("photo_id", r.photo_id)
      .field("mtime", r.mtime)
      .field("size", r.size)
      .field("x", r.x)
      .field("y", r.y)
      .field("w", r.w)
      .field("h", r.h);
}

void write_json(core::JsonWriter& w, const UnsortedFace& r) {
  w.object().field("tile", r.tile).field("suggestion", r.suggestion);
}

void write_json(core::JsonWriter& w, const FaceOverview& r) {
  w.object()
      .field("groups", r.groups)
      .field("people", r.people)
      .field("unsorted", r.unsorted)
      .field("hidden", r.hidden)
      .field("unchecked", r.unchecked)
      .field("rev", r.rev);
}

}  // namespace moxel::index

namespace moxel::analysis {

void write_json(core::JsonWriter& w, const PeopleStatus& r) {
  w.object()
      .field("models", r.models)
      .field("model_done", r.model_done)
      .field("model_total", r.model_total)
      .field("done", r.done)
      .field("total", r.total)
      .field("paused", r.paused)
      .field("rev", r.rev)
      .field("error", r.error);
}

}  // namespace moxel::analysis
