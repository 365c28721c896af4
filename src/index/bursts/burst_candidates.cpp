#include "index/bursts/burst_candidates.hpp"

#include <algorithm>
#include <string>

#include "core/date_rules.hpp"
#include "index/photo_rows.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::index {

namespace {

constexpr std::int64_t kEarliestBurst = 631152000;  // 1990-01-01 00:00:00 UTC
constexpr std::int64_t kDaySeconds = 86400;

core::Result<std::vector<PhotoRow>> read_candidates(const LibraryDb& db, std::int64_t now) {
  const std::string sql = "SELECT " + std::string(kPhotoColumns) +
                          " FROM photos WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND taken_at >= ?1 "
                          "AND taken_at < ?2 ORDER BY folder_id, taken_at, path";
  ConnectionGuard guard(db);
  return query_photo_rows(guard.connection(), sql, {kEarliestBurst, now + kDaySeconds});
}

}  // namespace

core::Result<std::vector<BurstGroup>> list_burst_groups(const LibraryDb& db, std::int64_t now) {
  MOXEL_ASSIGN_OR_RETURN(auto candidates, read_candidates(db, now));
  const core::DateRules rules = load_date_rules(db);
  std::erase_if(candidates, [&](const PhotoRow& row) { return core::is_odd_date(rules, *row.taken_at); });
  auto bursts = group_bursts(drop_derived_copies(std::move(candidates)));
  std::stable_sort(bursts.begin(), bursts.end(), burst_order);
  return bursts;
}

}  // namespace moxel::index
