#include "index/library_folders.hpp"

#include <filesystem>

#include "index/imports/import_sources.hpp"
#include "index/master_folder.hpp"
#include "index/people/face_upkeep.hpp"

namespace moxel::index {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

core::Result<FolderRow> map_folder_row(Statement& s) {
  auto id = s.read_i64(0);
  if (!id.ok()) return std::move(id).error();
  auto path = s.read_text(1);
  if (!path.ok()) return std::move(path).error();
  return FolderRow{*id, std::move(path).value()};
}

}  // namespace

std::string normalize_folder_path(std::string_view path) {
  const bool network = path.size() >= 3 && is_separator(path[0]) && path[1] == path[0] && !is_separator(path[2]);
  if (!network) return std::string(path);
  std::string_view rest = path.substr(2);
  while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  std::string out = "\\\\";
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

std::string canonical_folder_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  if (error) canonical = std::filesystem::path(path).lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

core::Result<std::int64_t> add_library_folder(const LibraryDb& db, std::string_view path) {
  const std::string normalized = normalize_folder_path(canonical_folder_path(path));
  std::optional<std::int64_t> source;
  {
    auto guard = db.lock();
    auto found = query_optional_i64(guard.connection(), "SELECT id FROM folders WHERE path = ?1 AND kind = 'source'",
                                    {normalized});
    if (!found.ok()) return std::move(found).error();
    source = *found;
  }
  if (source) {
    auto forgotten = forget_source(db, *source);
    if (!forgotten.ok()) return std::move(forgotten).error();
  }
  auto guard = db.lock();
  auto inserted = guard->execute("INSERT OR IGNORE INTO folders(path) VALUES (?1)", {normalized});
  if (!inserted.ok()) return std::move(inserted).error();
  return query_i64(guard.connection(), "SELECT id FROM folders WHERE path = ?1", {normalized});
}

core::Result<std::optional<FolderRow>> folder_by_id(const LibraryDb& db, std::int64_t folder_id) {
  auto guard = db.lock();
  auto stmt = guard->prepare("SELECT id, path FROM folders WHERE id = ?1");
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({folder_id}));
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<FolderRow>();
  auto folder = map_folder_row(*stmt);
  if (!folder.ok()) return std::move(folder).error();
  return std::optional<FolderRow>(std::move(folder).value());
}

core::Result<std::vector<FolderRow>> library_folder_paths(const LibraryDb& db) {
  auto guard = db.lock();
  auto stmt = guard->prepare("SELECT id, path FROM folders WHERE kind = 'library' ORDER BY path");
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<FolderRow>(*stmt, map_folder_row);
}

core::Result<std::vector<FolderInfo>> list_library_folders(const LibraryDb& db) {
  auto guard = db.lock();
  auto stmt = guard->prepare(
      "SELECT f.id, f.path, COUNT(p.id), f.feeds_master FROM folders f\n"
      "         LEFT JOIN photos p ON p.folder_id = f.id AND p.missing = 0\n"
      "         WHERE f.kind = 'library'\n"
      "         GROUP BY f.id ORDER BY f.path");
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<FolderInfo>(*stmt, [](Statement& s) -> core::Result<FolderInfo> {
    auto folder = map_folder_row(s);
    if (!folder.ok()) return std::move(folder).error();
    auto count = s.read_i64(2);
    if (!count.ok()) return std::move(count).error();
    auto feeds = s.read_bool(3);
    if (!feeds.ok()) return std::move(feeds).error();
    return FolderInfo{folder->id, std::move(folder->path), *count, *feeds};
  });
}

core::Status remove_folder_db(const LibraryDb& db, std::int64_t folder_id) {
  auto guard = db.lock();
  Connection& conn = guard.connection();
  auto tx = Transaction::begin(conn);
  if (!tx.ok()) return std::move(tx).error();

  auto master = query_optional_text(conn, "SELECT value FROM settings WHERE key = 'master_folder'");
  if (!master.ok()) return std::move(master).error();
  auto path = query_optional_text(conn, "SELECT path FROM folders WHERE id = ?1", {folder_id});
  if (!path.ok()) return std::move(path).error();
  if (*master && *path && **master == **path) MOXEL_RETURN_IF_ERROR(clear_master_folder(conn));

  const SqlValue params[] = {folder_id};
  auto people = people_on_matching_photos(conn, "p.folder_id = ?1", params);
  if (!people.ok()) return std::move(people).error();
  auto removed = conn.execute("DELETE FROM folders WHERE id = ?1", {folder_id});
  if (!removed.ok()) return std::move(removed).error();
  for (std::int64_t person : *people) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  MOXEL_RETURN_IF_ERROR(delete_empty_people(conn));
  return tx->commit();
}

}  // namespace moxel::index
