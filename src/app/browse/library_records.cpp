#include "app/browse/library_records.hpp"

namespace moxel::index {

void write_json(core::JsonWriter& w, const ShareCounts& r) {
  w.object().field("unsynced", r.unsynced).field("private", r.private_count);
}

}  // namespace moxel::index
