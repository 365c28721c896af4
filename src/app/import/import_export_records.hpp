// The records of imports and exports: the export destination and options, the export estimate,
// progress and report; import sources and what they hold; the progress and end of source scans,
// zip extraction and keeping; a look into a zip file and the drives to import from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

// Checked by the export command, not by the reader.
struct ToDto {
  std::string kind;  // "folder" or "zip"
  std::string path;
  friend bool operator==(const ToDto&, const ToDto&) = default;
};
void read_json(core::JsonRecordReader& r, ToDto& to);

struct OptionsDto {
  std::string size;  // "original" or "smaller"
  bool to_jpg = false;
  std::string names;   // "keep" or "date-first"
  std::string layout;  // "moxel", "year-date", "year-month" or "flat"
  bool include_private = false;
  bool include_hidden = false;
  bool list_file = false;
  friend bool operator==(const OptionsDto&, const OptionsDto&) = default;
};
void read_json(core::JsonRecordReader& r, OptionsDto& options);

struct ExportLeftOut {
  std::uint64_t private_count = 0;  // key "private"
  std::uint64_t hidden = 0;
  std::uint64_t extra_copies = 0;
  std::uint64_t missing = 0;
};
void write_json(core::JsonWriter& w, const ExportLeftOut& r);

struct ExportEstimate {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  ExportLeftOut left_out;
  std::uint64_t private_in_set = 0;
  std::uint64_t hidden_in_set = 0;
  std::uint64_t heic_in_set = 0;
  std::optional<std::uint64_t> free_bytes;
  bool dest_exists = false;
};
void write_json(core::JsonWriter& w, const ExportEstimate& r);

struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string current;
};
void write_json(core::JsonWriter& w, const ExportProgress& r);

struct ExportReport {
  std::uint64_t exported = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> problems;
  std::uint64_t skipped = 0;
  bool stopped = false;
  std::optional<std::string> failed;
  std::string output;  // the folder or zip file written
};
void write_json(core::JsonWriter& w, const ExportReport& r);

struct ExportResult {
  std::optional<std::string> error;
  std::optional<ExportReport> report;
};
void write_json(core::JsonWriter& w, const ExportResult& r);
// The JSON text of a result, refused as a whole when the output path is not UTF-8 text, which
// the front end could not be shown.
core::Result<std::string> export_result_json(const ExportResult& result);

struct ImportSummary {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::int64_t bytes = 0;
  std::int64_t new_files = 0;  // key "new"
  std::int64_t kept_before = 0;
  std::int64_t looks_same = 0;
  std::optional<std::int64_t> first;  // seconds since 1970
  std::optional<std::int64_t> last;
};
void write_json(core::JsonWriter& w, const ImportSummary& r);

struct ImportSource {
  std::int64_t id = 0;
  std::string path;
  std::string label;
  std::string key;
  bool scanning = false;
  bool extracting = false;
  bool inbox = false;
  ImportSummary summary;
};
void write_json(core::JsonWriter& w, const ImportSource& r);

struct ImportScanProgress {
  std::int64_t source = 0;
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;
};
void write_json(core::JsonWriter& w, const ImportScanProgress& r);

struct ImportScanDone {
  std::int64_t source = 0;
  std::optional<std::string> error{};
  std::optional<ImportSummary> summary{};
  std::optional<std::string> warning{};  // names the files the read had to leave out
};
void write_json(core::JsonWriter& w, const ImportScanDone& r);

struct ImportExtractProgress {
  std::int64_t source = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
};
void write_json(core::JsonWriter& w, const ImportExtractProgress& r);

struct ZipExtractReport {
  std::uint64_t extracted = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> problems;
  bool stopped = false;
};
void write_json(core::JsonWriter& w, const ZipExtractReport& r);

struct ImportExtractDone {
  std::int64_t source = 0;
  std::optional<std::string> error;
  std::optional<ZipExtractReport> report;
};
void write_json(core::JsonWriter& w, const ImportExtractDone& r);

struct ImportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
void write_json(core::JsonWriter& w, const ImportProgress& r);

struct ImportReport {
  std::int64_t batch = 0;
  std::uint64_t copied = 0;
  std::uint64_t already = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> problems;  // at most five
  std::uint64_t bytes = 0;
  bool stopped = false;
};
void write_json(core::JsonWriter& w, const ImportReport& r);

struct ImportDone {
  std::int64_t source = 0;
  std::optional<std::string> error;
  std::optional<ImportReport> report;
};
void write_json(core::JsonWriter& w, const ImportDone& r);

struct ZipLook {
  std::string name;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t other = 0;
  std::uint64_t archives = 0;
  std::uint64_t encrypted = 0;
  std::uint64_t unsafe_names = 0;
  std::uint64_t too_big = 0;
  std::uint64_t bytes = 0;
  std::uint64_t free = 0;  // 0 when the free room cannot be found
  bool fits = false;
};
void write_json(core::JsonWriter& w, const ZipLook& r);

struct ImportDrive {
  std::string path;
  std::string label;
  std::string key;  // "vol:" and eight lower-case hex digits
  bool card = false;
};
void write_json(core::JsonWriter& w, const ImportDrive& r);

}  // namespace moxel::app
