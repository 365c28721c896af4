#include "index/duplicates/duplicate_carry_over.hpp"

#include <utility>
#include <vector>

#include "index/user_tag_hits.hpp"

namespace moxel::index {

core::Result<std::int64_t> carry_over_to_keepers(const LibraryDb& db, std::optional<std::string_view> hash) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t moved, carry_over_to_keepers(conn, hash));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return moved;
}

core::Result<std::int64_t> carry_over_to_keepers(Connection& conn, std::optional<std::string_view> hash) {
  constexpr std::string_view kKeeper =
      "SELECT h.id, (SELECT v.id FROM photos v WHERE v.hash = h.hash AND v.dup = 0 AND v.missing = 0 ORDER BY v.id "
      "LIMIT 1) FROM ";
  constexpr std::string_view kHoldsPickOrTag =
      " AND (EXISTS (SELECT 1 FROM picks WHERE photo_id = h.id) OR EXISTS (SELECT 1 FROM user_tags WHERE photo_id = "
      "h.id))";
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  {
    // One content from its copies; the whole library from the copies the file's triggers named as
    // they came to hold picks or tags, so that an open reads no other marked copy.
    MOXEL_ASSIGN_OR_RETURN(
        auto rows,
        hash ? (query_rows<std::int64_t, std::optional<std::int64_t>>(
                   conn,
                   std::string(kKeeper) + "photos h WHERE h.hash = ?1 AND +h.dup = 1" + std::string(kHoldsPickOrTag),
                   {*hash}))
             : (query_rows<std::int64_t, std::optional<std::int64_t>>(
                   conn, std::string(kKeeper) +
                             "carry_over_due d CROSS JOIN photos h ON h.id = d.photo_id WHERE h.dup = 1 AND h.hash IS "
                             "NOT NULL" +
                             std::string(kHoldsPickOrTag))));
    for (const auto& [copy, keeper] : rows)
      if (keeper) pairs.emplace_back(copy, *keeper);
  }
  // A named copy that holds nothing to carry over any more is let go; one whose content has no
  // kept copy now stays named until it has.
  if (!hash)
    MOXEL_RETURN_IF_ERROR(conn.execute(
        "DELETE FROM carry_over_due WHERE NOT EXISTS (SELECT 1 FROM photos h WHERE h.id = carry_over_due.photo_id AND "
        "h.dup = 1 AND h.hash IS NOT NULL" +
        std::string(kHoldsPickOrTag) + ")"));
  if (pairs.empty()) return std::int64_t{0};

  for (const auto& [copy, keeper] : pairs) {
    const SqlValue both[] = {copy, keeper};
    const SqlValue copy_only[] = {copy};
    const std::pair<std::string_view, std::span<const SqlValue>> moves[] = {
        {"INSERT OR IGNORE INTO picks(photo_id, picked_at) SELECT ?2, picked_at FROM picks WHERE photo_id = ?1", both},
        {"DELETE FROM picks WHERE photo_id = ?1", copy_only},
        {"INSERT OR IGNORE INTO user_tags(photo_id, tag) SELECT ?2, tag FROM user_tags WHERE photo_id = ?1", both},
        {"DELETE FROM user_tags WHERE photo_id = ?1", copy_only},
    };
    for (const auto& [sql, values] : moves) {
      MOXEL_RETURN_IF_ERROR(conn.execute(sql, values));
    }
    MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM carry_over_due WHERE photo_id = ?1", copy_only));
  }
  MOXEL_RETURN_IF_ERROR(refresh_utag_hits(conn));
  return static_cast<std::int64_t>(pairs.size());
}

}  // namespace moxel::index
