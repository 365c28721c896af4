// The twelve ready-made layouts the Collage tool starts from.
#pragma once

#include <vector>

#include "app/collage/collage_records.hpp"

namespace moxel::app {

// In their fixed order; made anew on each call.
std::vector<CollageTemplate> collage_layouts();

}  // namespace moxel::app
