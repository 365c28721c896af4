/*
 * Keeps the ordered photo list of fixed slideshows and works out which photos a slideshow of
 * either kind plays. The public list changes run through `in_transaction`, so a list is changed
 * completely or not at all. Only the order of `position` matters, not its values: appending
 * continues after the highest and removing leaves gaps. Playing goes from the slideshow to its ids
 * and then to photo rows, and each step takes the lock anew.
 */
#include "index/slideshows/slideshow_photos.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/clock.hpp"
#include "index/slideshows/live_filter.hpp"

namespace moxel::index {

namespace {

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Runs a change of slideshow `id`'s list in one transaction under the connection lock; a slideshow
// that is gone is refused before anything changes.
template <class Change>
core::Status in_transaction(const LibraryDb& db, std::int64_t id, Change&& change) {
  // The guard is declared before the transaction and so destroyed after it: the lock is still held
  // when an early return drops the uncommitted change.
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(require_slideshow(conn, id));
  MOXEL_RETURN_IF_ERROR(change(conn));
  return tx.commit();
}

}  // namespace

core::Result<std::vector<std::int64_t>> select_slideshow_photos(Connection& conn, const Slideshow& show) {
  if (show.kind == SlideshowKind::Fixed) {
    // The join hides missing files without taking them off the list, so they play again at their
    // old place once `missing` is 0.
    return query_i64_column(conn,
                            "SELECT sp.photo_id FROM slideshow_photos sp JOIN photos p ON p.id = sp.photo_id WHERE "
                            "sp.slideshow_id = ?1 AND p.missing = 0 AND p.kind = 0 ORDER BY sp.position",
                            {show.id});
  }
  // A live slideshow without a readable filter falls back to the empty one, which matches the
  // whole visible library. `recent_days` counts back from the time of this call.
  return select_live_filter_photos(conn, show.filter.value_or(LiveFilter{}), show.cap,
                                   core::SystemClock().now_ms() / 1000);
}

core::Result<std::vector<std::int64_t>> slideshow_photo_list(Connection& conn, std::int64_t id) {
  return query_i64_column(conn, "SELECT photo_id FROM slideshow_photos WHERE slideshow_id = ?1 ORDER BY position",
                          {id});
}

core::Status append_slideshow_photos(Connection& conn, std::int64_t id, std::span<const std::int64_t> photo_ids) {
  // MAX is NULL for an empty list, so COALESCE makes the first position 0; a list with positions 0
  // and 3 goes on at 4.
  MOXEL_ASSIGN_OR_RETURN(std::int64_t next,
                         query_i64(conn,
                                   "SELECT COALESCE(MAX(position), -1) + 1 FROM slideshow_photos WHERE "
                                   "slideshow_id = ?1",
                                   {id}));
  for (const std::int64_t photo : photo_ids) {
    // The SELECT gives no row for an unknown id or a video, and OR IGNORE passes over a photo
    // already listed. With 7 at position 0, adding 7, 9, 9 stores just 9, at position 1.
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t inserted,
                           conn.execute("INSERT OR IGNORE INTO slideshow_photos(slideshow_id, photo_id, position) "
                                        "SELECT ?1, id, ?3 FROM photos WHERE id = ?2 AND kind = 0",
                                        {id, photo, next}));
    if (inserted > 0) ++next;
  }
  return core::Status();
}

core::Status renumber_slideshow_photos(Connection& conn, std::int64_t id, std::span<const std::int64_t> photo_ids) {
  std::int64_t position = 0;
  for (const std::int64_t photo : photo_ids) {
    // Listed photos left out of `photo_ids` keep their old positions and could mix with the new
    // ones, so callers pass the whole list.
    MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                  "UPDATE slideshow_photos SET position = ?3 WHERE slideshow_id = ?1 AND photo_id = ?2",
                                  {id, photo, position}));
    ++position;
  }
  return core::Status();
}

core::Status slideshow_add_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids,
                              std::optional<std::uint64_t> at) {
  return in_transaction(db, id, [&](Connection& conn) -> core::Status {
    MOXEL_ASSIGN_OR_RETURN(const auto earlier, slideshow_photo_list(conn, id));
    MOXEL_RETURN_IF_ERROR(append_slideshow_photos(conn, id, photo_ids));
    if (!at) return core::Status();
    MOXEL_ASSIGN_OR_RETURN(const auto later, slideshow_photo_list(conn, id));
    const std::unordered_set<std::int64_t> before(earlier.begin(), earlier.end());
    std::vector<std::int64_t> added;
    for (const std::int64_t photo : later) {
      // Only newly stored photos count as added; one that was listed before keeps its place even
      // when asked for again.
      if (!before.count(photo)) added.push_back(photo);
    }
    // An `at` beyond the end means the end. With 1, 2, 3 listed, adding 2, 8, 9 at 1 gives the
    // order 1, 8, 9, 2, 3.
    const auto p = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(*at, earlier.size()));
    std::vector<std::int64_t> order(earlier.begin(), earlier.begin() + p);
    order.insert(order.end(), added.begin(), added.end());
    order.insert(order.end(), earlier.begin() + p, earlier.end());
    return renumber_slideshow_photos(conn, id, order);
  });
}

core::Status slideshow_replace_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids) {
  return in_transaction(db, id, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM slideshow_photos WHERE slideshow_id = ?1", {id}));
    return append_slideshow_photos(conn, id, photo_ids);
  });
}

core::Status slideshow_reorder_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids) {
  return in_transaction(db, id, [&](Connection& conn) -> core::Status {
    MOXEL_ASSIGN_OR_RETURN(const auto current, slideshow_photo_list(conn, id));
    std::vector<std::int64_t> order;
    order.reserve(current.size());
    for (const std::int64_t photo : photo_ids) {
      // Ids not on the list and repeats are dropped: with 1, 2, 3, 4 listed, a request for 3, 9,
      // 3, 1 ends as 3, 1, 2, 4.
      if (contains(current, photo) && !contains(order, photo)) order.push_back(photo);
    }
    for (const std::int64_t photo : current) {
      if (!contains(order, photo)) order.push_back(photo);
    }
    return renumber_slideshow_photos(conn, id, order);
  });
}

core::Status slideshow_remove_db(const LibraryDb& db, std::int64_t id, std::span<const std::int64_t> photo_ids) {
  return in_transaction(db, id, [&](Connection& conn) -> core::Status {
    for (const std::int64_t photo : photo_ids) {
      MOXEL_RETURN_IF_ERROR(
          run_sql(conn, "DELETE FROM slideshow_photos WHERE slideshow_id = ?1 AND photo_id = ?2", {id, photo}));
    }
    return core::Status();
  });
}

core::Result<std::vector<std::int64_t>> slideshow_photo_ids(const LibraryDb& db, std::int64_t id) {
  MOXEL_ASSIGN_OR_RETURN(const auto show, slideshow_by_id(db, id));
  if (!show) return std::vector<std::int64_t>{};
  ConnectionGuard guard(db);
  return select_slideshow_photos(guard.connection(), *show);
}

core::Result<std::vector<PhotoRow>> slideshow_play_photos(const LibraryDb& db, std::int64_t id) {
  MOXEL_ASSIGN_OR_RETURN(const auto ids, slideshow_photo_ids(db, id));
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto stmt,
                         guard->prepare_cached("SELECT " + std::string(kPhotoColumns) + " FROM photos WHERE id = ?1"));
  std::vector<PhotoRow> rows;
  rows.reserve(ids.size());
  for (const std::int64_t photo : ids) {
    // A stepped statement must be reset before it takes the next id. One lookup per id keeps the
    // rows in play order.
    stmt->reset();
    const SqlValue value(photo);
    MOXEL_ASSIGN_OR_RETURN(auto row, query_photo_row(*stmt, std::span<const SqlValue>(&value, 1)));
    // The lock was free since the ids were read, so a photo deleted in between is left out.
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace moxel::index
