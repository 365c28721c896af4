// What a scan tells the front end, and the seams through which it reaches the shell and the
// analysis pipeline. The payloads carry the keys of the events in their order; the shell writes
// them as JSON under the event names below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/media_kind.hpp"

namespace moxel::index {

inline constexpr std::string_view kScanProgressEvent = "scan-progress";
inline constexpr std::string_view kScanErrorEvent = "scan-error";
inline constexpr std::string_view kScanDoneEvent = "scan-done";

// "scan-progress". The event's `latest` key is always null from a folder scan, so it is not carried.
struct ScanProgress {
  std::int64_t folder_id = 0;
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;
  std::string place;
  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// "scan-error": one folder could not be scanned; the run goes on.
struct ScanError {
  std::int64_t folder_id = 0;
  std::string message;
  friend bool operator==(const ScanError&, const ScanError&) = default;

  static constexpr std::string_view json_name = "ScanError";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("folder_id", &ScanError::folder_id),
                      core::json_field("message", &ScanError::message)};
  }
};

// "scan-done": once per run, also after a cancelled one.
struct ScanDone {
  std::uint64_t folders = 0;
  std::uint64_t found = 0;
  friend bool operator==(const ScanDone&, const ScanDone&) = default;

  static constexpr std::string_view json_name = "ScanDone";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("folders", &ScanDone::folders), core::json_field("found", &ScanDone::found)};
  }
};

// Implemented by the shell. Called from the scan thread; a failure to emit stays in the sink.
class ScanEvents {
 public:
  virtual ~ScanEvents() = default;
  virtual void scan_progress(const ScanProgress& progress) = 0;
  virtual void scan_error(const ScanError& error) = 0;
  virtual void scan_done(const ScanDone& done) = 0;
  // Before "scan-done": the activity feed's scan and cloud-wait tasks are finished.
  virtual void finish_scan_activities() {}
  // After "scan-done" and the pipeline's wake-up: thumbnails for the first photos of the grid.
  virtual void prefetch_after_scan() {}
};

// One new or changed file for the analysis pipeline, which reads it and stores its row.
struct AnalysisJob {
  std::string path;
  std::int64_t folder_id = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // ms since 1970
  bool known = false;      // the path already had a row
  core::MediaKind kind = core::MediaKind::Photo;
  friend bool operator==(const AnalysisJob&, const AnalysisJob&) = default;
};

// Implemented by the analysis pipeline. Called from the scan thread.
class AnalysisJobSink {
 public:
  virtual ~AnalysisJobSink() = default;
  // A lump of 100 or more jobs, or the rest of a folder.
  virtual void enqueue_analysis_jobs(std::vector<AnalysisJob> jobs) = 0;
  // A cancelled scan withdraws what it queued: the pipeline's queue is emptied.
  virtual void cancel_analysis_jobs() = 0;
  // Once after every run, so that workers held back by the scan flag look again.
  virtual void wake_analysis_pipeline() = 0;
};

}  // namespace moxel::index
