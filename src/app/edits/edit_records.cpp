#include "app/edits/edit_records.hpp"

namespace moxel::app {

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
