// The photo query of the browse view as its commands take it: `order`, then the view scope
// (`folderId`, `kind`, `bounds`, `maxId`, `since`, `until`), then `search`, in that reading order.
// The commands that list share the whole query; those that count or map take it without its order.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "app/browse/shared_query.hpp"
#include "core/json_record.hpp"
#include "index/filter_hits.hpp"
#include "index/photo_filter.hpp"

namespace moxel::app {

struct CountQuery {
  index::ScopeView scope;
  std::optional<bool> search;  // absent is false

  static constexpr std::string_view json_name = "CountQuery";
  static constexpr auto json_fields() {
    return std::tuple{core::json_inline(&CountQuery::scope), core::json_field("search", &CountQuery::search)};
  }
};

struct PhotoQueryArgs {
  std::optional<SortOrder> order;  // absent is newest
  CountQuery view;

  static constexpr std::string_view json_name = "PhotoQuery";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("order", &PhotoQueryArgs::order), core::json_inline(&PhotoQueryArgs::view)};
  }
};

// The view query of the arguments; the scope keys that are absent restrict nothing.
index::PhotoQuery photo_query(const PhotoQueryArgs& args);
index::PhotoQuery photo_query(const CountQuery& args);

}  // namespace moxel::app
