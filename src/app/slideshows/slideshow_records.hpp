// The records of slideshows, filter sets and the desktop pictures: a stored slideshow with its
// enumerations, the filter of a live slideshow or filter set, the browse view a filter set is
// made from, the screen-saver show and the state of the desktop picture, lock screen and saver.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/browse/shared_query.hpp"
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

// The browse view a filter set is made from; its keys are camelCase.
struct BrowseView {
  std::optional<std::int64_t> folder_id;  // key "folderId"
  std::optional<core::MediaKind> kind;
  std::optional<core::Bounds> bounds;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<std::string> label;
  std::optional<std::uint32_t> recent_days;  // key "recentDays"
  friend bool operator==(const BrowseView&, const BrowseView&) = default;
};
void read_json(core::JsonRecordReader& r, BrowseView& view);

struct SaverSlideshow {
  Slideshow show;
  std::vector<PhotoRow> photos;
};
void write_json(core::JsonWriter& w, const SaverSlideshow& r);

struct OsItemState {
  bool ours = false;
  std::optional<std::string> original;
};
void write_json(core::JsonWriter& w, const OsItemState& r);

struct OsStatus {
  OsItemState desktop;
  OsItemState lock;
  OsItemState saver;
  bool scheduled = false;
  bool supported = true;
};
void write_json(core::JsonWriter& w, const OsStatus& r);

}  // namespace moxel::app
