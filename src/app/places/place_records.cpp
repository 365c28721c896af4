/*
 * Writes the place and trip records as JSON objects. The quoted keys are what a reader of the JSON
 * sees, so a member can be renamed freely while a key cannot. Argument-dependent look-up searches
 * a record's own namespace, so each overload has to stay in the namespace of its type.
 */
#include "app/places/place_records.hpp"

namespace moxel::geo {

void write_json(core::JsonWriter& w, const PlaceName& r) {
  w.object().field("landmark", r.landmark).field("locality", r.locality);
}

void write_json(core::JsonWriter& w, const Trip& r) {
  w.object()
      .field("start", r.start)
      .field("end", r.end)
      .field("since", r.since)
      .field("until", r.until)
      .field("nights", r.nights)
      .field("days", r.days)
      .field("photos", r.photos)
      .field("videos", r.videos)
      .field("name", r.name);
}

void write_json(core::JsonWriter& w, const TripStop& r) {
  w.object()
      .field("lat", r.lat)
      .field("lon", r.lon)
      .field("first", r.first)
      .field("last", r.last)
      .field("days", r.days)
      .field("items", r.items);
}

void write_json(core::JsonWriter& w, const TripRoute& r) { w.object().field("stops", r.stops).field("path", r.path); }

}  // namespace moxel::geo

namespace moxel::app {

// Stands in moxel::app, apart from the geo overloads, for that look-up.
void write_json(core::JsonWriter& w, const FoundPlace& r) {
  w.object()
      .field("key", r.key)
      .field("name", r.name)
      .field("label", r.label)
      .field("kind", r.kind)
      .field("photos", r.photos);
}

}  // namespace moxel::app
