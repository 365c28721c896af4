/*
 * Stores a cloud drive's listing as photo rows and sorts each item into added, updated or
 * unchanged. The drive's walk hands items one by one to a callback, which records the path in
 * `scan.seen` and queues the row; `store_batch` writes the queue and counts against the rows'
 * earlier states. Marking missing comes last and relies on `seen` holding the whole listing, so an
 * error or a stop skips it.
 */
#include "index/scan/cloud_folder_scan.hpp"

#include <optional>
#include <vector>

#include "core/date_rules.hpp"
#include "index/scan/scan_records.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::index {

core::Result<FolderScan> scan_cloud_drive_folder(const LibraryDb& db, std::int64_t folder_id,
                                                 const std::shared_ptr<core::CloudDrive>& drive,
                                                 const std::atomic<bool>& stop, ScanEvents* events) {
  const core::DateRules rules = load_date_rules(db);
  const std::string drive_id = drive->id();
  FolderScan scan;
  scan.root = "cloud://" + drive_id;
  scan.folder_id = folder_id;
  std::uint64_t stored = 0;
  auto report = [&] {
    if (events) events->scan_progress(ScanProgress{folder_id, scan.seen.size(), stored, stored, {}});
  };
  report();

  // The walk's callback can only answer true or false, so a failed store leaves its error here for
  // the return after the walk.
  std::optional<core::CoreError> item_error;
  // The listed items are stored a batch at a time, each batch in one transaction: a transaction
  // of its own for each item synced the disk several times an item.
  std::vector<PhotoToStore> batch;
  batch.reserve(kScanBatchSize);
  const auto store_batch = [&]() -> bool {
    auto known = upsert_photos(db, folder_id, batch);
    if (!known.ok()) {
      item_error = known.error();
      return false;
    }
    // `known` is matched to the batch by position, so the batch must stay untouched until this
    // count is done.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const std::optional<PhotoScanState>& before = (*known)[i];
      if (!before) ++scan.counts.added;
      else if (before->size != batch[i].size || before->mtime != batch[i].mtime) ++scan.counts.updated;
      else ++scan.counts.unchanged;
    }
    stored += batch.size();
    batch.clear();
    return true;
  };
  std::uint64_t met = 0;
  core::Status walked = drive->walk([&](const core::CloudItem& item) {
    if (stop.load(std::memory_order_acquire)) {
      scan.counts.stopped = true;
      return false;
    }
    // The same string goes into `seen` and into the row; were they to differ, a listed item would
    // look missing.
    const std::string path = core::make_cloud_ref(drive_id, item.id, item.name);
    scan.seen.insert(path);
    PhotoToStore photo;
    photo.path = path;
    photo.size = static_cast<std::int64_t>(item.size);
    photo.mtime = item.modified_ms;
    photo.facts.kind = item.video ? 1 : 0;
    photo.facts.width = item.width;
    photo.facts.height = item.height;
    // The drive gives milliseconds and the fallback date is in seconds: 1700000000500 becomes
    // 1700000000.
    photo.facts.taken_at = core::choose_taken_at(rules, item.camera_taken_at, item.modified_ms / 1000);
    photo.facts.camera = item.camera;
    photo.facts.gps_lat = item.gps_lat;
    photo.facts.gps_lon = item.gps_lon;
    photo.facts.duration_ms = item.duration_ms;
    photo.exif_at = item.camera_taken_at;
    batch.push_back(std::move(photo));
    if (batch.size() >= kScanBatchSize && !store_batch()) return false;
    if (++met % kCloudProgressEvery == 0) report();
    return true;
  });
  // What was listed before the drive failed or the stop came is kept, as it was listed.
  if (!item_error) store_batch();
  // Both error returns stand before the marking, since a listing cut short would make unlisted
  // items look gone.
  MOXEL_RETURN_IF_ERROR(walked);
  if (item_error) return *item_error;
  if (!scan.counts.stopped) {
    scan.seen.index();
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t missing, mark_folder_missing_files(db, folder_id, scan.seen));
    scan.counts.marked_missing = static_cast<std::uint64_t>(missing);
  }
  report();
  return scan;
}

}  // namespace moxel::index
