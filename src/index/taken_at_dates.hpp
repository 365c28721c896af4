// The user's date rules in the settings table, and the `taken_at` column they decide.
#pragma once

#include <cstdint>

#include "core/core_error.hpp"
#include "core/date_rules.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct DateSummary {
  std::uint64_t total = 0;
  std::uint64_t odd = 0;
  std::uint64_t none_inside = 0;
  std::uint64_t from_file = 0;
  std::uint64_t undated = 0;
  friend bool operator==(const DateSummary&, const DateSummary&) = default;

  static constexpr std::string_view json_name = "DateSummary";
  static constexpr auto json_fields() {
    using R = DateSummary;
    return std::tuple{core::json_field("total", &R::total), core::json_field("odd", &R::odd),
                      core::json_field("none_inside", &R::none_inside), core::json_field("from_file", &R::from_file),
                      core::json_field("undated", &R::undated)};
  }
};

// The stored rules; the defaults when none are stored or they cannot be read.
core::DateRules load_date_rules(const LibraryDb& db);
core::Status save_date_rules(const LibraryDb& db, const core::DateRules& rules);
// How the rules work out over the present, non-duplicate items.
core::Result<DateSummary> count_date_outcomes(const LibraryDb& db, const core::DateRules& rules);
// Rewrites `taken_at` of every row in one transaction, and notes the rules it applied; returns the
// number of rows changed.
core::Result<std::uint64_t> recompute_taken_at(const LibraryDb& db, const core::DateRules& rules);
// The open's date upkeep: `recompute_taken_at` by the stored rules when they are not the ones the
// dates were last worked out by. Every writer of a row decides its date by the stored rules, so
// while those stay as they were, the dates do too and the library is not read.
core::Result<std::uint64_t> upkeep_taken_at(const LibraryDb& db);

}  // namespace moxel::index
