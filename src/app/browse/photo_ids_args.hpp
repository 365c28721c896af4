// The argument record of the commands that take a list of photo ids.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace moxel::app {

struct IdsArgs {
  std::vector<std::int64_t> ids;
  static constexpr auto json_fields() { return std::tuple{core::json_field("ids", &IdsArgs::ids)}; }
};

}  // namespace moxel::app
