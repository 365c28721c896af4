#include "index/bursts/burst_candidates.hpp"

#include <algorithm>
#include <compare>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "core/date_rules.hpp"
#include "core/text.hpp"
#include "index/bursts/burst_keys.hpp"
#include "index/photo_rows.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::index {

namespace {

constexpr std::int64_t kEarliestBurst = 631152000;  // 1990-01-01 00:00:00 UTC
constexpr std::int64_t kDaySeconds = 86400;

#define MOXEL_IN_RANGE(row) "(" row ".taken_at >= ?1 AND " row ".taken_at < ?2)"

// The key of the index of other saves of a shot, as its expressions give it: worked out here, where
// it costs a few byte searches, rather than by those expressions, which cost the square of the
// path's length.
struct SavesKey {
  std::int64_t folder_id = 0;
  std::string directory;
  std::string digits;
  auto operator<=>(const SavesKey&) const = default;
};

// What the index's expressions give for a path of valid UTF-8, bytes as characters: a '/' or a '.'
// is never part of another character there. None for another path, which SQLite reads by its own
// rules.
std::optional<SavesKey> saves_key(const PhotoRow& row) {
  const std::string_view path = row.path;
  if (!core::is_valid_utf8(path)) return std::nullopt;
  SavesKey key{row.folder_id, {}, {}};
  const std::size_t slash = path.rfind('/');
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  while (directory.ends_with('/')) directory.remove_suffix(1);
  key.directory = directory;
  std::string_view stem_end = path;
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) stem_end = path.substr(0, dot);
  std::size_t digits = stem_end.size();
  while (digits > 0 && stem_end[digits - 1] >= '0' && stem_end[digits - 1] <= '9') --digits;
  key.digits = stem_end.substr(digits);
  return key;
}

// By folder, date and path. Paths are unique: the order is whole, as the one a query would give.
void sort_as_candidates(std::vector<PhotoRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const PhotoRow& a, const PhotoRow& b) {
    return std::tie(a.folder_id, a.taken_at, a.path) < std::tie(b.folder_id, b.taken_at, b.path);
  });
}

// Only a shot with another of its folder within a second of it can be in a burst; the others are
// left out of every group whatever surrounds them, so the shots the file keeps as near, with the
// other saves of each (which decide which save of a shot a burst takes), give the bursts of the
// whole library. Read in the order the grouping starts from: folder, date, path.
core::Result<std::vector<PhotoRow>> read_candidates(const LibraryDb& db, std::int64_t now,
                                                    const core::DateRules& rules) {
  // The near shots, each with whether it has another save, which only then is looked up.
  static const std::string near_sql =
      "SELECT " + std::string(kPhotoColumns) +
      ", EXISTS (SELECT 1 FROM burst_saves s WHERE s.photo_id = p.id) FROM burst_near b "
      "CROSS JOIN photos p ON p.id = b.photo_id WHERE " MOXEL_BURST_SHOT("p") " AND " MOXEL_IN_RANGE("p");
  static const std::string saves_sql =
      "SELECT " + std::string(kPhotoColumns) +
      " FROM photos t INDEXED BY idx_photos_burst_saves WHERE t.folder_id = ?3 AND " MOXEL_BURST_DIRECTORY(
          "t.path") " = ?4 AND " MOXEL_BURST_STEM_DIGITS("t.path") " = ?5 AND t.missing = 0 AND t.hidden = 0 AND "
                                                                   "t.dup = 0 AND t.kind = 0 AND " MOXEL_IN_RANGE("t");
  static const std::string key_sql = "SELECT " MOXEL_BURST_DIRECTORY("?1") ", " MOXEL_BURST_STEM_DIGITS("?1");
  const SqlValue first = kEarliestBurst;
  const SqlValue end = now + kDaySeconds;
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  std::vector<PhotoRow> rows;
  std::set<std::int64_t> ids;
  std::set<SavesKey> keys;
  std::vector<PhotoRow> saved;  // the near shots that have another save
  MOXEL_ASSIGN_OR_RETURN(auto near, conn.prepare_cached(near_sql));
  MOXEL_RETURN_IF_ERROR(near->bind_values({first, end}));
  constexpr int kHasSaves = 14;  // after the photo columns
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, near->step());
    if (!more) break;
    MOXEL_ASSIGN_OR_RETURN(auto row, map_photo_row(*near));
    MOXEL_ASSIGN_OR_RETURN(auto has_saves, near->read_bool(kHasSaves));
    ids.insert(row.id);
    if (has_saves) saved.push_back(row);
    rows.push_back(std::move(row));
  }
  // A shot whose other saves may be missing here matters only where it could be in a burst: in a
  // quick run of the shots that may stay, which the saves could only shorten. Which save of a shot
  // stays is the first in the candidates' order.
  sort_as_candidates(rows);
  std::set<std::int64_t> in_runs;
  if (!saved.empty()) {
    std::vector<PhotoRow> staying = rows;
    std::erase_if(staying, [&](const PhotoRow& row) { return core::is_odd_date(rules, *row.taken_at); });
    const std::vector<std::int64_t> running = shots_in_quick_runs(drop_derived_copies(std::move(staying)));
    in_runs.insert(running.begin(), running.end());
  }
  for (const PhotoRow& row : saved) {
    if (!in_runs.contains(row.id)) continue;
    if (auto key = saves_key(row)) {
      keys.insert(std::move(*key));
      continue;
    }
    MOXEL_ASSIGN_OR_RETURN(auto key_stmt, conn.prepare_cached(key_sql));
    MOXEL_RETURN_IF_ERROR(key_stmt->bind_values({row.path}));
    MOXEL_RETURN_IF_ERROR(key_stmt->step());
    SavesKey sql_key{row.folder_id, {}, {}};
    MOXEL_ASSIGN_OR_RETURN(sql_key.directory, key_stmt->read_text(0));
    MOXEL_ASSIGN_OR_RETURN(sql_key.digits, key_stmt->read_text(1));
    keys.insert(std::move(sql_key));
  }
  MOXEL_ASSIGN_OR_RETURN(auto saves, conn.prepare_cached(saves_sql));
  for (const SavesKey& key : keys) {
    saves->reset();
    MOXEL_RETURN_IF_ERROR(saves->bind_values({first, end, key.folder_id, key.directory, key.digits}));
    MOXEL_ASSIGN_OR_RETURN(auto found, read_photo_rows(*saves));
    for (PhotoRow& row : found)
      if (ids.insert(row.id).second) rows.push_back(std::move(row));
  }
  sort_as_candidates(rows);
  return rows;
}

#undef MOXEL_IN_RANGE

}  // namespace

core::Result<std::vector<BurstGroup>> list_burst_groups(const LibraryDb& db, std::int64_t now) {
  const core::DateRules rules = load_date_rules(db);
  MOXEL_ASSIGN_OR_RETURN(auto candidates, read_candidates(db, now, rules));
  std::erase_if(candidates, [&](const PhotoRow& row) { return core::is_odd_date(rules, *row.taken_at); });
  auto bursts = group_bursts(drop_derived_copies(std::move(candidates)));
  std::stable_sort(bursts.begin(), bursts.end(), burst_order);
  return bursts;
}

}  // namespace moxel::index
