// Import sources and the Inbox: the `folders` rows of kind 'source' that an import opens, their
// keys, the Inbox folder of unpacked zips with its clean-up, and the path rules the import relies
// on. Every database operation holds the read-write connection for all its statements.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"

namespace moxel::index {

struct SourceFolder {
  std::int64_t id = 0;
  std::string path;
  std::string source_key;   // empty when NULL
  std::string label;        // empty when NULL
  std::int64_t photos = 0;  // present photo rows
  friend bool operator==(const SourceFolder&, const SourceFolder&) = default;
};

// Opens the checked folder as a source, or answers the id of the source already open at that
// folder (under any spelling of it on disk). Refuses a folder that is, holds or lies in a library
// folder, and one that overlaps another source.
core::Result<std::int64_t> add_source_folder(const LibraryDb& db, const LibraryFolderPath& folder, std::string_view key,
                                             std::string_view label);
core::Result<std::vector<SourceFolder>> list_sources(const LibraryDb& db);
// The ids of the photos the source held, ascending; empty when the folder is no import source.
core::Result<std::vector<std::int64_t>> forget_source(const LibraryDb& db, std::int64_t folder_id);
// Deletes one photo row of a source; a library photo is never deleted this way.
core::Status remove_source_photo(const LibraryDb& db, std::int64_t photo_id);

// Comparison form: the path with its trailing "/" cut. Linux paths are compared as they are
// spelt: case counts and "\" is a character of a name.
std::string folder_path_key(std::string_view path);
// One folder holds the other or they are the same, by comparison forms. Nothing here touches the
// disk: a source on a share that does not answer would hold the caller.
bool paths_overlap(std::string_view a, std::string_view b);
// Strictly inside, by comparison forms; a path with a ".." part is never inside.
bool path_is_inside(std::string_view folder, std::string_view path);
// The same question asked of the file system: both paths made canonical (links resolved) and
// compared byte for byte. This is the test that guards every delete.
bool path_is_inside_on_disk(const std::filesystem::path& folder, const std::filesystem::path& path);
// The path below the folder (exact prefix, "/" separating), or the whole path.
std::string strip_folder_prefix(std::string_view folder, std::string_view path);

// "zip:{size}:{mtime_ms}:{file name}", the name as it is written.
core::Result<std::string> zip_source_key(const std::filesystem::path& zip);
// Gives `key` (a zip's key) the open source and the import history that earlier runs kept for
// that zip under its name lower-cased, so none of it is lost to the exact name.
core::Status take_up_lower_cased_zip_key(const LibraryDb& db, std::string_view key);

// A fresh folder "{n}-{safe zip name}" in the Inbox, n one above the highest number in use.
core::Result<std::filesystem::path> make_inbox_folder_for_zip(const std::filesystem::path& inbox,
                                                              std::string_view zip_name);
// A zip's Inbox folder is marked unfinished from its making until its extraction ran to the end,
// so that an extraction cut off (stopped, or the program ended) is taken up again.
core::Status mark_inbox_extraction_unfinished(const std::filesystem::path& folder);
core::Status mark_inbox_extraction_finished(const std::filesystem::path& folder);
bool inbox_extraction_unfinished(const std::filesystem::path& folder);
// The leading number of an Inbox entry's name ("12-trip" is 12), none when it has none.
std::optional<std::uint64_t> inbox_entry_number(std::string_view name);
// Deletes an Inbox source's folder and forgets the source. Sources outside the Inbox are refused.
core::Result<std::vector<std::int64_t>> discard_inbox_source(const LibraryDb& db, const std::filesystem::path& inbox,
                                                             std::int64_t source_id);
// Removes every folder of the Inbox that no open source uses; the number removed. When the
// sources cannot be listed nothing is removed.
core::Result<std::uint64_t> sweep_inbox_leftovers(const LibraryDb& db, const std::filesystem::path& inbox);

}  // namespace moxel::index
