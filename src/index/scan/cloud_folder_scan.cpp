#include "index/scan/cloud_folder_scan.hpp"

#include <optional>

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

  std::optional<core::CoreError> item_error;
  std::uint64_t met = 0;
  core::Status walked = drive->walk([&](const core::CloudItem& item) {
    if (stop.load(std::memory_order_acquire)) {
      scan.counts.stopped = true;
      return false;
    }
    const std::string path = core::make_cloud_ref(drive_id, item.id, item.name);
    scan.seen.insert(path);
    if (++met % kCloudProgressEvery == 0) report();

    auto known = photo_scan_state(db, path);
    if (!known.ok()) {
      item_error = known.error();
      return false;
    }
    MediaFacts facts;
    facts.kind = item.video ? 1 : 0;
    facts.width = item.width;
    facts.height = item.height;
    facts.taken_at = core::choose_taken_at(rules, item.camera_taken_at, item.modified_ms / 1000);
    facts.camera = item.camera;
    facts.gps_lat = item.gps_lat;
    facts.gps_lon = item.gps_lon;
    facts.duration_ms = item.duration_ms;
    auto saved = upsert_photo(db, folder_id, path, static_cast<std::int64_t>(item.size), item.modified_ms, facts,
                              item.camera_taken_at);
    if (!saved.ok()) {
      item_error = saved.error();
      return false;
    }
    ++stored;
    if (!known->has_value()) {
      ++scan.counts.added;
    } else if ((*known)->size != static_cast<std::int64_t>(item.size) || (*known)->mtime != item.modified_ms) {
      ++scan.counts.updated;
    } else {
      ++scan.counts.unchanged;
    }
    return true;
  });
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
