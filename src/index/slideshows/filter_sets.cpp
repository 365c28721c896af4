/*
 * Stores named live filters in the `filter_sets` table and reads them back. A write first passes
 * the name through `filter_set_name`, puts it into the filter too, turns the filter into JSON
 * text, and only then takes the connection lock for the name check and the write. A set's name
 * therefore lives in two places, the `name` column and the filter's `set_name`, and both save and
 * rename must keep them equal.
 */
#include "index/slideshows/filter_sets.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

namespace {

constexpr std::string_view kNameInUse = "A filter set with that name already exists.";

// A stored filter that does not read is the empty filter: the set still loads.
FilterSet read_set(std::int64_t id, std::string name, const std::string& filter_text) {
  auto filter = live_filter_from_json(filter_text);
  return FilterSet{id, std::move(name), filter ? std::move(*filter) : LiveFilter{}};
}

core::Result<std::string> stored_text(const LiveFilter& filter) {
  auto text = live_filter_to_json(filter);
  if (!text) return core::json_to_db_error(text.error().detail());
  return std::move(*text);
}

core::Result<std::optional<FilterSet>> set_by_id_locked(Connection& conn, std::int64_t id) {
  MOXEL_ASSIGN_OR_RETURN(auto row, (query_row<std::int64_t, std::string, std::string>(
                                       conn, "SELECT id, name, filter FROM filter_sets WHERE id = ?1", {id})));
  if (!row) return std::optional<FilterSet>();
  auto& [set_id, name, text] = *row;
  return std::optional<FilterSet>(read_set(set_id, std::move(name), text));
}

}  // namespace

core::Result<std::string> filter_set_name(std::string_view name) {
  // Trimming comes before the cut, so leading spaces use up none of the 80 characters, and a name
  // of spaces alone becomes empty and is refused.
  const auto trimmed = core::trim_unicode_space(name);
  if (trimmed.empty()) return core::CoreError::invalid("Type a name for the filter set.");
  return core::first_chars(trimmed, kFilterSetNameMax);
}

core::Result<std::vector<FilterSet>> list_filter_sets_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto rows, (query_rows<std::int64_t, std::string, std::string>(
                                        *guard, "SELECT id, name, filter FROM filter_sets ORDER BY name")));
  std::vector<FilterSet> sets;
  sets.reserve(rows.size());
  for (auto& [id, name, text] : rows) sets.push_back(read_set(id, std::move(name), text));
  return sets;
}

core::Result<std::optional<FilterSet>> filter_set_by_id(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  return set_by_id_locked(*guard, id);
}

core::Result<FilterSet> save_filter_set_db(const LibraryDb& db, std::string_view name, LiveFilter filter) {
  MOXEL_ASSIGN_OR_RETURN(auto set_name, filter_set_name(name));
  // Replaces whatever `set_name` the caller's filter carried, before the text is made, so the
  // stored and the returned filter agree.
  filter.set_name = set_name;
  MOXEL_ASSIGN_OR_RETURN(const auto text, stored_text(filter));
  ConnectionGuard guard(db);
  // The check and the insert run under one lock; the UNIQUE column still guards the name.
  MOXEL_ASSIGN_OR_RETURN(const auto taken,
                         query_value<std::int64_t>(*guard, "SELECT id FROM filter_sets WHERE name = ?1", {set_name}));
  if (taken) return core::CoreError::invalid(std::string(kNameInUse));
  MOXEL_RETURN_IF_ERROR(guard->execute("INSERT INTO filter_sets(name, filter, created) VALUES (?1, ?2, ?3)",
                                       {set_name, text, core::SystemClock().now_ms() / 1000}));
  // The new id is read while the guard still holds the lock, before another insert on this
  // connection can replace it.
  return FilterSet{guard->last_insert_rowid(), std::move(set_name), std::move(filter)};
}

core::Result<FilterSet> rename_filter_set_db(const LibraryDb& db, std::int64_t id, std::string_view name) {
  MOXEL_ASSIGN_OR_RETURN(auto set_name, filter_set_name(name));
  // This read takes and releases the lock itself, which is why the guard below comes only after
  // it.
  MOXEL_ASSIGN_OR_RETURN(auto found, filter_set_by_id(db, id));
  if (!found) return core::CoreError::invalid("That filter set is gone.");
  FilterSet set = std::move(*found);
  set.name = set_name;
  set.filter.set_name = set_name;
  MOXEL_ASSIGN_OR_RETURN(const auto text, stored_text(set.filter));
  ConnectionGuard guard(db);
  // `id <> ?2` leaves the set's own row out: with the NOCASE column, renaming "trips" to "Trips"
  // would otherwise find itself and be refused.
  MOXEL_ASSIGN_OR_RETURN(
      const auto taken,
      query_value<std::int64_t>(*guard, "SELECT id FROM filter_sets WHERE name = ?1 AND id <> ?2", {set_name, id}));
  if (taken) return core::CoreError::invalid(std::string(kNameInUse));
  MOXEL_RETURN_IF_ERROR(
      guard->execute("UPDATE filter_sets SET name = ?1, filter = ?2 WHERE id = ?3", {set_name, text, id}));
  return set;
}

core::Status delete_filter_set_db(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  // An id that matches no row deletes nothing and still succeeds.
  MOXEL_RETURN_IF_ERROR(guard->execute("DELETE FROM filter_sets WHERE id = ?1", {id}));
  return {};
}

}  // namespace moxel::index
