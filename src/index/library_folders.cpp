/*
 * Turns a path a user gives into a checked `LibraryFolderPath`, and only such a value into a row
 * of `folders`; lists, compares and removes those rows too. The checks look at the disk and need
 * no database. Functions given a `LibraryDb` take its lock themselves, while those given a
 * `Connection` run under a lock the caller holds. Adding and comparing folders first read the
 * rows, then look at the disk with the lock released; adding takes the lock again and looks the
 * path up once more before it writes. Removal runs in one transaction whose steps depend on their
 * order.
 */
#include "index/library_folders.hpp"

#include <filesystem>

#include "index/data_folder_refusal.hpp"
#include "index/imports/import_sources.hpp"
#include "index/master_folder.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/same_folder.hpp"
#include "index/settings.hpp"
#include "core/shown_value.hpp"

namespace moxel::index {

namespace {

// The innermost library folder other than ?1 whose path holds the photo's path ("/" separating, a
// "\" being a character of a name; exact text, no case folding, no wildcards).
constexpr const char* kOtherHolder =
    "SELECT f.id FROM folders f WHERE f.kind = 'library' AND f.id != ?1"
    " AND length(photos.path) > length(f.path) AND substr(photos.path, 1, length(f.path)) = f.path"
    " AND (substr(f.path, -1) = '/' OR substr(photos.path, length(f.path) + 1, 1) = '/')"
    " ORDER BY length(f.path) DESC LIMIT 1";

// The statement has to select the id and then the path, in the order of the column types named
// below.
core::Result<std::vector<FolderRow>> query_folder_rows(Connection& conn, std::string_view sql,
                                                       std::initializer_list<SqlValue> values = {}) {
  return query_rows_as<FolderRow, std::int64_t, std::string>(conn, sql, values);
}

// Carries the kind so that one read of the table serves both the search for a source row and the
// search for a library row.
struct KindedFolderRow {
  std::int64_t id = 0;
  std::string path;
  std::string kind;
};

// Takes a connection, not the database, so that `add_library_folder` can read the rows again under
// the guard it already holds.
core::Result<std::vector<KindedFolderRow>> query_kinded_rows(Connection& conn) {
  return query_rows_as<KindedFolderRow, std::int64_t, std::string, std::string>(
      conn, "SELECT id, path, kind FROM folders ORDER BY id");
}

// Holds the lock for this read alone; it is released on return, before the caller looks at the
// disk.
core::Result<std::vector<KindedFolderRow>> folder_rows_of_kind(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_kinded_rows(guard.connection());
}

// The first row of the kind that is the folder at `path` under another spelling.
std::optional<std::int64_t> same_folder_row(const std::vector<KindedFolderRow>& rows, const SameFolders& folders,
                                            const std::string& path, std::string_view kind) {
  // The rows come in id order, so the lowest id wins when several rows are the same folder. The
  // kind is tested first, which spares the comparison for rows that could not be the answer.
  for (const auto& row : rows)
    if (row.kind == kind && folders.same_folder(row.path, path)) return row.id;
  return std::nullopt;
}

}  // namespace

std::string canonical_folder_path(std::string_view path) {
  // Empty and relative text goes back as it came; resolving it would tie it to the working
  // directory.
  if (path.empty() || path.front() != '/') return std::string(path);
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  // Without the disk only the text can be tidied: links stay unresolved, and "/a/../b" becomes
  // "/b" even where "/a" is a link to somewhere else.
  if (error) canonical = std::filesystem::path(path).lexically_normal();
  // Normalizing keeps one trailing separator, so "/photos/" is cut to "/photos" here. The size
  // test keeps the root "/" from becoming empty.
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The checks are the only maker of a checked folder path.
struct FolderPathChecks {
  // Goes from the text to the disk, and each test relies on the one before: `front()` needs a
  // non-empty path, and the last step needs an existing folder. The result has every link
  // resolved, so the later checks compare real places.
  static core::Result<std::filesystem::path> existing_canonical_folder(std::string_view path, FolderUse use) {
    const std::string given(path);
    // A source that is no folder on disk (nothing typed, a path gone, a file) is not found, as for
    // any photo or folder that has gone; a library folder gets the adding form's own sentences.
    const bool source = use == FolderUse::Source;
    // Text of nothing but blanks counts as empty. Blanks around a path are not trimmed: " /photos"
    // gets past this test and is refused by the next, because it starts with a space.
    if (path.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return source ? core::CoreError::not_found(given)
                    : core::CoreError::invalid("Choose a folder to add to the library.");
    if (path.front() != '/')
      return core::CoreError::invalid("Moxel needs the full path of the folder, starting with /, not \"" +
                                      core::shown_value(given) + "\".");
    std::error_code error;
    // Follows links, so a link to a folder passes as a folder and a broken link counts as missing.
    const auto status = std::filesystem::status(given, error);
    // An error of the look itself, such as a parent folder that may not be searched, is answered
    // like a missing path.
    if (error || !std::filesystem::exists(status))
      return source ? core::CoreError::not_found(given)
                    : core::CoreError::invalid("Moxel can't find " + core::shown_value(given) +
                                               ". Check the folder's name and that its drive is connected.");
    if (!std::filesystem::is_directory(status))
      return source ? core::CoreError::not_found(given)
                    : core::CoreError::invalid(core::shown_value(given) +
                                               " is not a folder. Choose the folder that holds the photos.");
    // The folder can vanish between the look above and this call, so this error is passed on as an
    // input/output error of its own.
    auto canonical = std::filesystem::canonical(given, error);
    if (error) return core::core_error_from_io(error);
    return canonical;
  }

  static core::Result<LibraryFolderPath> checked(std::string_view path, const std::filesystem::path& data_dir,
                                                 FolderUse use) {
    MOXEL_ASSIGN_OR_RETURN(auto canonical, existing_canonical_folder(path, use));
    // Compares the canonical path, not the given one, so that a link leading into the data folder
    // is judged by where it leads.
    MOXEL_RETURN_IF_ERROR(check_apart_from_data_folder(data_dir, canonical.string(), use));
    return LibraryFolderPath(canonical.string());
  }

  // Skips the check against the data folder and asks for a direct child of the Inbox instead. With
  // the Inbox at "/d/Inbox", "/d/Inbox/trip" passes, while "/d/Inbox" itself and
  // "/d/Inbox/trip/day1" are refused.
  static core::Result<LibraryFolderPath> inbox_entry(const std::filesystem::path& folder,
                                                     const std::filesystem::path& inbox) {
    MOXEL_ASSIGN_OR_RETURN(auto canonical, existing_canonical_folder(folder.string(), FolderUse::Source));
    std::error_code error;
    // Both sides have to be canonical: an Inbox reached through a link would otherwise never equal
    // the parent, and an entry that is a link to another place shows that place's parent and is
    // refused.
    const auto own = std::filesystem::canonical(inbox, error);
    if (error || canonical.parent_path() != own)
      return core::CoreError::invalid(core::shown_value(folder.string()) + " is not a folder of Moxel's Inbox.");
    return LibraryFolderPath(canonical.string());
  }
};

core::Result<LibraryFolderPath> check_library_folder(std::string_view path, const std::filesystem::path& data_dir) {
  return FolderPathChecks::checked(path, data_dir, FolderUse::LibraryFolder);
}

core::Result<LibraryFolderPath> check_source_folder(std::string_view path, const std::filesystem::path& data_dir) {
  return FolderPathChecks::checked(path, data_dir, FolderUse::Source);
}

core::Result<LibraryFolderPath> check_inbox_folder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& inbox) {
  return FolderPathChecks::inbox_entry(folder, inbox);
}

core::Result<std::int64_t> insert_folder_row(Connection& conn, const LibraryFolderPath& folder,
                                             const FolderRowKind& row) {
  const std::string& path = folder.path();
  // An absent key or label is stored as NULL, which stays distinct from an empty text.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? SqlValue(*text) : SqlValue(nullptr);
  };
  MOXEL_RETURN_IF_ERROR(
      conn.execute("INSERT OR IGNORE INTO folders(path, kind, source_key, label) VALUES (?1, ?2, ?3, ?4)",
                   {path, std::string(row.kind), text_or_null(row.source_key), text_or_null(row.label)}));
  // The id is looked up by path because the insert may have been ignored. A row that was already
  // there keeps its kind, key and label, whatever `row` says.
  return query_i64(conn, "SELECT id FROM folders WHERE path = ?1", {path});
}

core::Result<std::int64_t> add_library_folder(const LibraryDb& db, const LibraryFolderPath& folder) {
  const std::string& normalized = folder.path();
  // One folder is one row, whatever spelling a row was stored under: the rows are looked at on
  // disk first, without the lock, and a source or library row that is this folder counts as its
  // own path would.
  MOXEL_ASSIGN_OR_RETURN(auto known, folder_rows_of_kind(db));
  // The new path and all stored ones go into one look at the disk, whose result answers both
  // searches below. With no rows there is nothing to compare and the disk is left alone.
  std::vector<std::string> paths{normalized};
  for (const auto& row : known) paths.push_back(row.path);
  const SameFolders folders = known.empty() ? SameFolders() : SameFolders::look(paths);

  std::optional<std::int64_t> source;
  {
    // Asks the table again by exact path, which also finds a source added since the rows were
    // read; the comparison by disk identity follows only when this finds none.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto found, query_optional_i64(guard.connection(), "SELECT id FROM folders WHERE path = ?1 AND kind = 'source'",
                                       {normalized}));
    source = found;
  }
  if (!source) source = same_folder_row(known, folders, normalized, "source");
  if (source) {
    // The source row has to go first: the insert below would otherwise be ignored in its favour,
    // and the id returned would be that of a source. The guard above has ended by now, so this
    // runs without the lock.
    MOXEL_RETURN_IF_ERROR(forget_source(db, *source));
  }
  // One guard spans the search and the insert, so that no other user of this connection can add
  // the folder between them.
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto exact, query_optional_i64(guard.connection(), "SELECT id FROM folders WHERE path = ?1", {normalized}));
  if (!exact) {
    MOXEL_ASSIGN_OR_RETURN(auto rows, query_kinded_rows(guard.connection()));
    // Canonical paths still differ for a bind mount: if "/mnt/pics" is a library folder and
    // "/home/pics" is the same folder mounted again, the id of "/mnt/pics" is returned and no row
    // is added.
    if (auto same = same_folder_row(rows, folders, normalized, "library")) return *same;
  }
  return insert_folder_row(guard.connection(), folder);
}

// Finds a row of any kind, an import source included; an id without a row gives an empty optional,
// not an error.
core::Result<std::optional<FolderRow>> folder_by_id(const LibraryDb& db, std::int64_t folder_id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto folders, query_folder_rows(guard.connection(), "SELECT id, path FROM folders WHERE id = ?1", {folder_id}));
  if (folders.empty()) return std::optional<FolderRow>();
  return std::optional<FolderRow>(std::move(folders.front()));
}

core::Result<std::vector<FolderRow>> library_folder_paths(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_folder_rows(guard.connection(), "SELECT id, path FROM folders WHERE kind = 'library' ORDER BY path");
}

// A folder counts the items Browse lists from it: no extra copy of a file, and hidden ones only
// while Browse shows them (the rule of the listing's folder filter).
core::Result<std::vector<FolderInfo>> list_library_folders(const LibraryDb& db) {
  // Items with `hidden` = 3 stay uncounted in both cases. A folder without matching tally rows
  // sums to NULL, which the statement turns into 0.
  const std::string shown = db.show_hidden() ? "t.hidden <> 3" : "t.hidden = 0";
  ConnectionGuard guard(db);
  // Counted from the counts the file keeps by folder and marks, not from every item of the folder:
  // the list is read again every few seconds while a scan or the analysis runs.
  return query_rows_as<FolderInfo, std::int64_t, std::string, std::int64_t, bool>(
      guard.connection(),
      "SELECT f.id, f.path, COALESCE((SELECT SUM(t.n) FROM facet_tally t WHERE t.folder_id = f.id AND t.missing = 0 "
      "AND t.dup = 0 AND " +
          shown +
          "), 0), f.feeds_master FROM folders f\n"
          "         WHERE f.kind = 'library'\n"
          "         ORDER BY f.path");
}

// Compares each path with each library folder. For the folders "/a" and "/a/b/c", the path "/a/b"
// is inside the first and holds the second, so one answer can fill both fields.
core::Result<std::vector<LibraryFolderRelation>> library_folder_relations(const LibraryDb& db,
                                                                          const std::vector<std::string>& paths,
                                                                          FolderProbes& probes) {
  MOXEL_ASSIGN_OR_RETURN(auto folders, library_folder_paths(db));
  std::vector<std::string> looked;
  // The parents are looked at too, since a folder can lie inside another through a parent that is
  // the same folder on disk under a different name.
  const auto look_at = [&looked](const std::string& path) {
    looked.push_back(path);
    for (auto& parent : folder_parents(path)) looked.push_back(std::move(parent));
  };
  for (const auto& path : paths) look_at(folder_path_key(path));
  for (const auto& folder : folders) look_at(folder_path_key(folder.path));
  const SameFolders same = SameFolders::look(looked, probes);
  std::vector<LibraryFolderRelation> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    LibraryFolderRelation relation{path, std::nullopt, std::nullopt, std::nullopt};
    const std::string key = folder_path_key(path);
    for (const auto& folder : folders) {
      const std::string folder_key = folder_path_key(folder.path);
      // The folders come sorted by path and the first match is kept: "/a/b/c" under both "/a" and
      // "/a/b" reports "/a". A folder that is the path itself counts neither as holding it nor as
      // held by it.
      const bool is = same.same_folder(key, folder_key);
      if (is && !relation.same) relation.same = folder.path;
      if (!is && !relation.inside && same.inside(key, folder_key)) relation.inside = folder.path;
      if (!is && !relation.holds && same.inside(folder_key, key)) relation.holds = folder.path;
    }
    out.push_back(std::move(relation));
  }
  return out;
}

core::Result<std::vector<LibraryFolderRelation>> library_folder_relations(const LibraryDb& db,
                                                                          const std::vector<std::string>& paths) {
  return library_folder_relations(db, paths, folder_identity_probes());
}

// Photos move to another holder before the folder goes. Removing "/a/b" while "/a" is a library
// folder gives "/a/b/x.jpg" to "/a"; a folder "/a/bc" holds nothing of "/a/b", as a separator must
// follow the folder's path.
core::Status remove_folder_db(const LibraryDb& db, std::int64_t folder_id) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));

  MOXEL_ASSIGN_OR_RETURN(auto master, get_setting(conn, core::kMasterFolder));
  // The master folder is stored as a path, so the row's path has to be read while the row still
  // exists; the two are compared as exact text.
  MOXEL_ASSIGN_OR_RETURN(auto path, query_optional_text(conn, "SELECT path FROM folders WHERE id = ?1", {folder_id}));
  if (master && path && *master == *path) MOXEL_RETURN_IF_ERROR(clear_master_folder(conn));

  // Files that another library folder also holds stay in the library, with their picks and tags:
  // they go back to the innermost such folder. Only the rest leave with the folder.
  MOXEL_RETURN_IF_ERROR(conn.execute(std::string("UPDATE photos SET folder_id = (") + kOtherHolder +
                                         ") WHERE folder_id = ?1 AND (" + kOtherHolder + ") IS NOT NULL",
                                     {folder_id}));

  // Collected after the move, so that people on photos that stay are left out, and before the
  // delete, after which the photos that name them are gone.
  const SqlValue params[] = {folder_id};
  MOXEL_ASSIGN_OR_RETURN(auto people, people_on_matching_photos(conn, "p.folder_id = ?1", params));
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM folders WHERE id = ?1", {folder_id}));
  // Runs after the delete so that each centroid is worked out from the faces that remain; people
  // left without any are deleted last.
  for (std::int64_t person : people) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  MOXEL_RETURN_IF_ERROR(delete_empty_people(conn));
  return tx.commit();
}

}  // namespace moxel::index
