// How many items of the browse scope each facet value would show: every facet is counted over the
// scope with its own chosen value left out, all other chosen values in force.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "core/user_tags.hpp"
#include "index/filter_hits.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct FacetFilters {
  std::optional<std::int64_t> person{};
  std::optional<std::int64_t> recent_since{};
  std::vector<std::vector<std::string>> tag_groups{};                 // the labels of each automatic-tag group
  std::vector<std::pair<std::int64_t, std::int64_t>> trip_windows{};  // [start, end) in taken_at seconds
  std::optional<std::string> tag{};
  std::optional<std::string> camera{};
  std::optional<core::UserTagFilter> utag{};
  std::optional<std::string> missing{};
  std::optional<std::string> share{};
  bool trip_dates = false;  // the scope's dates are the chosen trip's: trips count without them
};

struct FacetCounts {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> folders;  // [folder id, count], by id
  std::vector<std::pair<std::string, std::int64_t>> tags;      // [tag, count], by tag bytes
  std::vector<std::int64_t> tag_groups;
  std::vector<std::string> tag_group_names;                   // the caller's to fill
  std::vector<std::pair<std::int64_t, std::int64_t>> people;  // [person id, count], by id
  std::vector<std::int64_t> trips;
  std::int64_t recent = 0;
  std::vector<std::tuple<std::string, std::string, std::int64_t>> cameras;  // [vendor, name, count]
  std::int64_t no_location = 0;
  friend bool operator==(const FacetCounts&, const FacetCounts&) = default;

  static constexpr std::string_view json_name = "FacetCounts";
  static constexpr auto json_fields() {
    using R = FacetCounts;
    return std::tuple{
        core::json_field("photos", &R::photos),          core::json_field("videos", &R::videos),
        core::json_field("folders", &R::folders),        core::json_field("tags", &R::tags),
        core::json_field("tag_groups", &R::tag_groups),  core::json_field("tag_group_names", &R::tag_group_names),
        core::json_field("people", &R::people),          core::json_field("trips", &R::trips),
        core::json_field("recent", &R::recent),          core::json_field("cameras", &R::cameras),
        core::json_field("no_location", &R::no_location)};
  }
};

// The scope's show-hidden mode is always the library's switch. Does not use `search_hits`.
core::Result<FacetCounts> selection_summary(const LibraryDb& db, const ScopeView& view, const FacetFilters& filters);

// The automatic tags of the shown photos (present, not duplicates, not hidden, whatever the
// library's switch), from the kept counts in one pass: each tag with its photos, most first and
// then by tag bytes, and the photos of each group of labels, a photo once however many of the
// group's labels it has.
struct TagCounts {
  std::vector<std::pair<std::string, std::int64_t>> tags;
  std::vector<std::int64_t> groups;
};
core::Result<TagCounts> tag_counts(const LibraryDb& db, const std::vector<std::vector<std::string>>& groups);

// Items per window [start, end) among ascending `sorted` dates; a window ending before it starts
// counts 0.
std::vector<std::int64_t> count_in_windows(const std::vector<std::int64_t>& sorted,
                                           const std::vector<std::pair<std::int64_t, std::int64_t>>& windows);

}  // namespace moxel::index
