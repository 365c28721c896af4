/*
 * Carries the collage records to and from JSON: layouts are written, while frames, the page to
 * save and BuiltInfo are read. Each function chains one call per key, and for the collage records
 * the keys are those of the json_fields lists in the header, so a renamed key has to change in
 * both places.
 */
#include "app/collage/collage_records.hpp"

namespace moxel::app {

void write_json(core::JsonWriter& w, const CollageCell& r) {
  w.object().field("x", r.x).field("y", r.y).field("w", r.w).field("h", r.h);
}

void write_json(core::JsonWriter& w, const CollageTemplate& r) {
  w.object().field("id", r.id).field("label", r.label).field("cells", r.cells);
}

void read_json(core::JsonRecordReader& r, FrameArg& f) {
  r.name("FrameArg")
      .field("photo_id", f.photo_id)
      .field("x", f.x)
      .field("y", f.y)
      .field("w", f.w)
      .field("h", f.h)
      .field("focus_x", f.focus_x)
      .field("focus_y", f.focus_y)
      .field("zoom", f.zoom);
}

// Colours stay plain strings here; collage_page_of parses them and refuses a bad one before it
// looks up a photo.
void read_json(core::JsonRecordReader& r, SaveArgs& a) {
  r.name("SaveArgs")
      .field("paper_w_mm", a.paper_w_mm)
      .field("paper_h_mm", a.paper_h_mm)
      .field("dpi", a.dpi)
      .field("background", a.background)
      .field("corner_mm", a.corner_mm)
      .field("border_mm", a.border_mm)
      .field("border_colour", a.border_colour)
      .field("shadow", a.shadow)
      .field("frames", a.frames);
}

// The last three keys go through defaulted(), the first five through field().
void read_json(core::JsonRecordReader& r, BuiltInfo& info) {
  r.name("BuiltInfo")
      .field("key", info.key)
      .field("width", info.width)
      .field("height", info.height)
      .field("dpi", info.dpi)
      .field("levels", info.levels)
      .defaulted("built_at", info.built_at)
      .defaulted("cols", info.cols)
      .defaulted("rows", info.rows);
}

}  // namespace moxel::app
