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

namespace moxel::app {

struct ScanStart {
  std::vector<std::int64_t> folder_ids;
  bool queued = false;

  static constexpr std::string_view json_name = "ScanStart";
  static constexpr auto json_fields() {
    using R = ScanStart;
    return std::tuple{core::json_field("folder_ids", &R::folder_ids), core::json_field("queued", &R::queued)};
  }
};

struct ScanProgress {
  std::int64_t folder_id = 0;
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;
  std::optional<LatestItem> latest;
  std::string place;

  static constexpr std::string_view json_name = "ScanProgress";
  static constexpr auto json_fields() {
    using R = ScanProgress;
    return std::tuple{core::json_field("folder_id", &R::folder_id), core::json_field("seen", &R::seen),
                      core::json_field("indexed", &R::indexed),     core::json_field("to_index", &R::to_index),
                      core::json_field("latest", &R::latest),       core::json_field("place", &R::place)};
  }
};

// The scan's own records are the payloads of its end and of a folder it could not scan.
using index::ScanDone;
using index::ScanError;
inline constexpr EventKind<ScanDone> kScanDoneEvent{index::kScanDoneEvent};
inline constexpr EventKind<ScanError> kScanErrorEvent{index::kScanErrorEvent};
inline constexpr EventKind<ScanProgress> kScanProgressEvent{index::kScanProgressEvent};

struct FolderState {
  std::int64_t id = 0;
  std::string state;  // "ok", "missing" or "disconnected"

  static constexpr std::string_view json_name = "FolderState";
  static constexpr auto json_fields() {
    using R = FolderState;
    return std::tuple{core::json_field("id", &R::id), core::json_field("state", &R::state)};
  }
};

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

  static constexpr std::string_view json_name = "FolderSuggestion";
  static constexpr auto json_fields() {
    using R = FolderSuggestion;
    return std::tuple{core::json_field("path", &R::path), core::json_field("name", &R::name),
                      core::json_field("kind", &R::kind), core::json_field("ticked", &R::ticked),
                      core::json_field("note", &R::note), core::json_field("included_in", &R::included_in)};
  }
};

struct SuggestionCount {
  std::string path;
  std::uint64_t n = 0;
  bool capped = false;

  static constexpr std::string_view json_name = "SuggestionCount";
  static constexpr auto json_fields() {
    using R = SuggestionCount;
    return std::tuple{core::json_field("path", &R::path), core::json_field("n", &R::n),
                      core::json_field("capped", &R::capped)};
  }
};

// The folder search's events: the place it looks at, each folder found, the count of a folder
// offered, and its end (no payload).
inline constexpr EventKind<std::string> kSuggestionLookingEvent{"suggestion-looking"};
inline constexpr EventKind<FolderSuggestion> kSuggestionFoundEvent{"suggestion-found"};
inline constexpr EventKind<SuggestionCount> kSuggestionCountEvent{"suggestion-count"};
inline constexpr EventKind<void> kSuggestionsDoneEvent{"suggestions-done"};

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
inline constexpr EventKind<DuplicateStatus> kDuplicateStatusEvent{"duplicate-status"};

struct CloudState {
  std::string source;  // "onedrive", "icloud", "google_drive" or "other"
  bool online_only = false;
  std::optional<std::string> problem;

  static constexpr std::string_view json_name = "CloudState";
  static constexpr auto json_fields() {
    using R = CloudState;
    return std::tuple{core::json_field("source", &R::source), core::json_field("online_only", &R::online_only),
                      core::json_field("problem", &R::problem)};
  }
};

struct Burst {
  std::vector<PhotoRow> photos;  // in time order, two or more
  std::int64_t best = 0;

  static constexpr std::string_view json_name = "Burst";
  static constexpr auto json_fields() {
    using R = Burst;
    return std::tuple{core::json_field("photos", &R::photos), core::json_field("best", &R::best)};
  }
};

}  // namespace moxel::app
