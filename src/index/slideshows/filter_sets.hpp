// Filter sets: named, saved live filters that Browse calls up again and live slideshows start
// from. Names are unique without regard to the case of ASCII letters (the column's NOCASE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/slideshows/live_filter.hpp"

namespace moxel::index {

struct FilterSet {
  std::int64_t id = 0;
  std::string name;
  LiveFilter filter;
  friend bool operator==(const FilterSet&, const FilterSet&) = default;

  static constexpr std::string_view json_name = "FilterSet";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &FilterSet::id), core::json_field("name", &FilterSet::name),
                      core::json_field("filter", &FilterSet::filter)};
  }
};

inline constexpr std::size_t kFilterSetNameMax = 80;

// Trimmed and cut to 80 characters; an empty name is refused with "Type a name for the filter set.".
core::Result<std::string> filter_set_name(std::string_view name);

core::Result<std::vector<FilterSet>> list_filter_sets_db(const LibraryDb& db);
core::Result<std::optional<FilterSet>> filter_set_by_id(const LibraryDb& db, std::int64_t id);
core::Result<FilterSet> save_filter_set_db(const LibraryDb& db, std::string_view name, LiveFilter filter);
core::Result<FilterSet> rename_filter_set_db(const LibraryDb& db, std::int64_t id, std::string_view name);
core::Status delete_filter_set_db(const LibraryDb& db, std::int64_t id);

}  // namespace moxel::index
