// Keeping the chosen items of an import source: each is copied (from the Inbox, moved) into a
// library folder under a dated sub-folder, checked before it gets its name, written to the import
// log and optionally tagged; from the Inbox the original then goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// Read from the words "year-date", "year-month" and "flat"; any other is refused with
// "That way of filing photos is not known.".
enum class FilingLayout : std::uint8_t { YearDate, YearMonth, Flat };
std::span<const std::string_view> json_variants(FilingLayout);
std::string_view json_refusal(FilingLayout);
std::filesystem::path keep_target_folder(FilingLayout layout, const std::filesystem::path& destination,
                                         std::optional<std::int64_t> taken_at);
// None (no sub-folder) for no text or blank text, else the trimmed name, or the refusal.
core::Result<std::optional<std::string>> validate_folder_name(const std::optional<std::string>& text);

struct ImportReport {
  std::int64_t batch = 0;
  std::uint64_t copied = 0;
  std::uint64_t already = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> problems;  // at most five
  std::uint64_t bytes = 0;
  bool stopped = false;

  static constexpr std::string_view json_name = "ImportReport";
  static constexpr auto json_fields() {
    using R = ImportReport;
    return std::tuple{core::json_field("batch", &R::batch),       core::json_field("copied", &R::copied),
                      core::json_field("already", &R::already),   core::json_field("failed", &R::failed),
                      core::json_field("problems", &R::problems), core::json_field("bytes", &R::bytes),
                      core::json_field("stopped", &R::stopped)};
  }
};

struct KeepProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  friend bool operator==(const KeepProgress&, const KeepProgress&) = default;
};
using KeepProgressSink = std::function<void(const KeepProgress&)>;

struct KeepRequest {
  std::int64_t source_id = 0;
  std::vector<std::int64_t> photo_ids{};  // in the order they are kept
  std::int64_t dest_folder_id = 0;
  FilingLayout layout = FilingLayout::YearDate;
  std::optional<std::string> subfolder{};
  // Set when the source lies in the Inbox: its originals are moved out of it, and only files
  // that lie inside this folder on disk are ever deleted.
  std::optional<std::filesystem::path> inbox{};
  std::optional<std::string> tag{};
  // Files of the source its read left out because their names are not valid text, as bytes: the
  // keep counts each as failed and names it, so it never reports everything kept.
  std::vector<std::string> unnamed{};
};

// The path of the library folder a keep goes into. Refused when the id names no library folder, or
// when the folder is gone: it is not made again (folders below it are made as the filing asks).
core::Result<std::string> keep_destination(const LibraryDb& db, std::int64_t folder_id);

core::Result<ImportReport> keep_import_items(const LibraryDb& db, const KeepRequest& request,
                                             const std::atomic<bool>& stop, const KeepProgressSink& progress);

}  // namespace moxel::index
