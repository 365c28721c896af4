/*
 * Copies the metadata reader's findings field by field into the library's record, unchanged except
 * that the video flag becomes kind 1, or 0 otherwise.
 */
#include "analysis/media_facts.hpp"

namespace moxel::analysis {

index::MediaFacts media_facts_of(const image::MediaMeta& meta) {
  index::MediaFacts facts;
  facts.kind = meta.is_video ? 1 : 0;
  facts.width = meta.width;
  facts.height = meta.height;
  facts.taken_at = meta.taken_at;
  facts.camera = meta.camera;
  facts.gps_lat = meta.gps_lat;
  facts.gps_lon = meta.gps_lon;
  facts.duration_ms = meta.duration_ms;
  return facts;
}

}  // namespace moxel::analysis
