#include "app/places/place_records.hpp"

namespace moxel::app {

void read_json(core::JsonRecordReader& r, FindPlan& p) {
  r.name("FindPlan")
      .field("from", p.from)
      .field("to", p.to)
      .field("people", p.people)
      .field("places", p.places)
      .field("contents", p.contents);
}

void write_json(core::JsonWriter& w, const FindEstimate& r) {
  w.object().field("narrowed", r.narrowed).field("pictures", r.pictures).field("secs_per_picture", r.secs_per_picture);
}

void write_json(core::JsonWriter& w, const FindResult& r) {
  w.object()
      .field("narrowed", r.narrowed)
      .field("looked_at", r.looked_at)
      .field("shown", r.shown)
      .field("unchecked", r.unchecked)
      .field("left_out", r.left_out)
      .field("stopped", r.stopped)
      .field("run", r.run);
}

void write_json(core::JsonWriter& w, const FoundPerson& r) {
  w.object().field("id", r.id).field("name", r.name).field("photos", r.photos);
}

void write_json(core::JsonWriter& w, const FindPeopleResult& r) {
  w.object().field("asked", r.asked).field("options", r.options);
}

}  // namespace moxel::app
