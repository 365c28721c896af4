// The master folder: its settings (the folder and the sub-folder copies are filed under), the
// folders that feed it, and the master copy area, the part of the library that holds its copies.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// A fixed SQL fragment and the named values it reads. Statements that splice it in put every ?N
// parameter of their own before it, so that the names take the numbers after them.
struct SqlCondition {
  std::string sql;
  std::vector<NamedValue> values;
};

// Takes `sql` from the statement cache, binds `positional` to ?1 … ?N and then the condition's
// named values; a statement whose parameters do not come out as exactly those is refused.
core::Result<CachedStatement> prepare_with_condition(Connection& conn, std::string_view sql,
                                                     std::initializer_list<SqlValue> positional,
                                                     const SqlCondition& condition);

// The stored master folder; a stored empty text is an empty text.
core::Result<std::optional<std::string>> master_folder_setting(const LibraryDb& db);
// Registers the folder as a library folder and makes it the master folder, stored exactly as its
// `folders` row holds it, then brings the in-master marks up to date. None clears the master folder.
core::Status set_master_folder_db(const LibraryDb& db, const std::optional<LibraryFolderPath>& folder);

// Inside the caller's transaction: the master folder setting goes, no photo stays marked as in the
// master folder, and the share filter is cleared.
core::Status clear_master_folder(Connection& conn);

// The sub-folder copies are filed under; an empty value reads as none.
core::Result<std::optional<std::string>> sync_subfolder_setting(const LibraryDb& db);
core::Status set_sync_subfolder_db(const LibraryDb& db, std::string_view name);
// The name as non-empty trimmed parts joined with "/"; none when no part is left. A part that
// cannot be a folder name is refused with a sentence that names it.
core::Result<std::optional<std::string>> check_subfolder_name(std::string_view name);

// The master folder can never feed itself, under whatever name the folder's row gives it.
core::Status set_folder_feeds_db(const LibraryDb& db, std::int64_t folder_id, bool feeds);

// The `folders` id whose path equals the master folder setting byte for byte.
core::Result<std::optional<std::int64_t>> master_folder_id(const LibraryDb& db);

struct MasterCopyArea {
  std::int64_t folder_id = 0;
  std::string prefix;  // the master folder and its sub-folder as their exact text, ending in "/"
  friend bool operator==(const MasterCopyArea&, const MasterCopyArea&) = default;
};

// None while no master folder is set or it matches no `folders` row. Kept by the file's triggers
// as the settings and the folder rows change: the master folder and its sub-folder, each without
// the slashes around it, and a final "/".
core::Result<std::optional<MasterCopyArea>> master_copy_area(const LibraryDb& db);
core::Result<std::optional<MasterCopyArea>> master_copy_area(Connection& conn);
// Holds for the photos of the area's folder whose path begins with the prefix, byte for byte.
SqlCondition in_master_area_sql(const MasterCopyArea& area);
// `in_master_area_sql` of the area, or the condition that holds for nothing.
SqlCondition master_area_condition(const std::optional<MasterCopyArea>& area);
// Holds for the photos whose path begins with the area's prefix, byte for byte, whichever folder
// row holds them and however the file came there (this computer's sync, another computer's, the
// user's hand): what lies in the sync folder is never offered as a removable duplicate. Without an
// area, the condition that holds for nothing.
SqlCondition in_sync_folder_sql(const std::optional<MasterCopyArea>& area);
// The leading terms of the keeper order: copies outside the area first, then copies of folders
// that feed the master folder. Without an area the one term "(1 = 0)".
core::Result<SqlCondition> keeper_preference_sql(const LibraryDb& db);
// The same, read on a connection whose guard the caller holds, for a marking that reads the order
// and writes the marks as one step.
core::Result<SqlCondition> keeper_preference_sql(Connection& conn);

}  // namespace moxel::index
