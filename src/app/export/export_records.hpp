// The records of exports: where an export goes and the choices it is made with, as the front end
// sends them; the estimate shown before it starts, its progress, report and result, and its events.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/runtime/event_sink.hpp"
#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/imports/keep_items.hpp"

namespace moxel::app {

// The choices of an export, each a closed set of words that the reader takes and refuses in the
// sentence of its own (json_refusal).
enum class ExportKind : std::uint8_t { Folder, Zip };                         // "folder", "zip"
enum class ExportSize : std::uint8_t { Smaller, Original };                   // "smaller", "original"
enum class ExportNames : std::uint8_t { Keep, DateFirst };                    // "keep", "date-first"
enum class ExportLayout : std::uint8_t { Moxel, YearDate, YearMonth, Flat };  // "moxel", then the filing layouts
std::span<const std::string_view> json_variants(ExportKind);
std::span<const std::string_view> json_variants(ExportSize);
std::span<const std::string_view> json_variants(ExportNames);
std::span<const std::string_view> json_variants(ExportLayout);
std::string_view json_refusal(ExportKind);
std::string_view json_refusal(ExportSize);
std::string_view json_refusal(ExportNames);
std::string_view json_refusal(ExportLayout);
// The filing layout of a layout; none for "moxel" (each item keeps its folder below its library
// folder).
std::optional<index::FilingLayout> filing_layout(ExportLayout layout);

// Where an export goes: a folder or one zip file; a blank path is refused by the export command.
struct ExportTarget {
  ExportKind kind = ExportKind::Folder;
  std::string path;
  friend bool operator==(const ExportTarget&, const ExportTarget&) = default;

  static constexpr std::string_view json_name = "ToDto";
  static constexpr auto json_fields() {
    using R = ExportTarget;
    return std::tuple{core::json_field("kind", &R::kind), core::json_field("path", &R::path)};
  }
};

// The export's choices as the user made them; parse_export_options turns them into the plan's.
struct ExportChoices {
  ExportSize size = ExportSize::Original;
  bool to_jpg = false;
  ExportNames names = ExportNames::Keep;
  ExportLayout layout = ExportLayout::Moxel;
  bool include_private = false;
  bool include_hidden = false;
  bool list_file = false;
  friend bool operator==(const ExportChoices&, const ExportChoices&) = default;

  static constexpr std::string_view json_name = "OptionsDto";
  static constexpr auto json_fields() {
    using R = ExportChoices;
    return std::tuple{core::json_field("size", &R::size),
                      core::json_field("to_jpg", &R::to_jpg),
                      core::json_field("names", &R::names),
                      core::json_field("layout", &R::layout),
                      core::json_field("include_private", &R::include_private),
                      core::json_field("include_hidden", &R::include_hidden),
                      core::json_field("list_file", &R::list_file)};
  }
};

struct ExportLeftOut {
  std::uint64_t private_count = 0;  // key "private"
  std::uint64_t hidden = 0;
  std::uint64_t extra_copies = 0;
  std::uint64_t missing = 0;

  static constexpr std::string_view json_name = "ExportLeftOut";
  static constexpr auto json_fields() {
    using R = ExportLeftOut;
    return std::tuple{core::json_field("private", &R::private_count), core::json_field("hidden", &R::hidden),
                      core::json_field("extra_copies", &R::extra_copies), core::json_field("missing", &R::missing)};
  }
};

struct ExportEstimate {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  ExportLeftOut left_out;
  std::uint64_t private_in_set = 0;
  std::uint64_t hidden_in_set = 0;
  std::uint64_t heic_in_set = 0;
  std::optional<std::uint64_t> free_bytes;
  bool dest_exists = false;

  static constexpr std::string_view json_name = "ExportEstimate";
  static constexpr auto json_fields() {
    using R = ExportEstimate;
    return std::tuple{core::json_field("items", &R::items),
                      core::json_field("bytes", &R::bytes),
                      core::json_field("left_out", &R::left_out),
                      core::json_field("private_in_set", &R::private_in_set),
                      core::json_field("hidden_in_set", &R::hidden_in_set),
                      core::json_field("heic_in_set", &R::heic_in_set),
                      core::json_field("free_bytes", &R::free_bytes),
                      core::json_field("dest_exists", &R::dest_exists)};
  }
};

struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string current;

  static constexpr std::string_view json_name = "ExportProgress";
  static constexpr auto json_fields() {
    using R = ExportProgress;
    return std::tuple{core::json_field("done", &R::done), core::json_field("total", &R::total),
                      core::json_field("bytes_done", &R::bytes_done), core::json_field("bytes_total", &R::bytes_total),
                      core::json_field("current", &R::current)};
  }
};

struct ExportReport {
  std::uint64_t exported = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> problems;
  std::uint64_t skipped = 0;
  bool stopped = false;
  std::optional<std::string> failed;
  std::string output;  // the folder or zip file written

  static constexpr std::string_view json_name = "ExportReport";
  static constexpr auto json_fields() {
    using R = ExportReport;
    return std::tuple{core::json_field("exported", &R::exported), core::json_field("bytes", &R::bytes),
                      core::json_field("problems", &R::problems), core::json_field("skipped", &R::skipped),
                      core::json_field("stopped", &R::stopped),   core::json_field("failed", &R::failed),
                      core::json_field("output", &R::output)};
  }
};

struct ExportResult {
  std::optional<std::string> error;
  std::optional<ExportReport> report;

  static constexpr std::string_view json_name = "ExportResult";
  static constexpr auto json_fields() {
    using R = ExportResult;
    return std::tuple{core::json_field("error", &R::error), core::json_field("report", &R::report)};
  }
};
// Whether the front end can be shown the result: its output path is UTF-8 text.
bool export_result_shown(const ExportResult& result);
// The JSON text of a result, refused as a whole when it cannot be shown.
core::Result<std::string> export_result_json(const ExportResult& result);

// How far the running export has come, and its end: the result, or null when it cannot be shown.
inline constexpr EventKind<ExportProgress> kExportProgressEvent{"export-progress"};
inline constexpr EventKind<std::optional<ExportResult>> kExportDoneEvent{"export-done"};

}  // namespace moxel::app
