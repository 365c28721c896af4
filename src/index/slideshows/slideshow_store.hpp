// The stored slideshows: the `slideshows` table, the `Slideshow` record the commands and the
// desktop side exchange, and the operations that list, create, change, copy, delete and touch
// them, and find and clear the slideshows flagged for the screen saver and the daily pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/slideshows/live_filter.hpp"

namespace moxel::index {

enum class SlideshowKind : std::uint8_t { Fixed = 0, Live = 1 };
enum class SlideshowOrder : std::uint8_t { Shuffle = 0, Oldest = 1, Newest = 2, Arranged = 3 };
enum class SlideshowFit : std::uint8_t { Fit = 0, Fill = 1 };
enum class SlideshowTransition : std::uint8_t { Fade = 0, Zoom = 1, Cut = 2 };
// The names are both the JSON texts and the stored column texts.
std::span<const std::string_view> json_variants(SlideshowKind);
std::span<const std::string_view> json_variants(SlideshowOrder);
std::span<const std::string_view> json_variants(SlideshowFit);
std::span<const std::string_view> json_variants(SlideshowTransition);

struct Slideshow {
  std::int64_t id = 0;
  std::string name;
  SlideshowKind kind = SlideshowKind::Fixed;
  // Absent for a fixed slideshow, and for a stored filter that does not read.
  std::optional<LiveFilter> filter;
  std::int64_t cap = 0;  // live: the most photos selected, 0 for all
  std::int64_t seconds = 0;
  SlideshowOrder order = SlideshowOrder::Shuffle;
  SlideshowTransition transition = SlideshowTransition::Fade;
  SlideshowFit fit = SlideshowFit::Fit;
  bool caption = false;
  bool screen_saver = false;
  bool daily_desktop = false;
  bool daily_lock = false;
  std::int64_t last_used = 0;  // seconds since 1970
  std::int64_t count = 0;      // photos it plays now; worked out on every read
  friend bool operator==(const Slideshow&, const Slideshow&) = default;

  static constexpr std::string_view json_name = "Slideshow";
  static constexpr auto json_fields() {
    using R = Slideshow;
    return std::tuple{core::json_field("id", &R::id),
                      core::json_field("name", &R::name),
                      core::json_field("kind", &R::kind),
                      core::json_field("filter", &R::filter),
                      core::json_field("cap", &R::cap),
                      core::json_field("seconds", &R::seconds),
                      core::json_field("order", &R::order),
                      core::json_field("transition", &R::transition),
                      core::json_field("fit", &R::fit),
                      core::json_field("caption", &R::caption),
                      core::json_field("screen_saver", &R::screen_saver),
                      core::json_field("daily_desktop", &R::daily_desktop),
                      core::json_field("daily_lock", &R::daily_lock),
                      core::json_field("last_used", &R::last_used),
                      core::json_field("count", &R::count)};
  }
};

// The two flags a caller may ask `flagged_slideshow` for; each stands for a fixed column name.
enum class DailyFlag { DailyDesktop, DailyLock };

// The refusal of every change to a slideshow id that names none: "That slideshow is gone.".
core::CoreError slideshow_gone();
// The same refusal, on the caller's locked connection, when no slideshow has `id`.
core::Status require_slideshow(Connection& conn, std::int64_t id);

// A name the user typed: trimmed of white space, refused when empty, cut to 80 characters.
core::Result<std::string> slideshow_name(std::string_view typed);

// Most recently used first, then the higher id; each with its count.
core::Result<std::vector<Slideshow>> list_slideshows_db(const LibraryDb& db);
core::Result<std::optional<Slideshow>> slideshow_by_id(const LibraryDb& db, std::int64_t id);
// A live slideshow without a filter stores the empty filter; a fixed one takes the ids that are
// library photos, in order, once each.
core::Result<Slideshow> create_slideshow_db(const LibraryDb& db, std::string_view name, bool live,
                                            const std::optional<LiveFilter>& filter,
                                            std::span<const std::int64_t> photo_ids);
// Stores the name and settings (never the kind or filter); a flag set here is cleared on every
// other slideshow. A slideshow that is gone answers "That slideshow is gone." and nothing changes.
core::Status save_slideshow_db(const LibraryDb& db, const Slideshow& show);
// The copy has the settings and photo list, no flags, and lists first.
core::Result<Slideshow> duplicate_slideshow_db(const LibraryDb& db, std::int64_t id, std::string_view name);
core::Status delete_slideshow_db(const LibraryDb& db, std::int64_t id);
core::Status touch_slideshow_db(const LibraryDb& db, std::int64_t id);

core::Result<std::optional<Slideshow>> screen_saver_slideshow(const LibraryDb& db);
core::Result<std::optional<Slideshow>> flagged_slideshow(const LibraryDb& db, DailyFlag flag);
// The daily-desktop slideshow, then the daily-lock one.
core::Result<std::pair<std::optional<Slideshow>, std::optional<Slideshow>>> daily_slideshows(const LibraryDb& db);
// Clears each asked flag on every slideshow, in the order desktop, lock, saver; stops at a failure.
core::Status clear_slideshow_flags(const LibraryDb& db, bool daily_desktop, bool daily_lock, bool screen_saver);

}  // namespace moxel::index
