// Library folders: adding (with the take-over of an open import source), looking up, listing and
// removing them with everything that hangs on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

class FolderProbes;

struct FolderRow {
  std::int64_t id = 0;
  std::string path;
  friend bool operator==(const FolderRow&, const FolderRow&) = default;

  static constexpr std::string_view json_name = "FolderRow";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &FolderRow::id), core::json_field("path", &FolderRow::path)};
  }
};

struct FolderInfo {
  std::int64_t id = 0;
  std::string path;
  std::int64_t count = 0;  // the items Browse lists from the folder
  bool feeds_master = false;
  friend bool operator==(const FolderInfo&, const FolderInfo&) = default;

  static constexpr std::string_view json_name = "FolderInfo";
  static constexpr auto json_fields() {
    using R = FolderInfo;
    return std::tuple{core::json_field("id", &R::id), core::json_field("path", &R::path),
                      core::json_field("count", &R::count), core::json_field("feeds_master", &R::feeds_master)};
  }
};

// An absolute POSIX path made canonical (symbolic links of its existing part resolved, "." and
// ".." and repeated or trailing separators gone); any other text is returned unchanged. Keeps a
// Linux path away from the network-path rewrite.
std::string canonical_folder_path(std::string_view path);

// A folder that may get a row in `folders`, as a library folder or as an import source: the
// absolute path of an existing folder, made canonical, apart from the program's data folder (an
// Inbox folder of an unpacked zip excepted, which the program made itself). Only the checks below
// make one and only `insert_folder_row` writes a row, so no door stores a folder past the checks
// or one folder under two keys.
class LibraryFolderPath {
 public:
  const std::string& path() const { return path_; }

 private:
  explicit LibraryFolderPath(std::string path) : path_(std::move(path)) {}
  friend struct FolderPathChecks;
  std::string path_;
};

// The folder a user asked to add, checked: empty, relative and missing paths, files, the data
// folder `data_dir` and any folder inside it are refused with a sentence that says why.
core::Result<LibraryFolderPath> check_library_folder(std::string_view path, const std::filesystem::path& data_dir);
// The folder a user asked to import from, checked as `check_library_folder` checks; a path that is
// no existing folder (empty, gone, a file) is NotFound with the path as its detail, and a folder
// that holds the data folder is refused as well.
core::Result<LibraryFolderPath> check_source_folder(std::string_view path, const std::filesystem::path& data_dir);
// A folder the program made directly inside its Inbox `inbox` for an unpacked zip.
core::Result<LibraryFolderPath> check_inbox_folder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& inbox);

// What a new `folders` row holds besides its path: a library folder has no key and no label.
struct FolderRowKind {
  std::string_view kind = "library";
  std::optional<std::string> source_key;
  std::optional<std::string> label;
};
// Writes the folder's row, unless a row holds its path already, and gives the row's id; the one
// place a `folders` row is made. Runs on the caller's locked connection.
core::Result<std::int64_t> insert_folder_row(Connection& conn, const LibraryFolderPath& folder,
                                             const FolderRowKind& row = {});

// Adds the folder as a library folder, or finds it, also under another spelling of the same folder
// on disk; returns its id. An open source of that folder is taken over first.
core::Result<std::int64_t> add_library_folder(const LibraryDb& db, const LibraryFolderPath& folder);
core::Result<std::optional<FolderRow>> folder_by_id(const LibraryDb& db, std::int64_t folder_id);
core::Result<std::vector<FolderRow>> library_folder_paths(const LibraryDb& db);
core::Result<std::vector<FolderInfo>> list_library_folders(const LibraryDb& db);

// What a folder is to the library folders: one of them, inside one, or holding one, by text or on
// disk (a link, a bind mount); trailing "/" do not count. The page cannot see the disk, so it
// asks this before it offers or takes a folder.
struct LibraryFolderRelation {
  std::string path;
  std::optional<std::string> same;    // the library folder it is
  std::optional<std::string> inside;  // the library folder that holds it
  std::optional<std::string> holds;   // a library folder inside it

  friend bool operator==(const LibraryFolderRelation&, const LibraryFolderRelation&) = default;
  static constexpr std::string_view json_name = "LibraryFolderRelation";
  static constexpr auto json_fields() {
    using R = LibraryFolderRelation;
    return std::tuple{core::json_field("path", &R::path), core::json_field("same", &R::same),
                      core::json_field("inside", &R::inside), core::json_field("holds", &R::holds)};
  }
};
// One answer per path, in order. The folders are looked at on disk through `probes` before any
// lock; a path whose look does not answer in time is compared as text.
core::Result<std::vector<LibraryFolderRelation>> library_folder_relations(const LibraryDb& db,
                                                                          const std::vector<std::string>& paths,
                                                                          FolderProbes& probes);
core::Result<std::vector<LibraryFolderRelation>> library_folder_relations(const LibraryDb& db,
                                                                          const std::vector<std::string>& paths);
// One transaction: the folder, its photos and all that cascades from them; the master-folder
// setting and marks when it was the master folder; the people who lost faces are brought up to date.
core::Status remove_folder_db(const LibraryDb& db, std::int64_t folder_id);

}  // namespace moxel::index
