// The export plan: which of the chosen photos go out, how each is written (copied unchanged, a
// HEIC made JPEG, or a smaller JPEG), its folder and name inside the export, the bytes it will take
// and the text of the list file `moxel-list.csv`. `export_photo_info` reads what the plan needs
// from the library; `plan_export` decides the rest without touching the database or the disk, so
// the estimate and the export itself plan exactly alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/imports/keep_items.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

struct ExportPhotoInfo {
  PhotoRow photo;
  std::string folder_path;          // the photo's library folder
  std::vector<std::string> tags;    // as the database orders them
  std::vector<std::string> people;  // distinct names, byte order
  bool is_private = false;          // share mark Private
  bool hidden = false;
  bool duplicate = false;  // an extra copy of another photo
};

// Ids without a photo are left out; the first database error fails the whole call.
core::Result<std::vector<ExportPhotoInfo>> export_photo_info(const LibraryDb& db, const std::vector<std::int64_t>& ids);

enum class ExportMode : std::uint8_t { ConvertToJpeg, Smaller, Copy };

inline constexpr std::uint32_t kSmallerExportSide = 2048;
inline constexpr std::string_view kExportListName = "moxel-list.csv";
inline constexpr std::string_view kExportListHeader = "file,folder,taken,latitude,longitude,tags,people\r\n";

struct ExportPlanOptions {
  bool smaller = false;
  std::uint32_t max_side = kSmallerExportSide;
  bool to_jpg = false;
  bool date_first = false;
  bool include_private = false;
  bool include_hidden = false;
  bool list_file = false;
  std::optional<FilingLayout> layout;  // none: each photo keeps its folder below its library folder
};

struct ExportItem {
  std::string source;
  std::string folder;  // the source's library folder, from which it is opened
  std::string target;  // folders and name inside the export, "/" between them
  ExportMode mode = ExportMode::Copy;
  std::uint32_t max_side = 0;
  std::int64_t photo_id = 0;
  std::uint64_t estimated_bytes = 0;
  friend bool operator==(const ExportItem&, const ExportItem&) = default;
};

struct ExportPlan {
  std::vector<ExportItem> items;
  std::optional<std::string> list_text;
  std::uint64_t private_count = 0;
  std::uint64_t hidden = 0;
  std::uint64_t extra_copies = 0;
  std::uint64_t missing = 0;
  std::uint64_t bytes = 0;  // the items' estimates plus the list text
};

ExportPlan plan_export(const std::vector<ExportPhotoInfo>& infos, const ExportPlanOptions& options);

// Control characters and < > : " / \ | ? * become "_".
std::string replace_unsafe_name_chars(std::string_view text);
// A name any file system takes: no unsafe characters, no trailing dots or blanks, no device name,
// at most 120 characters; "file" when nothing is left.
std::string clean_export_name(std::string_view name);
// Every "/"-separated part cleaned; empty parts dropped.
std::string clean_export_folder(std::string_view relative_folder);
// A text cell: a leading ' before a text a spreadsheet would take as a formula (one starting with
// =, +, -, @, a tab or CR); then quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view text);

}  // namespace moxel::index
