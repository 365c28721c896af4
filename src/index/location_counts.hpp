// What the Missing data section counts over the visible library: photos without a location,
// without a date, and in all.
#pragma once

#include <cstdint>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct LocationCounts {
  std::int64_t without = 0;  // either coordinate absent
  std::int64_t undated = 0;
  std::int64_t total = 0;
  friend bool operator==(const LocationCounts&, const LocationCounts&) = default;

  static constexpr std::string_view json_name = "LocationCounts";
  static constexpr auto json_fields() {
    using R = LocationCounts;
    return std::tuple{core::json_field("without", &R::without), core::json_field("undated", &R::undated),
                      core::json_field("total", &R::total)};
  }
};

// Present, non-duplicate items with hidden mark 0; the Browse filters do not apply.
core::Result<LocationCounts> location_counts_db(const LibraryDb& db);

}  // namespace moxel::index
