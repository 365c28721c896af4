// The import's shared state and its work: opening, reading, listing, closing and discarding
// sources, unpacking zips into the Inbox, and keeping what the user chose. Reading, unpacking and
// keeping run as jobs of the import's own worker group and report by events; at most one of each
// runs at a time. Stopping the group stops and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/import_records.hpp"
#include "app/runtime/state_services.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/core_error.hpp"
#include "core/worker_thread.hpp"
#include "index/imports/keep_items.hpp"
#include "index/imports/source_contents.hpp"
#include "index/imports/zip_listing.hpp"
#include "index/scan/run_flag.hpp"
#include "platform/drives.hpp"

namespace moxel::app {

// One job of a kind at a time (the read of a source, the extraction of a zip): the source it works
// on and its own stop flag. A stop reaches only the job that holds the slot when it is asked; the
// next job starts with a fresh flag, so it neither clears a stop meant for another nor inherits one.
class ImportJobSlot {
 public:
  // The new job's stop flag; null while another job holds the slot. A job that learns its source
  // only once it holds the slot takes it without one and names it with `set_source`.
  std::shared_ptr<std::atomic<bool>> try_take(std::optional<std::int64_t> source);
  void set_source(std::int64_t source);
  void release();
  std::optional<std::int64_t> source() const;
  // Asks the job in the slot to stop, when it works on `source` (any source without one).
  void request_stop(std::optional<std::int64_t> source = std::nullopt);
  // At the end of the run: the job in the slot is asked to stop and no later one is admitted.
  void close();

 private:
  mutable std::mutex slot_mutex_;  // guards source_, stop_ and closed_
  std::optional<std::int64_t> source_;
  std::shared_ptr<std::atomic<bool>> stop_;
  bool closed_ = false;
};

// The import service.
struct ImportState {
  static constexpr std::string_view kServiceKey = "import";

  ImportJobSlot reading;
  ImportJobSlot extracting;
  index::RunFlag keep;
  std::mutex unnamed_mutex;  // guards `unnamed`
  // Per source, the files its latest read left out because their names are not valid text.
  std::map<std::int64_t, std::vector<std::string>> unnamed;
  std::mutex listing_mutex;  // guards `listing_key` and `listing`
  std::string listing_key;   // the zip's path and identity when `listing` was made
  std::shared_ptr<const index::ZipListing> listing;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const platform::DriveList> drives;
  // The reads, extractions and keeps. Last, so that its jobs are stopped and joined before the
  // slots and flags they use go.
  core::WorkerGroup jobs;
};

// What the import uses, copied into its jobs: the library, the data folders (the Inbox, and the
// thumbnails and posters of the photos of a forgotten source) and the scans that follow a keep.
struct ImportServices {
  std::shared_ptr<index::LibraryDb> library;
  DataFolders folders;
  ScanService scans;
};

std::shared_ptr<ImportState> make_import_state(std::shared_ptr<EventSink> events,
                                               std::shared_ptr<const platform::DriveList> drives);

std::vector<ImportDrive> list_drive_entries(const platform::DriveList& drives);

core::Result<std::int64_t> import_open(const ImportServices& state, ImportState& import, const std::string& path,
                                       const std::optional<std::string>& label);
// Starts a read of the source on its own thread; its end is "import-scan-done".
void import_rescan(const ImportServices& state, ImportState& import, std::int64_t source_id);
core::Result<std::vector<ImportSource>> import_sources(const ImportServices& state, ImportState& import);
core::Status import_close(const ImportServices& state, ImportState& import, std::int64_t source_id);
core::Status import_discard(const ImportServices& state, ImportState& import, std::int64_t source_id);
bool source_is_in_inbox(const ImportServices& state, std::int64_t source_id);
void forget_vanished_sources(const ImportServices& state);

core::Result<ZipLook> import_zip_look(const ImportServices& state, ImportState& import, const std::string& path);
// Answers the source id; the unpacking runs on its own thread unless the zip was open already.
core::Result<std::int64_t> import_zip_extract(const ImportServices& state, ImportState& import,
                                              const std::string& path);

core::Status import_keep(const ImportServices& state, ImportState& import, std::int64_t source,
                         const std::string& which, std::int64_t dest, const std::string& layout,
                         const std::optional<std::string>& subfolder, const std::optional<std::string>& tag);
void import_stop(ImportState& import);
// At the end of the run: every job is asked to stop and joined; later ones are refused.
void stop_import_jobs(ImportState& import);

ImportSummary summary_record(const index::SourceSummary& summary);

// At start-up: sources whose folder is gone are forgotten, then Inbox folders of no source swept.
void tidy_import_sources(const ImportServices& state);

}  // namespace moxel::app
