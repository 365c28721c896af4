/*
 * Opens, lists and forgets the folders an import reads from, and makes and deletes the Inbox
 * folders that zips are unpacked into. Two kinds of path test work together here: comparisons of
 * text, which cost no disk access, and comparisons of canonical paths, which have to agree before
 * a folder is deleted. Where disk probes and database rows are both needed to open a source, the
 * probes run first, so that a slow disk does not hold up the connection. A discarded source loses
 * its folder on disk before its row, so a failed delete leaves the source listed.
 */
#include "index/imports/import_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

#include "core/files.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "core/write_failures.hpp"
#include "index/filter_hits.hpp"
#include "index/imports/zip_listing.hpp"
#include "index/library_folders.hpp"
#include "index/same_folder.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;

// Bytes that are not valid UTF-8 are changed on the way, so the result is for keys and parsing,
// not for opening the file again.
std::string file_name_text(const fs::path& path) { return core::to_valid_utf8(path.filename().string()); }

// Removes a folder and everything in it; a folder already gone is no failure.
std::error_code remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

// Canonicalising needs the whole path to exist, so a path that is gone or cannot be resolved gives
// none; callers take that as a reason to leave the folder alone.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The comparison forms of every folder row and of `wanted`, with the folders that hold each, looked
// at on disk before the caller takes the lock; a row added after this look is compared by its text.
SameFolders look_at_folders_beside(const LibraryDb& db, const std::string& wanted) {
  std::vector<std::string> keys{wanted};
  {
    // The guard lives in this inner block alone, so the connection is given back before
    // `SameFolders::look` goes to the disk.
    ConnectionGuard guard(db);
    auto rows = query_column<std::string>(guard.connection(), "SELECT path FROM folders");
    // A failed query gives an empty look instead of an error; the caller then still has its own
    // comparison by text.
    if (!rows.ok()) return SameFolders();
    for (const auto& row_path : *rows) keys.push_back(folder_path_key(row_path));
  }
  if (keys.size() == 1) return SameFolders();
  std::set<std::string> paths;
  for (const auto& path : keys) {
    paths.insert(path);
    // The parents are looked at too, because the caller asks about one folder lying inside another
    // as well as about equal ones.
    for (auto& parent : folder_parents(path)) paths.insert(std::move(parent));
  }
  return SameFolders::look(std::vector<std::string>(paths.begin(), paths.end()));
}

}  // namespace

// "/a//" becomes "/a", and the root "/" becomes the empty text, which callers have to allow for.
std::string folder_path_key(std::string_view path) {
  std::string key(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

// An empty key stands for the root, which holds every path, so it overlaps with anything on the
// other side.
bool paths_overlap(std::string_view a, std::string_view b) {
  const std::string ka = folder_path_key(a), kb = folder_path_key(b);
  return kb.empty() || ka == kb || core::path_is_below(kb, ka) || ka.empty() || core::path_is_below(ka, kb);
}

// Goes through the parts between slashes before comparing, since a text prefix says nothing once a
// path climbs back up: "/in/../x" has the parts "", "in" and "..", and is refused at the third. A
// name such as "..x" is not such a part.
bool path_is_inside(std::string_view folder, std::string_view path) {
  std::string_view rest = path;
  while (true) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return core::path_is_below(folder_path_key(folder), folder_path_key(path));
}

// If either path cannot be made canonical the answer is false, so an unresolvable path is refused
// rather than deleted.
bool path_is_inside_on_disk(const fs::path& folder, const fs::path& path) {
  auto canonical_folder = canonical_of(folder);
  auto canonical_path = canonical_of(path);
  if (!canonical_folder || !canonical_path) return false;
  return core::path_is_below(canonical_folder->native(), canonical_path->native());
}

// With folder "/a/" and path "/a//b" the key is "/a", the rest is "//b", and the result is "b".
// The path itself is not normalised before the test.
std::string strip_folder_prefix(std::string_view folder, std::string_view path) {
  const std::string f = folder_path_key(folder);
  if (!core::path_is_below(f, path)) return std::string(path);
  std::string_view rest = path.substr(f.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

// Checks the wanted folder against each row of `folders` and inserts a new row only when none is
// the same, holds it or lies in it. Finding the source already open returns its id and leaves its
// stored key and label as they were.
core::Result<std::int64_t> add_source_folder(const LibraryDb& db, const LibraryFolderPath& folder, std::string_view key,
                                             std::string_view label) {
  const std::string& path = folder.path();
  const std::string wanted = folder_path_key(path);
  // Has to come before the guard below, because it takes the connection itself and then probes the
  // disk.
  const SameFolders folders = look_at_folders_beside(db, wanted);
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto rows, (query_rows<std::int64_t, std::string, std::string, std::optional<std::string>>(
                                        conn, "SELECT id, path, kind, label FROM folders")));
  // The rows are read again under the guard that also covers the insert, so the check and the
  // insert see the same table.
  for (const auto& [id, row_path, kind, row_label] : rows) {
    const std::string row_key = folder_path_key(row_path);
    const bool same = folders.same_folder(row_key, wanted);
    if (same && kind == "source") return id;
    const bool in_row = folders.inside(wanted, row_key);
    const bool holds_row = folders.inside(row_key, wanted);
    // The disk answers and the text comparison both count: a row is passed over only when neither
    // finds an overlap, so a folder that gave no answer on disk is still caught by its spelling.
    if (!same && !in_row && !holds_row && !paths_overlap(row_path, path)) continue;
    if (kind != "source") {
      if (in_row)
        return core::CoreError::invalid("That folder is inside " + row_path +
                                        ", which is already in your library. Look at it in Browse instead.");
      if (holds_row)
        return core::CoreError::invalid("That folder holds " + row_path +
                                        ", which is already in your library, so it cannot be opened as a source.");
      return core::CoreError::invalid(row_path + " is already in your library. Look at it in Browse instead.");
    }
    return core::CoreError::invalid(row_label.value_or(row_path) +
                                    " is already open (it overlaps this folder). Close it first.");
  }
  return insert_folder_row(conn, folder, FolderRowKind{"source", std::string(key), std::string(label)});
}

core::Result<std::vector<SourceFolder>> list_sources(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // The test on `missing` belongs to the join, not to WHERE; there it would drop a source whose
  // photos are all missing, which now appears with a count of 0.
  return query_rows_as<SourceFolder, std::int64_t, std::string, std::string, std::string, std::int64_t>(
      guard.connection(),
      "SELECT f.id, f.path, COALESCE(f.source_key, ''), COALESCE(f.label, ''), COUNT(p.id) FROM folders f\n"
      "LEFT JOIN photos p ON p.folder_id = f.id AND p.missing = 0\n"
      "WHERE f.kind = 'source' GROUP BY f.id ORDER BY f.id");
}

// An id that is not a source gives an empty list, not an error, so forgetting the same source
// twice does no harm.
core::Result<std::vector<std::int64_t>> forget_source(const LibraryDb& db, std::int64_t folder_id) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(
      auto is_source,
      query_i64(conn, "SELECT EXISTS(SELECT 1 FROM folders WHERE id = ?1 AND kind = 'source')", {folder_id}));
  if (!is_source) return std::vector<std::int64_t>();

  // Collected before the folder row is deleted, as are the hit rows below: both are found through
  // the `folder_id` of the photos.
  MOXEL_ASSIGN_OR_RETURN(auto ids,
                         query_i64_column(conn, "SELECT id FROM photos WHERE folder_id = ?1 ORDER BY id", {folder_id}));
  // `search_hits` is cut like the others, not rebuilt; `filter_state` stays as it is.
  for (const std::string_view table : filter_hit_tables()) {
    MOXEL_RETURN_IF_ERROR(conn.execute(
        "DELETE FROM " + std::string(table) + " WHERE photo_id IN (SELECT id FROM photos WHERE folder_id = ?1)",
        {folder_id}));
  }
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM folders WHERE id = ?1 AND kind = 'source'", {folder_id}));
  return ids;
}

// The kind is tested inside the DELETE itself, so the id of a library photo matches no row.
core::Status remove_source_photo(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(),
                 "DELETE FROM photos WHERE id = ?1 AND folder_id IN (SELECT id FROM folders WHERE kind = 'source')",
                 {photo_id});
}

core::Result<std::string> zip_source_key(const fs::path& zip) {
  struct stat facts {};
  if (::stat(zip.c_str(), &facts) != 0) return core::core_error_from_errno(errno);
  // Whole milliseconds, the rest of the nanoseconds cut: 5 s and 250,999,999 ns give 5250. A time
  // before the epoch is stored as 0, so the key holds no negative number.
  std::int64_t mtime_ms = static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1000 + facts.st_mtim.tv_nsec / 1'000'000;
  if (facts.st_mtim.tv_sec < 0) mtime_ms = 0;
  // The name as it is written: "A.zip" and "a.zip" are two files on Linux, and two sources.
  return "zip:" + std::to_string(facts.st_size) + ":" + std::to_string(mtime_ms) + ":" + file_name_text(zip);
}

// Moves rows from the lower-cased key to the exact one in a single transaction. A key of another
// kind, or one with fewer than three colons, is left alone without an error.
core::Status take_up_lower_cased_zip_key(const LibraryDb& db, std::string_view key) {
  if (!key.starts_with("zip:")) return {};
  std::size_t name_at = 0;
  // Finds the third colon, where the name begins. In "zip:10:5250:A:b.zip" the colons are at 3, 6
  // and 11, so the name is "A:b.zip" and its own colon stays part of it.
  for (int colon = 0; colon < 3 && name_at != std::string_view::npos; ++colon) name_at = key.find(':', name_at + 1);
  if (name_at == std::string_view::npos) return {};
  const std::string name(key.substr(name_at + 1));
  const std::string lower_cased = std::string(key.substr(0, name_at + 1)) + core::to_lower_unicode(name);
  if (lower_cased == key) return {};
  // Earlier runs kept a zip's key with its name lower-cased. The rows are this zip's where their
  // label, the zip's name as it was written, is this name: those take the exact key once, and a
  // zip whose name differs only in case keeps its own rows.
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(conn));
  const std::string exact(key);
  // The log rows go first: they are picked through batches that still carry the lower-cased key,
  // and after the next statement no such batch would be found.
  MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                "UPDATE import_log SET source_key = ?1 WHERE source_key = ?2 AND batch IN (SELECT id "
                                "FROM import_batch WHERE source_key = ?2 AND label = ?3)",
                                {exact, lower_cased, name}));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE import_batch SET source_key = ?1 WHERE source_key = ?2 AND label = ?3",
                                {exact, lower_cased, name}));
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "UPDATE folders SET source_key = ?1 WHERE kind = 'source' AND source_key = ?2 AND label = ?3",
              {exact, lower_cased, name}));
  return transaction.commit();
}

namespace {
constexpr const char* kUnfinishedMark = ".moxel-unfinished";
}

core::Status mark_inbox_extraction_unfinished(const fs::path& folder) {
  // Without O_EXCL, marking a folder that is marked already succeeds. O_NOFOLLOW makes the call
  // fail if the mark's name is a symbolic link, so no file elsewhere is opened.
  core::FileHandle mark(::open((folder / kUnfinishedMark).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (mark.fd() < 0) return core::core_error_from_errno(errno);
  // The mark must outlast a power cut as well as the extraction it stands for.
  if (::fsync(mark.fd()) != 0) return core::core_error_from_errno(errno);
  return {};
}

// A mark that is already gone counts as success, so this may be called again for the same folder.
core::Status mark_inbox_extraction_finished(const fs::path& folder) {
  if (::unlink((folder / kUnfinishedMark).c_str()) != 0 && errno != ENOENT) return core::core_error_from_errno(errno);
  return {};
}

// Looks at the entry itself without following a link; its presence is the whole message, and its
// content is not read.
bool inbox_extraction_unfinished(const fs::path& folder) {
  struct stat facts {};
  return ::lstat((folder / kUnfinishedMark).c_str(), &facts) == 0;
}

// Takes the text before the first "-", or the whole name if there is none, and allows one leading
// "+": "+12-trip" and "12" both give 12, while "-5", "12a-x" and an empty name give none.
std::optional<std::uint64_t> inbox_entry_number(std::string_view name) {
  std::string_view digits = name.substr(0, name.find('-'));
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so the number cannot wrap. The largest value ends in ...1615: with
    // n at 1844674407370955161 a next digit 5 still fits, and a 6 gives none.
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

core::Result<fs::path> make_inbox_folder_for_zip(const fs::path& inbox, std::string_view zip_name) {
  std::string_view stem = zip_name;
  if (stem.size() >= 4 && core::equals_ignoring_ascii_case(stem.substr(stem.size() - 4), ".zip")) stem.remove_suffix(4);
  // The fallback name when the stem cannot be made into an entry path. Slashes in an accepted one
  // become "_", because the folder has to lie directly in the Inbox.
  std::string safe = "zip";
  if (auto made = safe_zip_entry_path(stem); std::holds_alternative<std::string>(made))
    safe = core::replace_all(std::get<std::string>(made), "/", "_");

  std::error_code ec;
  fs::directory_iterator entries(inbox, ec);
  if (ec) return core::core_error_from_errno(ec.value());
  std::uint64_t highest = 0;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Files count as well as folders. With "3-a" and "12-b" present the new folder is numbered 13;
    // in an empty Inbox it is 1.
    if (auto n = inbox_entry_number(file_name_text(it->path())); n && *n > highest) highest = *n;
  }
  // Counted in 64 bits: a name such as "4294967295-x" does not make the count wrap back to 0.
  if (highest == UINT64_MAX) return core::core_error_from_errno(EEXIST);
  const fs::path folder = inbox / (std::to_string(highest + 1) + "-" + safe);
  // A plain mkdir fails when the name exists, so the caller gets a folder made by this call and
  // not someone else's.
  if (::mkdir(folder.c_str(), 0700) != 0) return core::core_error_from_errno(errno);
  return folder;
}

// Returns the photo ids that the source held, as `forget_source` does. A folder already gone from
// disk skips the delete, and just the source is forgotten.
core::Result<std::vector<std::int64_t>> discard_inbox_source(const LibraryDb& db, const fs::path& inbox,
                                                             std::int64_t source_id) {
  MOXEL_ASSIGN_OR_RETURN(auto sources, list_sources(db));
  const SourceFolder* source = nullptr;
  for (const auto& s : sources)
    if (s.id == source_id) source = &s;
  if (!source) return core::CoreError::invalid("That is not an open source.");
  if (!path_is_inside(inbox.string(), source->path))
    return core::CoreError::invalid("That is not in the Inbox, so Moxel will not delete it.");
  const fs::path folder = source->path;
  std::error_code exists;
  if (fs::symlink_status(folder, exists).type() != fs::file_type::not_found) {
    // The folded comparison above is the rule the user reads; what is deleted must lie in the
    // Inbox on disk as well, so no link or case trick points the delete elsewhere.
    if (!path_is_inside_on_disk(inbox, folder) || fs::is_symlink(folder))
      return core::CoreError::invalid("That is not in the Inbox, so Moxel will not delete it.");
    if (auto failed = remove_tree(folder))
      return core::CoreError::invalid("Some of the Inbox could not be deleted (" +
                                      core::write_failure_reason(failed.value()) + ").");
  }
  return forget_source(db, source_id);
}

// Decides on all the folders first and deletes afterwards. The first delete that fails ends the
// sweep with an error, and the folders removed before it stay removed.
core::Result<std::uint64_t> sweep_inbox_leftovers(const LibraryDb& db, const fs::path& inbox) {
  MOXEL_ASSIGN_OR_RETURN(auto sources, list_sources(db));
  std::error_code ec;
  fs::directory_iterator entries(inbox, ec);
  if (ec) return core::core_error_from_errno(ec.value());
  std::vector<fs::path> folders;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    // Plain files and links are passed over; a link to a folder would count as a directory if it
    // were not tested apart.
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    folders.push_back(it->path());
  }
  // A source may lie on a card or share that does not answer: its path is looked at through the
  // bounded probes, and one that gives no answer is compared by its text.
  std::vector<std::string> looked;
  looked.reserve(sources.size() + folders.size());
  for (const auto& s : sources) looked.push_back(s.path);
  for (const auto& folder : folders) looked.push_back(folder.string());
  const SameFolders same = SameFolders::look(looked);
  std::vector<fs::path> leftovers;
  for (const auto& folder : folders) {
    auto canonical = canonical_of(folder);
    if (!canonical) continue;
    // A folder counts as in use if a source has its canonical path as text or is found to be the
    // same folder, so a source opened under another spelling keeps its files.
    const bool in_use = std::any_of(sources.begin(), sources.end(), [&](const SourceFolder& s) {
      return s.path == canonical->native() || same.same_folder(s.path, folder.string());
    });
    if (in_use || !path_is_inside_on_disk(inbox, folder)) continue;
    leftovers.push_back(folder);
  }
  std::uint64_t removed = 0;
  for (const auto& folder : leftovers) {
    if (auto failed = remove_tree(folder)) return core::core_error_from_errno(failed.value());
    ++removed;
  }
  return removed;
}

}  // namespace moxel::index
