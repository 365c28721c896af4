/*
 * Converts the browse view from JSON and the screen saver and desktop records to JSON. The keys
 * are spelled here and again in each record's json_fields, so a renamed key has to change in both.
 */
#include "app/slideshows/slideshow_records.hpp"

namespace moxel::app {

// A missing key leaves its field empty: {"folderId": 7} sets the folder alone.
void read_json(core::JsonRecordReader& r, BrowseView& v) {
  r.name("BrowseView")
      .defaulted("folderId", v.folder_id)
      .defaulted("kind", v.kind)
      .defaulted("bounds", v.bounds)
      .defaulted("since", v.since)
      .defaulted("until", v.until)
      .defaulted("label", v.label)
      .defaulted("recentDays", v.recent_days);
}

void write_json(core::JsonWriter& w, const SaverSlideshow& r) {
  w.object().field("show", r.show).field("photos", r.photos);
}

void write_json(core::JsonWriter& w, const OsItemState& r) {
  w.object().field("ours", r.ours).field("original", r.original);
}

void write_json(core::JsonWriter& w, const OsStatus& r) {
  w.object()
      .field("desktop", r.desktop)
      .field("lock", r.lock)
      .field("saver", r.saver)
      .field("scheduled", r.scheduled)
      .field("supported", r.supported);
}

}  // namespace moxel::app
