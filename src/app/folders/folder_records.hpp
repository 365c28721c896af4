// What the library-folder features answer and send: scans and their events, folder states,
// first-run progress, the date summary, folder suggestions, the copy into the master folder and
// its report, the duplicate status, an item's cloud state and bursts. Written only, except
// `Report`, which is also stored and read back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/browse/library_records.hpp"
#include "app/browse/shared_query.hpp"
#include "app/runtime/event_sink.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/folder_progress.hpp"
#include "index/scan/scan_events.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::index {
void write_json(core::JsonWriter& w, const DateSummary& r);
void write_json(core::JsonWriter& w, const DuplicateStatus& r);
void write_json(core::JsonWriter& w, const LoadProgress& r);
}  // namespace moxel::index

namespace moxel::app {

struct ScanStart {
  std::vector<std::int64_t> folder_ids;
  bool queued = false;
};
void write_json(core::JsonWriter& w, const ScanStart& r);

struct ScanProgress {
  std::int64_t folder_id = 0;
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;
  std::optional<LatestItem> latest;
  std::string place;
};
void write_json(core::JsonWriter& w, const ScanProgress& r);

// The scan's own records are the payloads of its end and of a folder it could not scan.
using index::ScanDone;
using index::ScanError;
inline constexpr EventKind<ScanDone> kScanDoneEvent{index::kScanDoneEvent};
inline constexpr EventKind<ScanError> kScanErrorEvent{index::kScanErrorEvent};

struct FolderState {
  std::int64_t id = 0;
  std::string state;  // "ok", "missing" or "disconnected"
};
void write_json(core::JsonWriter& w, const FolderState& r);

using index::LoadProgress;

using index::DateSummary;

enum class FolderOrigin : std::uint8_t { Known = 0, Further = 1 };
std::span<const std::string_view> json_variants(FolderOrigin);

struct FolderSuggestion {
  std::string path{};
  std::string name{};
  FolderOrigin kind = FolderOrigin::Known;
  bool ticked = false;
  std::optional<std::string> note{};
  std::optional<std::string> included_in{};
};
void write_json(core::JsonWriter& w, const FolderSuggestion& r);

struct SuggestionCount {
  std::string path;
  std::uint64_t n = 0;
  bool capped = false;
};
void write_json(core::JsonWriter& w, const SuggestionCount& r);

// One run of the copy into the master folder; stored under `master_last_run`.
struct Report {
  std::int64_t at = 0;  // seconds since 1970
  std::uint64_t copied = 0;
  std::uint64_t already = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> paused;
  std::vector<std::string> problems;
  std::uint64_t seconds = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const Report&, const Report&) = default;

  static constexpr std::string_view json_name = "Report";
  static constexpr auto json_fields() {
    using R = Report;
    return std::tuple{core::json_field("at", &R::at),           core::json_field("copied", &R::copied),
                      core::json_field("already", &R::already), core::json_field("failed", &R::failed),
                      core::json_field("paused", &R::paused),   core::json_field("problems", &R::problems),
                      core::json_field("seconds", &R::seconds), core::json_field("bytes", &R::bytes)};
  }
};

struct MasterCopyStatus {
  std::int64_t pending = 0;
  std::int64_t copied = 0;
  bool running = false;
  std::optional<Report> last;

  static constexpr std::string_view json_name = "MasterCopyStatus";
  static constexpr auto json_fields() {
    using R = MasterCopyStatus;
    return std::tuple{core::json_field("pending", &R::pending), core::json_field("copied", &R::copied),
                      core::json_field("running", &R::running), core::json_field("last", &R::last)};
  }
};

// The end of a copy into the sync folder: its report, or null when it failed.
inline constexpr EventKind<std::optional<Report>> kMasterCopyDoneEvent{"master-copy-done"};

using index::DuplicateStatus;

struct CloudState {
  std::string source;  // "onedrive", "icloud", "google_drive" or "other"
  bool online_only = false;
  std::optional<std::string> problem;
};
void write_json(core::JsonWriter& w, const CloudState& r);

struct Burst {
  std::vector<PhotoRow> photos;  // in time order, two or more
  std::int64_t best = 0;
};
void write_json(core::JsonWriter& w, const Burst& r);

}  // namespace moxel::app
