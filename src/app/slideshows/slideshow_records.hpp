// The records of slideshows, filter sets and the desktop pictures: a stored slideshow with its
// enumerations, the filter of a live slideshow or filter set, the browse view a filter set is
// made from, the screen-saver show and the state of the desktop picture, lock screen and saver.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/browse/shared_query.hpp"
#include "index/slideshows/live_filter.hpp"

namespace moxel::app {

enum class SlideshowKind : std::uint8_t { Fixed = 0, Live = 1 };
enum class SlideshowOrder : std::uint8_t { Shuffle = 0, Oldest = 1, Newest = 2, Arranged = 3 };
enum class SlideshowFit : std::uint8_t { Fit = 0, Fill = 1 };
enum class SlideshowTransition : std::uint8_t { Fade = 0, Zoom = 1, Cut = 2 };
std::span<const std::string_view> json_variants(SlideshowKind);
std::span<const std::string_view> json_variants(SlideshowOrder);
std::span<const std::string_view> json_variants(SlideshowFit);
std::span<const std::string_view> json_variants(SlideshowTransition);

using index::LiveFilter;

struct Slideshow {
  std::int64_t id = 0;
  std::string name;
  SlideshowKind kind = SlideshowKind::Fixed;
  std::optional<LiveFilter> filter;
  std::int64_t cap = 0;
  std::int64_t seconds = 0;
  SlideshowOrder order = SlideshowOrder::Shuffle;
  SlideshowTransition transition = SlideshowTransition::Fade;
  SlideshowFit fit = SlideshowFit::Fit;
  bool caption = false;
  bool screen_saver = false;
  bool daily_desktop = false;
  bool daily_lock = false;
  std::int64_t last_used = 0;  // seconds since 1970
  std::int64_t count = 0;
  friend bool operator==(const Slideshow&, const Slideshow&) = default;
};
void write_json(core::JsonWriter& w, const Slideshow& r);
void read_json(core::JsonRecordReader& r, Slideshow& show);

struct FilterSet {
  std::int64_t id = 0;
  std::string name;
  LiveFilter filter;
};
void write_json(core::JsonWriter& w, const FilterSet& r);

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
