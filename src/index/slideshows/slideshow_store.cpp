/*
 * Keeps the rows of the `slideshows` table and the three flags that choose the screen saver and
 * the daily slideshows. Every `Slideshow` returned is built by `read_slideshows`, which also runs
 * the slideshow's photo selection to fill in its count. Creating and duplicating commit first,
 * release the lock and then read the new row back through `slideshow_by_id`. Saving a slideshow
 * with a flag takes that flag from the others, so each flag has one holder at most after a save
 * that sets it.
 */
#include "index/slideshows/slideshow_store.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "index/slideshows/slideshow_photos.hpp"

namespace moxel::index {

namespace {

// A name's index in these arrays is its enumerator's value, in both directions: "newest" stands
// for the value 2 of `SlideshowOrder`. The names are also what the table stores, so a reordered
// array changes the meaning of values, and a renamed entry makes old rows read as the first
// variant.
constexpr std::array<std::string_view, 2> kKindNames{"fixed", "live"};
constexpr std::array<std::string_view, 4> kOrderNames{"shuffle", "oldest", "newest", "arranged"};
constexpr std::array<std::string_view, 2> kFitNames{"fit", "fill"};
constexpr std::array<std::string_view, 3> kTransitionNames{"fade", "zoom", "cut"};

constexpr std::size_t kNameLength = 80;

// The column order is repeated in `SlideshowColumns`, in the type list inside `read_slideshows`
// and in the binding of `slideshow_from_row`; change all four together. Swapped neighbours of one
// type, such as `cap` and `seconds`, would still compile.
constexpr std::string_view kSlideshowColumns =
    "id, name, kind, filter, cap, seconds, play_order, transition, caption, screen_saver, daily_desktop, daily_lock, "
    "last_used, fit";

// A stored text outside the enumeration's names reads as its first variant.
template <class E, std::size_t N>
E enum_from_text(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return static_cast<E>(0);
}

template <class E>
std::string enum_text(E value) {
  // The argument's type picks the `json_variants` overload, and its value is used as an unchecked
  // index, so it must be one of the named variants.
  return std::string(json_variants(value)[static_cast<std::size_t>(value)]);
}

std::int64_t now_seconds() { return core::SystemClock().now_ms() / 1000; }

using SlideshowColumns =
    std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>, std::int64_t, std::int64_t,
               std::string, std::string, bool, bool, bool, bool, std::int64_t, std::string>;

// Leaves `count` unset, since it takes a query; `read_slideshows` fills it in.
Slideshow slideshow_from_row(SlideshowColumns&& row) {
  auto& [id, name, kind, filter, cap, seconds, order, transition, caption, saver, desktop, lock, last_used, fit] = row;
  Slideshow show;
  show.id = id;
  show.name = std::move(name);
  show.kind = enum_from_text<SlideshowKind>(kKindNames, kind);
  show.filter = stored_live_filter(filter);
  show.cap = cap;
  show.seconds = seconds;
  show.order = enum_from_text<SlideshowOrder>(kOrderNames, order);
  show.transition = enum_from_text<SlideshowTransition>(kTransitionNames, transition);
  show.caption = caption;
  show.screen_saver = saver;
  show.daily_desktop = desktop;
  show.daily_lock = lock;
  show.last_used = last_used;
  show.fit = enum_from_text<SlideshowFit>(kFitNames, fit);
  return show;
}

core::Result<std::vector<Slideshow>> read_slideshows(Connection& conn, std::string_view where,
                                                     std::initializer_list<SqlValue> values) {
  // `where` becomes part of the SQL text and may also be an ORDER BY clause, so callers pass fixed
  // text and bind their values through `values`.
  const std::string sql = "SELECT " + std::string(kSlideshowColumns) + " FROM slideshows " + std::string(where);
  MOXEL_ASSIGN_OR_RETURN(
      auto rows,
      (query_rows<std::int64_t, std::string, std::string, std::optional<std::string>, std::int64_t, std::int64_t,
                  std::string, std::string, bool, bool, bool, bool, std::int64_t, std::string>(conn, sql, values)));
  std::vector<Slideshow> shows;
  shows.reserve(rows.size());
  for (auto& row : rows) {
    Slideshow show = slideshow_from_row(std::move(row));
    // The count is what would play now, not the length of the stored list: missing photos are left
    // out, and a live slideshow with a cap of 30 and 500 matches counts 30. Reading a list of
    // slideshows thus costs one selection for each, and one failed selection fails the whole read.
    MOXEL_ASSIGN_OR_RETURN(const auto ids, select_slideshow_photos(conn, show));
    show.count = static_cast<std::int64_t>(ids.size());
    shows.push_back(std::move(show));
  }
  return shows;
}

core::Result<std::optional<Slideshow>> slideshow_by_id_locked(Connection& conn, std::int64_t id) {
  MOXEL_ASSIGN_OR_RETURN(auto shows, read_slideshows(conn, "WHERE id = ?1", {id}));
  if (shows.empty()) return std::optional<Slideshow>();
  return std::optional<Slideshow>(std::move(shows.front()));
}

core::Result<std::optional<Slideshow>> slideshow_flagged_by(const LibraryDb& db, std::string_view sql) {
  std::optional<std::int64_t> id;
  {
    // The inner block ends the guard before `slideshow_by_id` takes its own. Should the slideshow
    // be deleted in between, the result is none, as when no row has the flag.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(id, query_optional_i64(guard.connection(), sql));
  }
  if (!id) return std::optional<Slideshow>();
  return slideshow_by_id(db, *id);
}

}  // namespace

// Only the type of the argument matters here; its value is ignored.
std::span<const std::string_view> json_variants(SlideshowKind) { return kKindNames; }
std::span<const std::string_view> json_variants(SlideshowOrder) { return kOrderNames; }
std::span<const std::string_view> json_variants(SlideshowFit) { return kFitNames; }
std::span<const std::string_view> json_variants(SlideshowTransition) { return kTransitionNames; }

core::CoreError slideshow_gone() { return core::CoreError::invalid("That slideshow is gone."); }

core::Status require_slideshow(Connection& conn, std::int64_t id) {
  // EXISTS gives one row, 0 or 1, in either case, so a slideshow that is gone is told apart from a
  // failed query. The caller holds the lock, and the answer holds only as long as it does.
  MOXEL_ASSIGN_OR_RETURN(auto there, query_i64(conn, "SELECT EXISTS (SELECT 1 FROM slideshows WHERE id = ?1)", {id}));
  if (there == 0) return slideshow_gone();
  return core::Status();
}

core::Result<std::string> slideshow_name(std::string_view typed) {
  // Trimmed before the cut, so spaces in front do not count towards the length.
  const std::string_view trimmed = core::trim_unicode_space(typed);
  if (trimmed.empty()) return core::CoreError::invalid("Type a name for the slideshow.");
  return core::first_chars(trimmed, kNameLength);
}

core::Result<std::vector<Slideshow>> list_slideshows_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // `last_used` is in whole seconds, so ties can occur; the higher id then comes first.
  return read_slideshows(guard.connection(), "ORDER BY last_used DESC, id DESC", {});
}

core::Result<std::optional<Slideshow>> slideshow_by_id(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  return slideshow_by_id_locked(guard.connection(), id);
}

core::Result<Slideshow> create_slideshow_db(const LibraryDb& db, std::string_view name, bool live,
                                            const std::optional<LiveFilter>& filter,
                                            std::span<const std::int64_t> photo_ids) {
  MOXEL_ASSIGN_OR_RETURN(const std::string stored_name, slideshow_name(name));
  std::optional<std::string> filter_text;
  // A fixed slideshow stores NULL as its filter. A live one has a text even when no filter is
  // given: that of the empty filter.
  if (live) {
    MOXEL_ASSIGN_OR_RETURN(filter_text, live_filter_to_json(filter.value_or(LiveFilter{})));
  }
  std::int64_t id = 0;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    // A new slideshow starts with a cap of 30 and 5 seconds; columns not named here, such as
    // `play_order` and the flags, take the table's defaults.
    MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                  "INSERT INTO slideshows(name, kind, filter, cap, seconds, last_used) VALUES (?1, ?2, "
                                  "?3, 30, ?4, ?5)",
                                  {stored_name, live ? "live" : "fixed", filter_text, 5, now_seconds()}));
    // Must be read before the photos are appended, as their inserts can change the connection's
    // last row id.
    id = conn.last_insert_rowid();
    if (!live) MOXEL_RETURN_IF_ERROR(append_slideshow_photos(conn, id, photo_ids));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  // Reading the row back brings in the table's defaults and the photo count, which the insert does
  // not return.
  MOXEL_ASSIGN_OR_RETURN(auto show, slideshow_by_id(db, id));
  if (!show) return core::CoreError::db("the new slideshow was not saved");
  return std::move(*show);
}

core::Status save_slideshow_db(const LibraryDb& db, const Slideshow& show) {
  MOXEL_ASSIGN_OR_RETURN(const std::string name, slideshow_name(show.name));
  // Seconds are kept within 1 to 3600: 0 becomes 1 and 5000 becomes 3600. A negative cap becomes
  // 0, which means no limit.
  const std::int64_t seconds = show.seconds <= 0 ? 1 : std::min<std::int64_t>(show.seconds, 3600);
  const std::int64_t cap = show.cap <= 0 ? 0 : show.cap;
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  // Kind, filter and `last_used` are not written, so changes to them in `show` are not kept by a
  // save.
  MOXEL_ASSIGN_OR_RETURN(
      const std::int64_t changed,
      conn.execute("UPDATE slideshows SET name = ?2, cap = ?3, seconds = ?4, play_order = ?5, "
                   "transition = ?6, caption = ?7, screen_saver = ?8, daily_desktop = ?9, "
                   "daily_lock = ?10, fit = ?11 WHERE id = ?1",
                   {show.id, name, cap, seconds, enum_text(show.order), enum_text(show.transition), show.caption,
                    show.screen_saver, show.daily_desktop, show.daily_lock, enum_text(show.fit)}));
  // A save of a slideshow deleted meanwhile (by an undo, or in another window) must not look done,
  // nor take a flag away from the slideshow that has it.
  if (changed == 0) return slideshow_gone();
  // A flag that is set moves here from its former holder, in the same transaction as the row's own
  // update, so two holders are never committed. A flag that is off leaves the other slideshows
  // alone.
  if (show.screen_saver)
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE slideshows SET screen_saver = 0 WHERE id != ?1", {show.id}));
  if (show.daily_desktop)
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE slideshows SET daily_desktop = 0 WHERE id != ?1", {show.id}));
  if (show.daily_lock)
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE slideshows SET daily_lock = 0 WHERE id != ?1", {show.id}));
  return tx.commit();
}

core::Result<Slideshow> duplicate_slideshow_db(const LibraryDb& db, std::int64_t id, std::string_view name) {
  MOXEL_ASSIGN_OR_RETURN(const std::string copy_name, slideshow_name(name));
  std::int64_t copy = 0;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    // The three flags are left out, so the copy does not compete with the original for them. The
    // filter is copied as stored text without being parsed, and `last_used` is set to now.
    MOXEL_ASSIGN_OR_RETURN(
        const std::int64_t inserted,
        conn.execute("INSERT INTO slideshows(name, kind, filter, cap, seconds, play_order, transition, caption, "
                     "last_used, fit) SELECT ?2, kind, filter, cap, seconds, play_order, transition, caption, ?3, fit "
                     "FROM slideshows WHERE id = ?1",
                     {id, copy_name, now_seconds()}));
    // Checked before the row id is read: when the SELECT finds no slideshow, nothing is inserted
    // and the last row id would belong to an earlier insert.
    if (inserted == 0) return slideshow_gone();
    copy = conn.last_insert_rowid();
    // Positions are copied as they stand, gaps and missing photos included, so the copy plays in
    // the same order.
    MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                  "INSERT INTO slideshow_photos(slideshow_id, photo_id, position) SELECT ?2, photo_id, "
                                  "position FROM slideshow_photos WHERE slideshow_id = ?1",
                                  {id, copy}));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  MOXEL_ASSIGN_OR_RETURN(auto show, slideshow_by_id(db, copy));
  if (!show) return core::CoreError::db("the copy was not saved");
  return std::move(*show);
}

core::Status delete_slideshow_db(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  // Deleting an id that is already gone succeeds and changes nothing.
  return run_sql(guard.connection(), "DELETE FROM slideshows WHERE id = ?1", {id});
}

core::Status touch_slideshow_db(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  // This time decides the place in `list_slideshows_db`, so a touched slideshow moves to the front
  // of the list.
  return run_sql(guard.connection(), "UPDATE slideshows SET last_used = ?2 WHERE id = ?1", {id, now_seconds()});
}

core::Result<std::optional<Slideshow>> screen_saver_slideshow(const LibraryDb& db) {
  return slideshow_flagged_by(db, "SELECT id FROM slideshows WHERE screen_saver = 1 LIMIT 1");
}

core::Result<std::optional<Slideshow>> flagged_slideshow(const LibraryDb& db, DailyFlag flag) {
  return slideshow_flagged_by(db, flag == DailyFlag::DailyDesktop
                                      ? "SELECT id FROM slideshows WHERE daily_desktop = 1 LIMIT 1"
                                      : "SELECT id FROM slideshows WHERE daily_lock = 1 LIMIT 1");
}

core::Result<std::pair<std::optional<Slideshow>, std::optional<Slideshow>>> daily_slideshows(const LibraryDb& db) {
  // Each flag is looked up on its own, so one slideshow that has both is returned in both places.
  MOXEL_ASSIGN_OR_RETURN(auto desktop, flagged_slideshow(db, DailyFlag::DailyDesktop));
  MOXEL_ASSIGN_OR_RETURN(auto lock, flagged_slideshow(db, DailyFlag::DailyLock));
  return std::make_pair(std::move(desktop), std::move(lock));
}

core::Status clear_slideshow_flags(const LibraryDb& db, bool daily_desktop, bool daily_lock, bool screen_saver) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // There is no id condition: a true argument clears that flag on every slideshow, and a false one
  // leaves it as it is.
  if (daily_desktop) MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE slideshows SET daily_desktop = 0"));
  if (daily_lock) MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE slideshows SET daily_lock = 0"));
  if (screen_saver) MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE slideshows SET screen_saver = 0"));
  return core::Status();
}

}  // namespace moxel::index
