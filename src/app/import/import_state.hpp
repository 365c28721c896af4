// The import's shared state and its work: opening, reading, listing, closing and discarding
// sources, unpacking zips into the Inbox, and keeping what the user chose. Reading, unpacking and
// keeping run on threads of their own and report by events; at most one of each runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/import/import_export_records.hpp"
#include "app/shell/app_state.hpp"
#include "app/shell/events.hpp"
#include "core/core_error.hpp"
#include "index/imports/keep_items.hpp"
#include "index/imports/source_contents.hpp"
#include "index/imports/zip_listing.hpp"
#include "index/scan/run_flag.hpp"
#include "platform/drives.hpp"

namespace moxel::app {

struct ImportState {
  std::mutex reading_mutex;  // guards `reading`
  std::optional<std::int64_t> reading;
  std::mutex extracting_mutex;  // guards `extracting`
  std::optional<std::int64_t> extracting;
  index::RunFlag keep;
  std::atomic<bool> stop{false};  // the running read and zip extraction
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const platform::DriveList> drives;
};

std::shared_ptr<ImportState> make_import_state(std::shared_ptr<EventSink> events,
                                               std::shared_ptr<const platform::DriveList> drives);

std::vector<ImportDrive> list_drive_entries(const platform::DriveList& drives);

core::Result<std::int64_t> import_open(const AppState& state, const std::string& path,
                                       const std::optional<std::string>& label);
// Starts a read of the source on its own thread; its end is "import-scan-done".
void import_rescan(const AppState& state, std::int64_t source_id);
core::Result<std::vector<ImportSource>> import_sources(const AppState& state);
core::Status import_close(const AppState& state, std::int64_t source_id);
core::Status import_discard(const AppState& state, std::int64_t source_id);
bool source_is_in_inbox(const AppState& state, std::int64_t source_id);
void forget_vanished_sources(const AppState& state);

core::Result<ZipLook> import_zip_look(const AppState& state, const std::string& path);
// Answers the source id; the unpacking runs on its own thread unless the zip was open already.
core::Result<std::int64_t> import_zip_extract(const AppState& state, const std::string& path);

core::Status import_keep(const AppState& state, std::int64_t source, const std::string& which, std::int64_t dest,
                         const std::string& layout, const std::optional<std::string>& subfolder,
                         const std::optional<std::string>& tag);
void import_stop(const AppState& state);

ImportSummary summary_record(const index::SourceSummary& summary);
std::string format_byte_size(std::uint64_t n);

// At start-up: sources whose folder is gone are forgotten, then Inbox folders of no source swept.
void tidy_import_sources(const AppState& state);

}  // namespace moxel::app
