#include "index/duplicates/duplicate_sets.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "index/duplicates/duplicate_carry_over.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"

namespace moxel::index {

namespace {

bool in_area_by_path(const PhotoRow& photo, const MasterCopyArea& area) {
  return path_key(photo.path).starts_with(area.prefix);
}

struct SetCounts {
  std::int64_t groups = 0;
  std::int64_t extra_files = 0;
  std::int64_t extra_bytes = 0;
};

core::Result<SetCounts> set_counts(Connection& conn, const SqlCondition& area) {
  auto stmt = prepare_with_condition(conn,
                                     "SELECT count(*), coalesce(sum(n - 1), 0), coalesce(sum((n - 1) * sz), 0) FROM (\n"
                                     "                    SELECT count(*) AS n, max(size) AS sz FROM photos WHERE "
                                     "missing = 0 AND hash IS NOT NULL AND "
                                     "NOT " +
                                         area.sql + " GROUP BY hash HAVING count(*) > 1)",
                                     {}, area);
  if (!stmt.ok()) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return SetCounts{};
  auto groups = stmt->read_i64(0);
  if (!groups.ok()) return std::move(groups).error();
  auto extra_files = stmt->read_i64(1);
  if (!extra_files.ok()) return std::move(extra_files).error();
  auto extra_bytes = stmt->read_i64(2);
  if (!extra_bytes.ok()) return std::move(extra_bytes).error();
  return SetCounts{*groups, *extra_files, *extra_bytes};
}

}  // namespace

core::Result<std::int64_t> mark_duplicates(const LibraryDb& db) {
  auto recomputed = recompute_share_marks(db);
  if (!recomputed.ok()) return std::move(recomputed).error();
  auto groups = load_duplicate_groups(db);
  if (!groups.ok()) return std::move(groups).error();
  std::set<std::int64_t> wanted;
  for (const auto& group : *groups)
    for (const auto& photo : group.photos)
      if (photo.id != group.keeper) wanted.insert(photo.id);

  std::vector<std::int64_t> to_mark, to_unmark;
  {
    auto guard = db.lock();
    Connection& conn = guard.connection();
    auto marked_rows = query_i64_column(conn, "SELECT id FROM photos WHERE dup = 1");
    if (!marked_rows.ok()) return std::move(marked_rows).error();
    const std::set<std::int64_t> marked(marked_rows->begin(), marked_rows->end());
    std::set_difference(wanted.begin(), wanted.end(), marked.begin(), marked.end(), std::back_inserter(to_mark));
    std::set_difference(marked.begin(), marked.end(), wanted.begin(), wanted.end(), std::back_inserter(to_unmark));
    if (!to_mark.empty() || !to_unmark.empty()) {
      auto tx = Transaction::begin(conn);
      if (!tx.ok()) return std::move(tx).error();
      for (std::int64_t id : to_mark) {
        auto done = conn.execute("UPDATE photos SET dup = 1 WHERE id = ?1", {id});
        if (!done.ok()) return std::move(done).error();
      }
      for (std::int64_t id : to_unmark) {
        auto done = conn.execute("UPDATE photos SET dup = 0 WHERE id = ?1", {id});
        if (!done.ok()) return std::move(done).error();
      }
      MOXEL_RETURN_IF_ERROR(tx->commit());
    }
  }
  auto carried = carry_over_to_keepers(db);
  if (!carried.ok()) return std::move(carried).error();
  return static_cast<std::int64_t>(to_mark.size() + to_unmark.size());
}

core::Status set_duplicate_keeper_db(const LibraryDb& db, std::int64_t id) {
  {
    // Together, so that a failed second write cannot leave the content with no chosen copy.
    auto guard = db.lock();
    Connection& conn = guard.connection();
    auto tx = Transaction::begin(conn);
    if (!tx.ok()) return std::move(tx).error();
    auto cleared = conn.execute(
        "UPDATE photos SET keep_pick = 0 WHERE hash IS NOT NULL AND hash = (SELECT hash FROM photos WHERE id = ?1)",
        {id});
    if (!cleared.ok()) return std::move(cleared).error();
    auto chosen = conn.execute("UPDATE photos SET keep_pick = 1 WHERE id = ?1 AND hash IS NOT NULL", {id});
    if (!chosen.ok()) return std::move(chosen).error();
    MOXEL_RETURN_IF_ERROR(tx->commit());
  }
  auto marked = mark_duplicates(db);
  if (!marked.ok()) return std::move(marked).error();
  return {};
}

core::Result<std::vector<DuplicateGroup>> duplicate_group_records(const LibraryDb& db) {
  auto area = master_copy_area(db);
  if (!area.ok()) return std::move(area).error();
  auto groups = load_duplicate_groups(db);
  if (!groups.ok()) return std::move(groups).error();
  if (!*area) return groups;
  std::vector<DuplicateGroup> kept;
  for (auto& group : *groups) {
    std::erase_if(group.photos,
                  [&](const PhotoRow& photo) { return photo.id != group.keeper && in_area_by_path(photo, **area); });
    if (group.photos.size() >= 2) kept.push_back(std::move(group));
  }
  return kept;
}

core::Result<std::vector<DuplicateGroup>> duplicate_group_ids(const LibraryDb& db) {
  auto area = master_copy_area(db);
  if (!area.ok()) return std::move(area).error();
  auto groups = load_duplicate_groups(db);
  if (!groups.ok()) return std::move(groups).error();
  if (!*area) return groups;
  for (auto& group : *groups)
    for (const auto& photo : group.photos)
      if (photo.id != group.keeper && in_area_by_path(photo, **area)) group.synced.push_back(photo.id);
  return groups;
}

core::Result<std::vector<PhotoRow>> same_hash_photos(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  auto area = master_copy_area(db);
  if (!area.ok()) return std::move(area).error();
  const std::set<std::int64_t> given(ids.begin(), ids.end());
  std::vector<PhotoRow> deletable;
  auto guard = db.lock();
  Connection& conn = guard.connection();
  for (std::int64_t id : ids) {
    auto stmt = conn.prepare("SELECT " + std::string(PHOTO_COLUMNS) +
                             " FROM photos WHERE id = ?1 AND missing = 0 AND hash IS NOT NULL");
    if (!stmt.ok()) return std::move(stmt).error();
    const SqlValue values[] = {id};
    auto row = query_photo_row(*stmt, values);
    if (!row.ok()) return std::move(row).error();
    if (!*row) continue;
    if (*area && in_area_by_path(**row, **area)) continue;
    auto others =
        query_i64_column(conn,
                         "SELECT id FROM photos WHERE hash = (SELECT hash FROM photos WHERE id = ?1) AND hash IS "
                         "NOT NULL AND missing = 0 AND id != ?1",
                         {id});
    if (!others.ok()) return std::move(others).error();
    const bool survivor =
        std::any_of(others->begin(), others->end(), [&](std::int64_t other) { return !given.contains(other); });
    if (survivor) deletable.push_back(std::move(**row));
  }
  return deletable;
}

core::Result<DuplicateStatus> duplicate_counts(const LibraryDb& db) {
  auto area = master_copy_area(db);
  if (!area.ok()) return std::move(area).error();
  const SqlCondition area_condition = master_area_condition(*area);

  auto guard = db.lock();
  Connection& conn = guard.connection();
  auto total = query_i64(conn, "SELECT count(*) FROM photos WHERE missing = 0 AND hidden < 2");
  if (!total.ok()) return std::move(total).error();
  auto waiting = query_i64(
      conn,
      "SELECT count(*) FROM photos p WHERE p.missing = 0 AND p.hidden < 2 AND (\n"
      "                    (p.kind = 0 AND p.hash IS NULL AND coalesce(substr(p.quick_key, 1, 1), '') != '!')\n"
      "                    OR (p.kind = 1 AND (p.quick_key IS NULL OR (\n"
      "                        p.hash IS NULL AND substr(p.quick_key, 1, 1) != '!'\n"
      "                        AND p.quick_key IN (SELECT quick_key FROM photos WHERE kind = 1 AND missing = 0 AND "
      "quick_key IS NOT NULL GROUP BY quick_key HAVING count(*) > 1)))))");
  if (!waiting.ok()) return std::move(waiting).error();
  auto sets = set_counts(conn, area_condition);
  if (!sets.ok()) return std::move(sets).error();
  auto marked = query_i64(conn, "SELECT count(*) FROM photos WHERE missing = 0 AND dup = 1");
  if (!marked.ok()) return std::move(marked).error();
  return DuplicateStatus{*total - *waiting, *total,  sets->groups, sets->extra_files,
                         sets->extra_bytes, *marked, false,        false};
}

}  // namespace moxel::index
