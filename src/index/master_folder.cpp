/*
 * Keeps the master folder and sub-folder settings together with the marks that depend on them, and
 * builds the SQL conditions that tell which photos lie in the master copy area. The setters share
 * one path: look-ups and checks first, then a transaction that writes the setting or flag and
 * refreshes the share hits, and after the commit a recomputation of the share marks. Clearing the
 * master folder is shorter and ends with its transaction. The conditions carry their named values
 * with them, and prepare_with_condition binds those after a statement's own positional ones.
 */
#include "index/master_folder.hpp"

#include <set>
#include <utility>

#include "core/text.hpp"
#include "index/filter_hits.hpp"
#include "index/library_folders.hpp"
#include "index/same_folder.hpp"
#include "index/settings.hpp"
#include "index/share_marks.hpp"
#include "core/shown_value.hpp"

namespace moxel::index {

namespace {

// "/" is not listed because check_subfolder_name has already split the name at it.
bool refused_in_folder_names(char32_t c) {
  switch (c) {
    case U'\\':  // a character of a name here, which the sync folder's cloud refuses
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'|':
    case U'?':
    case U'*': return true;
    default: return false;
  }
}

// The longest name a file system takes for one folder, in bytes.
constexpr std::size_t kLongestFolderName = 255;

// Expects one trimmed, non-empty part. The length is counted in bytes, so a name of 128 two-byte
// letters is 256 bytes and is refused.
bool usable_folder_name(std::string_view part) {
  if (part == "." || part == ".." || part.ends_with('.')) return false;
  // A longer one would be stored, and every copy into it would then fail.
  if (part.size() > kLongestFolderName) return false;
  if (core::has_control_character(part)) return false;
  // The refused characters are all ASCII, so a byte test cannot be fooled by UTF-8 sequences.
  for (char c : part)
    if (refused_in_folder_names(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

core::Result<CachedStatement> prepare_with_condition(Connection& conn, std::string_view sql,
                                                     std::initializer_list<SqlValue> positional,
                                                     const SqlCondition& condition) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql));
  // SQLite gives a name one parameter number however often the text repeats it, so names are
  // counted once. Two positional values with :area_folder and :area_prefix make 4, although the
  // prefix stands in the SQL twice.
  std::set<std::string_view> names;
  for (const auto& named : condition.values) names.insert(named.name);
  const auto expected = static_cast<int>(positional.size() + names.size());
  if (stmt->parameter_count() != expected)
    return core::db_error("Wrong number of parameters passed to query. Got " + std::to_string(expected) + ", needed " +
                          std::to_string(stmt->parameter_count()));
  // Positional values take the numbers from 1 up. SQLite numbers a new name one above the highest
  // number so far, which is why the ?N parameters must come first in the text.
  int index = 1;
  for (const auto& value : positional) MOXEL_RETURN_IF_ERROR(stmt->bind(index++, value));
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(condition.values));
  return stmt;
}

core::Result<std::optional<std::string>> master_folder_setting(const LibraryDb& db) {
  return get_setting(db, core::kMasterFolder);
}

core::Status set_master_folder_db(const LibraryDb& db, const std::optional<LibraryFolderPath>& folder) {
  // No recomputation follows here, as clear_master_folder itself takes away the in-master marks
  // and the share filter.
  if (!folder) {
    {
      ConnectionGuard guard(db);
      Connection& conn = guard.connection();
      MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
      MOXEL_RETURN_IF_ERROR(clear_master_folder(conn));
      MOXEL_RETURN_IF_ERROR(tx.commit());
    }
    return {};
  }

  // Read before the new value is written, since the comparison below needs the old one.
  MOXEL_ASSIGN_OR_RETURN(auto stored, master_folder_setting(db));
  MOXEL_ASSIGN_OR_RETURN(auto folder_id, add_library_folder(db, *folder));
  // The setting takes the folder's path in the form its row holds: every look-up of the master
  // folder compares the two byte for byte.
  MOXEL_ASSIGN_OR_RETURN(auto row, folder_by_id(db, folder_id));
  if (!row) return core::db_error("the master folder's row is gone");
  const std::string& folder_path = row->path;
  const bool changed = !stored || *stored != folder_path;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    // These marks speak of the former master folder. Choosing the same folder again keeps them.
    if (changed) MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE photos SET share = 0 WHERE share = ?1", {kShareInMaster}));
    // The folder may have fed the former master folder; as the master folder itself it must not
    // feed.
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE folders SET feeds_master = 0 WHERE id = ?1", {folder_id}));
    MOXEL_RETURN_IF_ERROR(set_setting(conn, core::kMasterFolder, folder_path));
    MOXEL_RETURN_IF_ERROR(refresh_share_hits(conn));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  // Runs after the commit and outside the guard's block, so an error from it is returned with the
  // new setting already stored.
  MOXEL_RETURN_IF_ERROR(recompute_share_marks(db));
  return {};
}

// Opens no transaction of its own; the caller's must cover all three writes, or a failure between
// them could leave marks without a master folder.
core::Status clear_master_folder(Connection& conn) {
  MOXEL_RETURN_IF_ERROR(remove_setting(conn, core::kMasterFolder));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE photos SET share = 0 WHERE share = ?1", {kShareInMaster}));
  return clear_share_filter_db(conn);
}

core::Result<std::optional<std::string>> sync_subfolder_setting(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto value, get_setting(db, core::kMasterSubfolder));
  if (value && value->empty()) return std::optional<std::string>();
  return value;
}

core::Status set_sync_subfolder_db(const LibraryDb& db, std::string_view name) {
  MOXEL_ASSIGN_OR_RETURN(auto checked, check_subfolder_name(name));
  MOXEL_ASSIGN_OR_RETURN(auto current, sync_subfolder_setting(db));
  // Both sides are optional, so none against none also counts as unchanged and spares the marks a
  // reset.
  if (checked == current) return {};
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    if (checked) MOXEL_RETURN_IF_ERROR(set_setting(conn, core::kMasterSubfolder, *checked));
    else MOXEL_RETURN_IF_ERROR(remove_setting(conn, core::kMasterSubfolder));
    // Another sub-folder moves the copy area, so marks made for the old place no longer hold.
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE photos SET share = 0 WHERE share = ?1", {kShareInMaster}));
    MOXEL_RETURN_IF_ERROR(refresh_share_hits(conn));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  MOXEL_RETURN_IF_ERROR(recompute_share_marks(db));
  return {};
}

core::Result<std::optional<std::string>> check_subfolder_name(std::string_view name) {
  const std::string_view trimmed = core::trim_unicode_space(name);
  std::string joined;
  std::size_t start = 0;
  // "<=" gives the empty rest after a final "/" a turn, which is then skipped like other empty
  // parts. "trips / /2024/" yields "trips", "", "2024" and "", joined as "trips/2024"; an empty
  // name makes one turn and yields none.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('/', start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view part = core::trim_unicode_space(trimmed.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    if (!usable_folder_name(part))
      return core::CoreError::invalid("\"" + core::shown_value(part) +
                                      "\" cannot be used as a folder name. Use plain names such as orchard_sync.");
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(joined));
}

core::Status set_folder_feeds_db(const LibraryDb& db, std::int64_t folder_id, bool feeds) {
  MOXEL_ASSIGN_OR_RETURN(auto master, master_folder_setting(db));
  // The master folder under another name (a link, a case-blind card) is still the master folder.
  // Both are looked at on disk before the lock is taken, since a share may not answer.
  SameFolders folders;
  // Switching the feed off needs no look at the disk, because the value below is then false
  // whatever the folder is.
  if (master && feeds) {
    MOXEL_ASSIGN_OR_RETURN(auto row, folder_by_id(db, folder_id));
    if (row) folders = SameFolders::look({*master, row->path});
  }
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    // The path is read again under the guard, since the row may have changed or gone since the
    // look at the disk. Without a row the value is false and the UPDATE touches nothing.
    MOXEL_ASSIGN_OR_RETURN(auto path, query_optional_text(conn, "SELECT path FROM folders WHERE id = ?1", {folder_id}));
    const bool value = feeds && path && !(master && folders.same_folder(*master, *path));
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "UPDATE folders SET feeds_master = ?2 WHERE id = ?1", {folder_id, value ? 1 : 0}));
    MOXEL_RETURN_IF_ERROR(refresh_share_hits(conn));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  MOXEL_RETURN_IF_ERROR(recompute_share_marks(db));
  return {};
}

core::Result<std::optional<std::int64_t>> master_folder_id(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_optional_i64(guard.connection(),
                            "SELECT f.id FROM folders f WHERE f.path = " + setting_subquery(core::kMasterFolder));
}

core::Result<std::optional<MasterCopyArea>> master_copy_area(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return master_copy_area(guard.connection());
}

// The area's row can be there with a NULL prefix; the WHERE clause turns that into none, so the
// prefix can be read as plain text.
core::Result<std::optional<MasterCopyArea>> master_copy_area(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(auto row,
                         (query_row_as<MasterCopyArea, std::int64_t, std::string>(
                             conn, "SELECT folder_id, prefix FROM master_area WHERE id = 1 AND prefix IS NOT NULL")));
  return row;
}

namespace {

// Compared as bytes: a local path is its exact text, whatever its letters' case or its "\".
constexpr const char* kPathInArea =
    "substr(CAST(path AS BLOB), 1, length(CAST(:area_prefix AS BLOB))) = CAST(:area_prefix AS BLOB)";

}  // namespace

// Asks for the folder id as well as the prefix. The prefix "/m/sync/" is 8 bytes long, so
// "/m/sync/a.jpg" matches, while "/m/sync2/a.jpg" differs at the eighth byte. The column names are
// unqualified and must be unambiguous in the statement that takes them in.
SqlCondition in_master_area_sql(const MasterCopyArea& area) {
  return SqlCondition{std::string("(folder_id = :area_folder AND ") + kPathInArea + ")",
                      {{":area_folder", area.folder_id}, {":area_prefix", area.prefix}}};
}

// The false condition brings no values, so a caller can splice it in like any other and the
// parameter count still agrees.
SqlCondition master_area_condition(const std::optional<MasterCopyArea>& area) {
  if (!area) return SqlCondition{"(1 = 0)", {}};
  return in_master_area_sql(*area);
}

SqlCondition in_sync_folder_sql(const std::optional<MasterCopyArea>& area) {
  if (!area) return SqlCondition{"(1 = 0)", {}};
  return SqlCondition{std::string("(") + kPathInArea + ")", {{":area_prefix", area->prefix}}};
}

core::Result<SqlCondition> keeper_preference_sql(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return keeper_preference_sql(guard.connection());
}

// The terms are meant for an ascending ORDER BY, where false sorts before true. A copy outside the
// area in a feeding folder gives (0, 0), one outside in another folder (0, 1), and one in the area
// starts with 1 and comes last.
core::Result<SqlCondition> keeper_preference_sql(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(auto area, master_copy_area(conn));
  SqlCondition terms = master_area_condition(area);
  // This term reads no named value, so the values of the first term remain complete.
  if (area) terms.sql += ", (folder_id NOT IN (SELECT id FROM folders WHERE feeds_master = 1))";
  return terms;
}

}  // namespace moxel::index
