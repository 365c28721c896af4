#include "app/collage/collage_records.hpp"

namespace moxel::app {

void read_json(core::JsonRecordReader& r, SourceArg& s) {
  r.name("SourceArg")
      .field("which", s.which)
      .field("tag", s.tag)
      .field("order", s.order)
      .field("folder_id", s.folder_id)
      .field("kind", s.kind)
      .field("bounds", s.bounds)
      .field("max_id", s.max_id)
      .field("since", s.since)
      .field("until", s.until)
      .field("search", s.search);
}

void read_json(core::JsonRecordReader& r, DraftArgs& a) {
  r.name("DraftArgs")
      .field("source", a.source)
      .field("target", a.target)
      .field("focus_x", a.focus_x)
      .field("focus_y", a.focus_y)
      .field("zoom", a.zoom)
      .field("paper_w_mm", a.paper_w_mm)
      .field("paper_h_mm", a.paper_h_mm)
      .field("dpi", a.dpi)
      .field("tile_mm", a.tile_mm)
      .field("gap", a.gap)
      .field("blend", a.blend);
}

void write_json(core::JsonWriter& w, const MosaicIndexResult& r) {
  w.object().field("candidates", r.candidates).field("skipped", r.skipped);
}

void write_json(core::JsonWriter& w, const MosaicDraft& r) {
  w.object()
      .field("jpeg_base64", r.jpeg_base64)
      .field("cols", r.cols)
      .field("rows", r.rows)
      .field("tiles", r.tiles)
      .field("photos", r.photos)
      .field("skipped", r.skipped)
      .field("gap_used", r.gap_used)
      .field("key", r.key);
}

void write_json(core::JsonWriter& w, const MosaicStatus& r) {
  w.object().field("phase", r.phase).field("done", r.done).field("total", r.total);
}

void write_json(core::JsonWriter& w, const BuiltInfo& r) {
  w.object()
      .field("key", r.key)
      .field("width", r.width)
      .field("height", r.height)
      .field("dpi", r.dpi)
      .field("levels", r.levels)
      .field("built_at", r.built_at)
      .field("cols", r.cols)
      .field("rows", r.rows);
}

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

void write_json(core::JsonWriter& w, const MosaicPreview& r) { w.object().field("jpeg_base64", r.jpeg_base64); }

}  // namespace moxel::app
