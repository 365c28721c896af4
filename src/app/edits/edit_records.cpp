#include "app/edits/edit_records.hpp"

namespace moxel::app {

void write_json(core::JsonWriter& w, const Crop& r) {
  w.object().field("x", r.x).field("y", r.y).field("w", r.w).field("h", r.h);
}

void read_json(core::JsonRecordReader& r, Crop& crop) {
  r.name("Crop").field("x", crop.x).field("y", crop.y).field("w", crop.w).field("h", crop.h);
}

void write_json(core::JsonWriter& w, const Recipe& r) {
  w.object()
      .field("v", r.v)
      .field("turn", r.turn)
      .field("flip", r.flip)
      .field("crop", r.crop)
      .field("brightness", r.brightness)
      .field("contrast", r.contrast)
      .field("saturation", r.saturation)
      .field("warmth", r.warmth)
      .field("tint", r.tint)
      .field("mono", r.mono);
}

void read_json(core::JsonRecordReader& r, Recipe& recipe) {
  r.name("Recipe")
      .defaulted("v", recipe.v)
      .defaulted("turn", recipe.turn)
      .defaulted("flip", recipe.flip)
      .defaulted("crop", recipe.crop)
      .defaulted("brightness", recipe.brightness)
      .defaulted("contrast", recipe.contrast)
      .defaulted("saturation", recipe.saturation)
      .defaulted("warmth", recipe.warmth)
      .defaulted("tint", recipe.tint)
      .defaulted("mono", recipe.mono);
}

void read_json(core::JsonRecordReader& r, SaveChoice& choice) {
  r.name("SaveChoice")
      .field("dir", choice.dir)
      .field("name", choice.name)
      .field("format", choice.format)
      .field("quality", choice.quality)
      .field("today", choice.today)
      .field("tag", choice.tag)
      .field("library", choice.library)
      .field("show", choice.show);
}

void write_json(core::JsonWriter& w, const SavedFrame& r) { w.object().field("id", r.id).field("name", r.name); }

}  // namespace moxel::app
