// The view a caller asks a listing for (`PhotoQuery`), the filter every listing appends to its SQL
// (`PhotoFilter`) and the builder of the filter's text and named values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bounds.hpp"
#include "core/media_kind.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

enum class SortOrder { Newest, Oldest };

// The `since` value that asks for undated items only: −(2^53 − 1).
inline constexpr std::int64_t kUndatedOnlySince = -9007199254740991;

struct PhotoQuery {
  std::optional<std::int64_t> folder_id;
  std::optional<core::Bounds> bounds;
  std::optional<std::int64_t> max_id;
  std::optional<std::int64_t> since;  // seconds, inclusive
  std::optional<std::int64_t> until;  // seconds, exclusive
  SortOrder order = SortOrder::Newest;
  bool search = false;  // only the search hits, the items every active filter keeps
  std::optional<core::MediaKind> kind;
};

// Search hits given by a condition on the photo's row, and the index that finds the rows meeting it.
struct SearchCondition {
  std::string condition;
  std::string index;
};

struct PhotoFilter {
  enum class BoundsState { None, Invalid, Box };

  std::optional<std::int64_t> folder;
  std::optional<std::int64_t> kind;
  std::optional<std::int64_t> max_id;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  BoundsState bounds_state = BoundsState::None;
  core::Bounds box;  // only for BoundsState::Box
  bool undated_only = false;
  bool in_search_hits = false;
  // The search hits as a condition on the photo's row, where every active filter is given by one;
  // none where they are the rows of `search_hits`.
  std::optional<SearchCondition> search_condition;
  bool show_hidden = false;
};

PhotoFilter photo_filter_from_query(const PhotoQuery& query, bool show_hidden);

// The filter as text to append after a WHERE clause that already has a condition.
std::string append_photo_filter_sql(const PhotoFilter& filter);
// The named values of exactly the texts that `append_photo_filter_sql` appended.
std::vector<NamedValue> photo_filter_params(const PhotoFilter& filter);

// "taken_at IS NULL, taken_at DESC, id DESC" and its ascending twin.
std::string_view order_sql(SortOrder order);

}  // namespace moxel::index
