// The geo tests' folders are the shared temporary folder.
#pragma once

#include "support/temp_folder.hpp"

namespace moxel::geo::testing {

using test_support::TempFolder;

}  // namespace moxel::geo::testing
