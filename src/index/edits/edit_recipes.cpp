/*
 * Stores, reads and deletes the recipe text of a photo, keyed by photo id. Both readers go through
 * read_recipe, which works on a connection the caller already holds, so one guard can serve a
 * single read or a whole list.
 */
#include "index/edits/edit_recipes.hpp"

#include <algorithm>

namespace moxel::index {

namespace {

constexpr std::string_view kRecipeOf = "SELECT recipe FROM photo_edits WHERE photo_id = ?1";

core::Result<std::optional<std::string>> read_recipe(Connection& conn, std::int64_t photo_id) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(kRecipeOf));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({photo_id}));
  MOXEL_ASSIGN_OR_RETURN(bool row, stmt->step());
  // No row is a normal answer, apart from an error: the photo has no edits.
  if (!row) return std::optional<std::string>{};
  MOXEL_ASSIGN_OR_RETURN(auto text, stmt->read_text(0));
  return std::optional<std::string>{std::move(text)};
}

}  // namespace

core::Result<std::optional<std::string>> edit_recipe_of(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  return read_recipe(guard.connection(), photo_id);
}

core::Status set_edit_recipe(const LibraryDb& db, std::int64_t photo_id, const std::optional<std::string>& recipe,
                             std::int64_t now_seconds) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  if (!recipe) {
    MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM photo_edits WHERE photo_id = ?1", {photo_id}));
    return {};
  }
  // Selecting the id from `photos` makes the existence check and the insert one statement. A
  // second recipe for the same photo replaces the text and the time in place. A clock before 1970
  // is stored as 0.
  MOXEL_RETURN_IF_ERROR(
      conn.execute("INSERT INTO photo_edits(photo_id, recipe, edited_at) SELECT id, ?2, ?3 FROM photos WHERE id = ?1 "
                   "ON CONFLICT(photo_id) DO UPDATE SET recipe = excluded.recipe, edited_at = excluded.edited_at",
                   {photo_id, *recipe, std::max<std::int64_t>(now_seconds, 0)}));
  return {};
}

core::Result<std::vector<std::pair<std::int64_t, std::string>>> edit_recipes_of(const LibraryDb& db,
                                                                                const std::vector<std::int64_t>& ids) {
  ConnectionGuard guard(db);
  std::vector<std::pair<std::int64_t, std::string>> found;
  // One lookup per id keeps the caller's order; an id given twice is returned twice.
  for (std::int64_t id : ids) {
    MOXEL_ASSIGN_OR_RETURN(auto text, read_recipe(guard.connection(), id));
    // Tests for a row, not for content: a stored empty text is still returned.
    if (text) found.emplace_back(id, std::move(*text));
  }
  return found;
}

}  // namespace moxel::index
