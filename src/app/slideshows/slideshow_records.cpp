#include "app/slideshows/slideshow_records.hpp"

#include <array>

namespace moxel::app {

std::span<const std::string_view> json_variants(SlideshowKind) {
  static constexpr std::array<std::string_view, 2> kNames{"fixed", "live"};
  return kNames;
}
std::span<const std::string_view> json_variants(SlideshowOrder) {
  static constexpr std::array<std::string_view, 4> kNames{"shuffle", "oldest", "newest", "arranged"};
  return kNames;
}
std::span<const std::string_view> json_variants(SlideshowFit) {
  static constexpr std::array<std::string_view, 2> kNames{"fit", "fill"};
  return kNames;
}
std::span<const std::string_view> json_variants(SlideshowTransition) {
  static constexpr std::array<std::string_view, 3> kNames{"fade", "zoom", "cut"};
  return kNames;
}

void write_json(core::JsonWriter& w, const Slideshow& r) {
  w.object()
      .field("id", r.id)
      .field("name", r.name)
      .field("kind", r.kind)
      .field("filter", r.filter)
      .field("cap", r.cap)
      .field("seconds", r.seconds)
      .field("order", r.order)
      .field("transition", r.transition)
      .field("fit", r.fit)
      .field("caption", r.caption)
      .field("screen_saver", r.screen_saver)
      .field("daily_desktop", r.daily_desktop)
      .field("daily_lock", r.daily_lock)
      .field("last_used", r.last_used)
      .field("count", r.count);
}

void read_json(core::JsonRecordReader& r, Slideshow& s) {
  r.name("Slideshow")
      .field("id", s.id)
      .field("name", s.name)
      .field("kind", s.kind)
      .field("filter", s.filter)
      .field("cap", s.cap)
      .field("seconds", s.seconds)
      .field("order", s.order)
      .field("transition", s.transition)
      .field("fit", s.fit)
      .field("caption", s.caption)
      .field("screen_saver", s.screen_saver)
      .field("daily_desktop", s.daily_desktop)
      .field("daily_lock", s.daily_lock)
      .field("last_used", s.last_used)
      .field("count", s.count);
}

void write_json(core::JsonWriter& w, const FilterSet& r) {
  w.object().field("id", r.id).field("name", r.name).field("filter", r.filter);
}

void read_json(core::JsonRecordReader& r, BrowseView& v) {
  r.name("BrowseView")
      .defaulted("folderId", v.folder_id)
      .defaulted("kind", v.kind)
      .defaulted("bounds", v.bounds)
      .defaulted("since", v.since)
      .defaulted("until", v.until)
      .defaulted("label", v.label)
      .defaulted("recentDays", v.recent_days);
}

void write_json(core::JsonWriter& w, const SaverSlideshow& r) {
  w.object().field("show", r.show).field("photos", r.photos);
}

void write_json(core::JsonWriter& w, const OsItemState& r) {
  w.object().field("ours", r.ours).field("original", r.original);
}

void write_json(core::JsonWriter& w, const OsStatus& r) {
  w.object()
      .field("desktop", r.desktop)
      .field("lock", r.lock)
      .field("saver", r.saver)
      .field("scheduled", r.scheduled)
      .field("supported", r.supported);
}

}  // namespace moxel::app
