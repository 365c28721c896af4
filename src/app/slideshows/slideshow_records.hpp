// The records of slideshows, filter sets and the desktop pictures: a stored slideshow with its
// enumerations, the filter of a live slideshow or filter set, the browse view a filter set is
// made from, the screen-saver show and the state of the desktop picture, lock screen and saver.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/browse/shared_query.hpp"
#include "core/json_record.hpp"
#include "index/slideshows/filter_sets.hpp"
#include "index/slideshows/live_filter.hpp"
#include "index/slideshows/slideshow_store.hpp"

namespace moxel::app {

using index::LiveFilter;
using index::Slideshow;
using index::SlideshowFit;
using index::SlideshowKind;
using index::SlideshowOrder;
using index::SlideshowTransition;

using index::FilterSet;

// The browse view a filter set is made from; its keys are camelCase, and each may be left out.
struct BrowseView {
  std::optional<std::int64_t> folder_id;
  std::optional<core::MediaKind> kind;
  std::optional<core::Bounds> bounds;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<std::string> label;
  std::optional<std::uint32_t> recent_days;
  friend bool operator==(const BrowseView&, const BrowseView&) = default;

  static constexpr std::string_view json_name = "BrowseView";
  static constexpr bool json_defaulted = true;
  static constexpr auto json_fields() {
    using R = BrowseView;
    return std::tuple{core::json_field("folderId", &R::folder_id),    core::json_field("kind", &R::kind),
                      core::json_field("bounds", &R::bounds),         core::json_field("since", &R::since),
                      core::json_field("until", &R::until),           core::json_field("label", &R::label),
                      core::json_field("recentDays", &R::recent_days)};
  }
};

struct SaverSlideshow {
  Slideshow show;
  std::vector<PhotoRow> photos;

  static constexpr std::string_view json_name = "SaverSlideshow";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("show", &SaverSlideshow::show),
                      core::json_field("photos", &SaverSlideshow::photos)};
  }
};

struct OsItemState {
  bool ours = false;
  std::optional<std::string> original;

  static constexpr std::string_view json_name = "OsItemState";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("ours", &OsItemState::ours),
                      core::json_field("original", &OsItemState::original)};
  }
};

struct OsStatus {
  OsItemState desktop;
  OsItemState lock;
  OsItemState saver;
  bool scheduled = false;
  bool supported = true;

  static constexpr std::string_view json_name = "OsStatus";
  static constexpr auto json_fields() {
    using R = OsStatus;
    return std::tuple{core::json_field("desktop", &R::desktop), core::json_field("lock", &R::lock),
                      core::json_field("saver", &R::saver), core::json_field("scheduled", &R::scheduled),
                      core::json_field("supported", &R::supported)};
  }
};

}  // namespace moxel::app
