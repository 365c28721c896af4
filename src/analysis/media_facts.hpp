// The facts the library keeps of a file, from what its metadata says.
#pragma once

#include "image/media_meta.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::analysis {

// Kind, size as displayed, taken time, camera, place and length, as the metadata reader found them.
index::MediaFacts media_facts_of(const image::MediaMeta& meta);

}  // namespace moxel::analysis
