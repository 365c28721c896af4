// The recorder of statement costs, as the tests name it.
#pragma once

#include "index/statement_costs.hpp"

namespace moxel::test_support {

using index::StatementCost;
using index::StatementCostRecorder;

}  // namespace moxel::test_support
