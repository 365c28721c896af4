/*
 * Connects the index's scan runs to the front end, the activity list and the thumbnails. Starting,
 * queueing and cancelling each build their bundle through scan_services, so they work with the
 * same events, job sink and folder probes, while the flags and the queue stay in the one shared
 * scan state. During a run its callbacks arrive at the events object, which turns them into
 * front-end events and activity updates and prefetches thumbnails when told to. Folders are
 * registered before any scan of them is queued.
 */
#include "app/scan/scan_services.hpp"
#include "app/runtime/state_services.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "app/folders/folder_states.hpp"
#include "app/activity/activity_feed.hpp"
#include "app/activity/status_listeners.hpp"
#include "core/cloud_waits.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "image/thumbs.hpp"
#include "index/library_folders.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {
namespace {

constexpr std::int64_t kPrefetchCount = 500;

// Holds shared handles, so the sink, the tracker, the library and the thumbnails live at least as
// long as the events object a run reports to. Only `thumbs_` may be null; the others are used
// unchecked.
class ShellScanEvents final : public index::ScanEvents {
 public:
  ShellScanEvents(std::shared_ptr<EventSink> events, std::shared_ptr<core::ActivityTracker> tracker,
                  std::shared_ptr<index::LibraryDb> library, std::shared_ptr<image::ThumbService> thumbs)
      : events_(std::move(events)),
        tracker_(std::move(tracker)),
        library_(std::move(library)),
        thumbs_(std::move(thumbs)) {}

  void scan_progress(const index::ScanProgress& p) override {
    const ScanProgress record{p.folder_id, p.seen, p.indexed, p.to_index, std::nullopt, p.place};
    // Read anew at every progress report, so the activity list gets the current count of cloud
    // bytes along with the scan's own numbers.
    const std::uint64_t cloud_bytes = core::cloud_wait_snapshot(core::cloud_waits()).bytes_read;
    report_scan_progress(*events_, *tracker_, record, cloud_bytes);
  }
  void scan_error(const index::ScanError& error) override { emit_event(*events_, kScanErrorEvent, error); }
  void scan_done(const index::ScanDone& done) override { emit_event(*events_, kScanDoneEvent, done); }
  // Closes both tasks that progress reports feed: the scan itself and the wait for cloud files,
  // the latter with a last snapshot.
  void finish_scan_activities() override {
    tracker_->activity_finish(core::TaskKind::Scan);
    finish_cloud_wait_activity(*tracker_, core::cloud_wait_snapshot(core::cloud_waits()));
  }
  void prefetch_after_scan() override {
    if (thumbs_) prefetch_first_thumbnails(*library_, *thumbs_);
  }

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<core::ActivityTracker> tracker_;
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<image::ThumbService> thumbs_;
};

// Stands in while no analysis pipeline runs: what a scan finds is not read. One line per run.
class DroppingJobSink final : public index::AnalysisJobSink {
 public:
  // Only the number is kept; the jobs themselves end with this call. The counter is atomic because
  // one sink serves every caller.
  void enqueue_analysis_jobs(std::vector<index::AnalysisJob> jobs) override { dropped_ += jobs.size(); }
  void cancel_analysis_jobs() override {}
  void wake_analysis_pipeline() override {
    // Reading and resetting in one step loses no job counted at the same moment: it shows up in
    // the next line. Batches of 3 and 4 log one line with 7, and a further wake with nothing new
    // logs none.
    if (auto dropped = dropped_.exchange(0); dropped > 0)
      core::log_line("[scan] " + std::to_string(dropped) +
                     " new or changed files were not read: the analysis pipeline is not running");
  }

 private:
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace

std::shared_ptr<index::ScanEvents> make_scan_events(std::shared_ptr<EventSink> events,
                                                    std::shared_ptr<core::ActivityTracker> tracker,
                                                    std::shared_ptr<index::LibraryDb> library,
                                                    std::shared_ptr<image::ThumbService> thumbs) {
  return std::make_shared<ShellScanEvents>(std::move(events), std::move(tracker), std::move(library),
                                           std::move(thumbs));
}

index::ScanServices scan_services(const index::LibraryDb& db, const ScanService& scans) {
  // Made once and shared by all calls: with a sink per bundle, the count would be split among
  // them.
  static const auto dropping = std::make_shared<DroppingJobSink>();
  index::ScanServices services{db, scans.scan_events, scans.analysis_jobs};
  // Keeps `jobs` from being null, so that a run can hand over its files without asking whether a
  // pipeline exists.
  if (!services.jobs) services.jobs = dropping;
  services.probes = &folder_probes();
  return services;
}

core::Status start_scan(const LibraryService& library, const ScanService& scans, std::optional<std::int64_t> folder_id,
                        bool full) {
  return index::start_scan(scan_services(*library.library, scans), scans.scan, folder_id, full);
}

core::Result<ScanStart> scan_folders(const LibraryService& library, const ScanService& scans,
                                     const DataFolders& folders, const std::vector<std::string>& paths) {
  ScanStart start;
  for (const auto& path : paths) {
    // Returns at the first refused path. Folders registered earlier in the loop stay in the
    // library, but none of them is scanned, since queueing comes after the loop.
    MOXEL_ASSIGN_OR_RETURN(auto folder, library_folder_to_add(folders.data_dir, path));
    auto id = index::add_library_folder(*library.library, folder);
    if (!id.ok()) return std::move(id).error();
    // Paths with the ids 4, 7 and 4 give [4, 7]: each folder is queued once, in the order first
    // named.
    if (std::find(start.folder_ids.begin(), start.folder_ids.end(), *id) == start.folder_ids.end())
      start.folder_ids.push_back(*id);
  }
  start.queued = index::queue_folder_scans(scan_services(*library.library, scans), scans.scan, start.folder_ids);
  return start;
}

void cancel_scan(const LibraryService& library, const ScanService& scans) {
  index::cancel_scan(scan_services(*library.library, scans), *scans.scan);
}

ScanStarter make_scan_starter(const Services& slot) {
  return once_provided<const LibraryService, const ScanService>(
      slot, [](const LibraryService& library, const ScanService& scans, const std::vector<std::int64_t>& folder_ids) {
        // The result is dropped, as a starter returns nothing: its caller does not learn whether
        // the scans were queued.
        index::queue_folder_scans(scan_services(*library.library, scans), scans.scan, folder_ids);
      });
}

void prefetch_first_thumbnails(const index::LibraryDb& library, const image::ThumbService& thumbs) {
  // The limit counts listed rows before videos are passed over, so 500 rows with 120 videos among
  // them give 380 jobs.
  auto photos = index::list_photos_unfiltered(library, 0, kPrefetchCount);
  if (!photos.ok()) return;
  // Videos get no thumbnail made here: theirs come from the front end's posters.
  std::vector<std::pair<image::ThumbRequest, std::filesystem::path>> jobs;
  for (const auto& row : *photos) {
    if (row.kind != core::MediaKind::Photo) continue;
    jobs.push_back({image::ThumbRequest{row.id, row.mtime, image::ThumbKind::Grid, row.size}, row.path});
  }
  image::prefetch_thumbnails(thumbs, jobs);
}

}  // namespace moxel::app
