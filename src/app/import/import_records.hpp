// The records of imports: import sources and what they hold; the progress and end of source scans,
// zip extraction and keeping; a look into a zip file and the drives to import from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "index/imports/keep_items.hpp"
#include "index/imports/zip_listing.hpp"
#include "app/runtime/event_sink.hpp"

namespace moxel::app {

// Sent inside ImportSource and ImportScanDone, and also alone as the answer to `import_summary`,
// so a changed key reaches all three.
struct ImportSummary {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::int64_t bytes = 0;
  std::int64_t new_files = 0;  // key "new"
  std::int64_t kept_before = 0;
  std::int64_t looks_same = 0;
  // Empty when there is no time to give, which keeps that case apart from 0, a real moment in this
  // count.
  std::optional<std::int64_t> first;  // seconds since 1970
  std::optional<std::int64_t> last;

  static constexpr std::string_view json_name = "ImportSummary";
  // The keys are listed by hand, here and in the records below: a member added to the struct stays
  // out of the JSON until it gets an entry, and renaming a member leaves its key alone.
  static constexpr auto json_fields() {
    using R = ImportSummary;
    return std::tuple{core::json_field("photos", &R::photos),
                      core::json_field("videos", &R::videos),
                      core::json_field("bytes", &R::bytes),
                      core::json_field("new", &R::new_files),
                      core::json_field("kept_before", &R::kept_before),
                      core::json_field("looks_same", &R::looks_same),
                      core::json_field("first", &R::first),
                      core::json_field("last", &R::last)};
  }
};

// One entry in the answer to `import_sources`. The two activity flags are separate members, so
// neither has to be worked out from the other.
struct ImportSource {
  std::int64_t id = 0;
  std::string path;
  std::string label;
  std::string key;
  bool scanning = false;
  bool extracting = false;
  bool inbox = false;
  // Held by value, so an entry always carries a summary, with all counts at 0 until it is filled.
  ImportSummary summary;

  static constexpr std::string_view json_name = "ImportSource";
  static constexpr auto json_fields() {
    using R = ImportSource;
    return std::tuple{core::json_field("id", &R::id),
                      core::json_field("path", &R::path),
                      core::json_field("label", &R::label),
                      core::json_field("key", &R::key),
                      core::json_field("scanning", &R::scanning),
                      core::json_field("extracting", &R::extracting),
                      core::json_field("inbox", &R::inbox),
                      core::json_field("summary", &R::summary)};
  }
};

// The running counts of a source's read, sent with `import-scan`. Each event carries whole counts
// and not steps, so a listener can replace what it showed before.
struct ImportScanProgress {
  std::int64_t source = 0;
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;

  static constexpr std::string_view json_name = "ImportScanProgress";
  static constexpr auto json_fields() {
    using R = ImportScanProgress;
    return std::tuple{core::json_field("source", &R::source), core::json_field("seen", &R::seen),
                      core::json_field("indexed", &R::indexed), core::json_field("to_index", &R::to_index)};
  }
};

// Closes a read that reported through ImportScanProgress. The three optionals are independent, so
// a warning can travel beside a summary without turning the read into an error.
struct ImportScanDone {
  std::int64_t source = 0;
  // The braces leave the value empty, as it would be without them; they let an initialiser name
  // just the members it needs without a compiler warning about the rest.
  std::optional<std::string> error{};
  std::optional<ImportSummary> summary{};
  std::optional<std::string> warning{};  // names the files the read had to leave out

  static constexpr std::string_view json_name = "ImportScanDone";
  static constexpr auto json_fields() {
    using R = ImportScanDone;
    return std::tuple{core::json_field("source", &R::source), core::json_field("error", &R::error),
                      core::json_field("summary", &R::summary), core::json_field("warning", &R::warning)};
  }
};

// Files and bytes are counted apart, each with its own total. All start at 0, so a share worked
// out from them needs a check for a zero total.
struct ImportExtractProgress {
  std::int64_t source = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;

  static constexpr std::string_view json_name = "ImportExtractProgress";
  static constexpr auto json_fields() {
    using R = ImportExtractProgress;
    return std::tuple{core::json_field("source", &R::source),
                      core::json_field("done", &R::done),
                      core::json_field("total", &R::total),
                      core::json_field("bytes_done", &R::bytes_done),
                      core::json_field("bytes_total", &R::bytes_total),
                      core::json_field("photos", &R::photos),
                      core::json_field("videos", &R::videos)};
  }
};

// `stopped` stands apart from `failed`, so an extraction that was cut short can still report what
// it had written and which problems it met.
struct ZipExtractReport {
  std::uint64_t extracted = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> problems;
  bool stopped = false;

  static constexpr std::string_view json_name = "ZipExtractReport";
  static constexpr auto json_fields() {
    using R = ZipExtractReport;
    return std::tuple{core::json_field("extracted", &R::extracted), core::json_field("bytes", &R::bytes),
                      core::json_field("failed", &R::failed), core::json_field("problems", &R::problems),
                      core::json_field("stopped", &R::stopped)};
  }
};

// The type does not force a choice between `error` and `report`: both are optional, and the code
// that fills the record decides which one is set.
struct ImportExtractDone {
  std::int64_t source = 0;
  std::optional<std::string> error;
  std::optional<ZipExtractReport> report;

  static constexpr std::string_view json_name = "ImportExtractDone";
  static constexpr auto json_fields() {
    using R = ImportExtractDone;
    return std::tuple{core::json_field("source", &R::source), core::json_field("error", &R::error),
                      core::json_field("report", &R::report)};
  }
};

// Carries no source id, unlike the progress of a read or an extraction; the run flag lets one keep
// run at a time, so the numbers belong to that one. import_thread fills the members by position,
// and as all four have the same type, a changed order would still compile but swap the numbers.
struct ImportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;

  static constexpr std::string_view json_name = "ImportProgress";
  static constexpr auto json_fields() {
    using R = ImportProgress;
    return std::tuple{core::json_field("done", &R::done), core::json_field("total", &R::total),
                      core::json_field("bytes_done", &R::bytes_done), core::json_field("bytes_total", &R::bytes_total)};
  }
};

// The report is the keep's own record (index::ImportReport).
struct ImportDone {
  // import_thread gives this by position with the two optionals empty, so it has to stay the first
  // member.
  std::int64_t source = 0;
  std::optional<std::string> error;
  // Set when the keep succeeded, with `error` left empty; after a failure it is the other way
  // round. A listener can tell the outcome by which of the two is present.
  std::optional<index::ImportReport> report;

  static constexpr std::string_view json_name = "ImportDone";
  static constexpr auto json_fields() {
    using R = ImportDone;
    return std::tuple{core::json_field("source", &R::source), core::json_field("error", &R::error),
                      core::json_field("report", &R::report)};
  }
};

// The counts are the zip listing's own (index::ZipCounts), written among the look's keys.
struct ZipLook {
  std::string name;
  // Written with json_inline, so its keys land beside `name`, `free` and `fits` instead of under a
  // key of their own. A count named like one of those three would clash with it.
  index::ZipCounts counts;
  std::uint64_t free = 0;  // 0 when the free room cannot be found
  bool fits = false;

  static constexpr std::string_view json_name = "ZipLook";
  static constexpr auto json_fields() {
    using R = ZipLook;
    return std::tuple{core::json_field("name", &R::name), core::json_inline(&R::counts),
                      core::json_field("free", &R::free), core::json_field("fits", &R::fits)};
  }
};

// One entry in the answer to `import_available`, which is an empty list when no drive lister is
// set.
struct ImportDrive {
  std::string path;
  std::string label;
  std::string key;  // "vol:" and eight lower-case hex digits
  bool card = false;

  static constexpr std::string_view json_name = "ImportDrive";
  static constexpr auto json_fields() {
    using R = ImportDrive;
    return std::tuple{core::json_field("path", &R::path), core::json_field("label", &R::label),
                      core::json_field("key", &R::key), core::json_field("card", &R::card)};
  }
};

// The events of imports and their payloads.
inline constexpr EventKind<ImportScanProgress> kImportScanEvent{"import-scan"};
// The payload type is part of each constant, so an event name and the record sent with it are
// paired here once, not at every place that emits it.
inline constexpr EventKind<ImportScanDone> kImportScanDoneEvent{"import-scan-done"};
inline constexpr EventKind<ImportExtractProgress> kImportExtractEvent{"import-extract"};
inline constexpr EventKind<ImportExtractDone> kImportExtractDoneEvent{"import-extract-done"};
// Sent from inside the copy on the keep's thread, as often as the copy reports progress.
inline constexpr EventKind<ImportProgress> kImportProgressEvent{"import-progress"};
// Sent once by each keep that got its thread, as the last thing it does, whether it succeeded or
// failed. A keep refused before that is answered by the command alone and sends no event.
inline constexpr EventKind<ImportDone> kImportDoneEvent{"import-done"};

}  // namespace moxel::app
