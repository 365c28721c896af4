// The analysis tests' folders are the shared temporary folder.
#pragma once

#include "support/temp_folder.hpp"

namespace moxel::analysis::testing {

using test_support::TempFolder;

}  // namespace moxel::analysis::testing
