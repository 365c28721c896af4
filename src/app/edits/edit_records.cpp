/*
 * Writes a saved frame as a JSON object of id and name.
 */
#include "app/edits/edit_records.hpp"

namespace moxel::app {

void write_json(core::JsonWriter& w, const SavedFrame& r) { w.object().field("id", r.id).field("name", r.name); }

}  // namespace moxel::app
