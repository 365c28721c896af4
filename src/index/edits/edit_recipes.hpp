// The `photo_edits` table: one row per edited photo holding its recipe's JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

core::Result<std::optional<std::string>> edit_recipe_of(const LibraryDb& db, std::int64_t photo_id);
// With a text: stores it for a photo of the library (an unknown id stores nothing); without: deletes the row.
core::Status set_edit_recipe(const LibraryDb& db, std::int64_t photo_id, const std::optional<std::string>& recipe,
                             std::int64_t now_seconds);
// The ids that have a row, in the given order, with their texts.
core::Result<std::vector<std::pair<std::int64_t, std::string>>> edit_recipes_of(const LibraryDb& db,
                                                                                const std::vector<std::int64_t>& ids);

}  // namespace moxel::index
