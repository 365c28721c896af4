#include "analysis/pipeline/pipeline_links.hpp"

#include "index/duplicate_carry_over.hpp"
#include "index/sqlite.hpp"

namespace moxel::analysis {

DuplicateKeyLinks library_duplicate_keys(index::LibraryDb library) {
  auto db = std::make_shared<index::LibraryDb>(std::move(library));
  DuplicateKeyLinks links;
  links.set_photo_keys = [db](std::int64_t id, std::string_view quick_key,
                              const std::optional<std::string>& hash) -> core::Status {
    auto guard = db->lock();
    auto done = guard->execute("UPDATE photos SET quick_key = ?2, hash = ?3 WHERE id = ?1", {id, quick_key, hash});
    if (!done.ok()) return std::move(done).error();
    return {};
  };
  links.same_size_candidates = [db](std::int64_t id, std::int64_t size, std::int64_t mtime)
      -> core::Result<std::vector<std::pair<std::int64_t, std::string>>> {
    auto guard = db->lock();
    auto stmt = guard->prepare(
        "SELECT id, path FROM photos WHERE size = ?2 AND id != ?1 AND ABS(mtime - ?3) <= 2000 AND missing = 0 "
        "AND hidden < 2 AND kind = 0 AND hash IS NULL");
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto bound = stmt->bind_values({id, size, mtime}); !bound.ok()) return std::move(bound).error();
    return index::collect_rows<std::pair<std::int64_t, std::string>>(
        *stmt, [](index::Statement& row) -> core::Result<std::pair<std::int64_t, std::string>> {
          auto other = row.read_i64(0);
          if (!other.ok()) return std::move(other).error();
          auto path = row.read_text(1);
          if (!path.ok()) return std::move(path).error();
          return std::pair{*other, std::move(path).value()};
        });
  };
  links.mark_hash_group = [db](const std::string& hash) -> core::Status {
    {
      auto guard = db->lock();
      auto stmt = guard->prepare(
          "SELECT id, keep_pick, dup FROM photos WHERE hash = ?1 AND hash IS NOT NULL AND missing = 0 "
          "ORDER BY (taken_at IS NULL), taken_at, length(path), path");
      if (!stmt.ok()) return std::move(stmt).error();
      if (auto bound = stmt->bind_values({hash}); !bound.ok()) return bound;
      struct Copy {
        std::int64_t id;
        bool keep_pick;
        bool dup;
      };
      auto copies = index::collect_rows<Copy>(*stmt, [](index::Statement& row) -> core::Result<Copy> {
        auto id = row.read_i64(0);
        if (!id.ok()) return std::move(id).error();
        auto keep = row.read_bool(1);
        if (!keep.ok()) return std::move(keep).error();
        auto dup = row.read_bool(2);
        if (!dup.ok()) return std::move(dup).error();
        return Copy{*id, *keep, *dup};
      });
      if (!copies.ok()) return std::move(copies).error();
      std::optional<std::int64_t> keeper;
      for (const auto& copy : *copies)
        if (copy.keep_pick) {
          keeper = copy.id;
          break;
        }
      if (!keeper && !copies->empty()) keeper = copies->front().id;
      for (const auto& copy : *copies) {
        const bool wanted = copy.id != *keeper;
        if (wanted == copy.dup) continue;
        auto done = guard->execute("UPDATE photos SET dup = ?2 WHERE id = ?1", {copy.id, wanted ? 1 : 0});
        if (!done.ok()) return std::move(done).error();
      }
    }
    auto moved = index::carry_over_to_keepers(*db);
    if (!moved.ok()) return std::move(moved).error();
    return {};
  };
  links.photo_dup_flag = [db](std::int64_t id) -> core::Result<bool> {
    auto guard = db->lock();
    auto dup = index::query_optional_i64(guard.connection(), "SELECT dup FROM photos WHERE id = ?1", {id});
    if (!dup.ok()) return std::move(dup).error();
    return dup->value_or(0) != 0;
  };
  return links;
}

}  // namespace moxel::analysis
