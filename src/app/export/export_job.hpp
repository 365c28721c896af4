// The export: its shared state, the checks that refuse a bad destination before anything is
// written, the estimate shown before it starts, the export job that writes a folder or one zip
// file with its list file, and the last result with its "show" action. One export runs at a time,
// as the one job of the export's worker group.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/export/export_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/state_services.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/worker_thread.hpp"
#include "index/exports/export_plan.hpp"
#include "index/scan/run_flag.hpp"

namespace moxel::app {

// The export service: one export at a time, its stop flag, its last result and the job it runs as.
struct ExportState {
  static constexpr std::string_view kServiceKey = "export";

  core::HeldMutex last_result_mutex;
  std::optional<ExportResult> last_result MOXEL_GUARDED_BY(last_result_mutex);
  index::RunFlag run_flag;
  // The running export. Last, so that it is stopped and joined before the flag and result go.
  core::WorkerGroup jobs;
};

struct ExportOptions {
  std::optional<std::uint32_t> max_side;  // 2048 for smaller copies
  bool to_jpg = false;
  bool date_first = false;
  bool include_private = false;
  bool include_hidden = false;
  bool list_file = false;
  std::optional<index::FilingLayout> layout;  // none: the library's own folders
};

// The plan's options of the user's choices, whose words the reader has already checked.
ExportOptions parse_export_options(const ExportChoices& options);
index::ExportPlanOptions plan_options(const ExportOptions& options);
// The path without its trailing "/", as it is spelt: two folders are one when keys match.
std::string folder_compare_key(std::string_view path);

// Where progress goes while one export runs: the activity list every time, "export-progress" at
// most every 200 ms.
struct ExportProgressContext {
  std::shared_ptr<core::ActivityTracker> tracker;
  std::shared_ptr<EventSink> events;
  std::chrono::steady_clock::time_point last_event;
  std::uint64_t bytes_shown = 0;  // the most "bytes_done" reported: a report never goes back
};
void emit_export_progress(ExportProgressContext& context, const ExportProgress& progress);

// The checks in order, then the export thread starts; null once it runs.
// What the export job reports to, copied into it: the activity list and the event sink (either may
// be absent).
struct ExportReporting {
  std::shared_ptr<core::ActivityTracker> tracker;
  std::shared_ptr<EventSink> events;
};
core::Status export_run(const index::LibraryDb& db, ExportReporting reporting, ExportState& exports,
                        const std::vector<std::int64_t>& ids, const ExportChoices& opts, const ExportTarget& to);
std::optional<ExportResult> export_result(ExportState& exports);
core::Status export_show(const PlatformFacilities& facilities, ExportState& exports);
void export_stop(ExportState& exports);
// At the end of the run: the running export is asked to stop and joined; later ones are refused.
void stop_export_jobs(ExportState& exports);

// `destination` is used as given (blank ones are dropped by the caller).
core::Result<ExportEstimate> estimate_export(const index::LibraryDb& db, const std::vector<std::int64_t>& ids,
                                             const ExportOptions& options,
                                             const std::optional<std::string>& destination);

// The writer: every entry of the plan into the folder or zip file, then the list file.
ExportReport run_export(const index::ExportPlan& plan, const std::filesystem::path& destination, bool zip,
                        const std::atomic<bool>& stop, ExportProgressContext& context);

// One more entry left out: counted, and among the first 20 problem lines.
void add_export_problem(ExportReport& report, std::string_view source, std::string_view reason);

}  // namespace moxel::app
