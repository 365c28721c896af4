// The handles of the lower modules, one small service per concern: the library, the data folders'
// paths, the thumbnails, the scans, the analysis services, the activity list, the platform's
// facilities (and, beside these, the geo services, the program's own recent writes and the event
// sink). A command or a job takes only those it uses. Set-up provides them together, the library
// last; they all answer under the one key "state" before it has, since the front end retries that
// error until set-up is done. Every field is a shared handle or a path, so that a job copies the
// handles it needs.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/activity_tracker.hpp"
#include "core/data_layout.hpp"
#include "index/library_db.hpp"
#include "platform/desktop_files.hpp"
#include "platform/password_store.hpp"
#include "platform/standins.hpp"

// The services hold these by handle only: a file that uses one includes its header, so that this
// header, which every command file reads, stays small.
namespace moxel::geo {
struct GeoService;
class TileService;
}  // namespace moxel::geo

namespace moxel::image {
class ThumbService;
}  // namespace moxel::image

namespace moxel::index {
struct ScanState;
class ScanEvents;
class AnalysisJobSink;
class DuplicateWorkerControl;
}  // namespace moxel::index

namespace moxel::analysis {
class AnalysisService;
class PeopleService;
class PipelineHandle;
}  // namespace moxel::analysis

namespace moxel::app {

// The key every one of these answers under before set-up.
inline constexpr std::string_view kStateServiceKey = "state";

// The library database.
struct LibraryService {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<index::LibraryDb> library;
};

// The data folder and the folders set-up keeps inside it.
struct DataFolders {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::filesystem::path data_dir;
  std::filesystem::path thumbs_dir;
  std::filesystem::path posters_dir;
  std::filesystem::path faces_dir;
  std::filesystem::path inbox_dir;

  // The folders inside `data`, as set-up names them.
  static DataFolders under(const std::filesystem::path& data) {
    using namespace core::data_layout;
    return {data, thumbs_folder(data), posters_folder(data), faces_folder(data), inbox_folder(data)};
  }
};

struct ThumbnailService {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<image::ThumbService> thumbs;
};

// The scan flag, the cancel flag and the scan queue, the events of a run and where a run hands new
// and changed files (null while no pipeline runs). The two flags are also shared on their own.
struct ScanService {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<index::ScanState> scan;
  std::shared_ptr<std::atomic<bool>> scan_cancel;   // inside `scan`
  std::shared_ptr<std::atomic<bool>> scan_running;  // inside `scan`
  std::shared_ptr<index::ScanEvents> scan_events;
  std::shared_ptr<index::AnalysisJobSink> analysis_jobs;
};

// The models' services, the analysis pipeline and the duplicate worker.
struct AnalysisServices {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<analysis::AnalysisService> analysis_service;
  std::shared_ptr<analysis::PeopleService> people_service;
  std::shared_ptr<analysis::PipelineHandle> pipeline_handle;
  std::shared_ptr<index::DuplicateWorkerControl> duplicate_worker;
};

// The tasks of the activity list.
struct ActivityService {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<core::ActivityTracker> tracker;
};

// The geocoding service and the map tiles'.
struct GeoServices {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<geo::GeoService> geo_service;
  std::shared_ptr<geo::TileService> tile_service;
};

// What the recording stand-ins of this run were asked (the file is read back by tests), and the
// platform's desktop files and password store.
struct PlatformFacilities {
  static constexpr std::string_view kServiceKey = kStateServiceKey;
  std::shared_ptr<platform::StandinLog> standin_log;
  std::shared_ptr<platform::DesktopFiles> desktop_files;
  std::shared_ptr<const platform::PasswordStore> password_store;
};

// The facilities for a command that answers before set-up too: only once set-up is done, which
// the library, provided last, shows; none before.
inline std::shared_ptr<const PlatformFacilities> facilities_once_set_up(
    const std::shared_ptr<const LibraryService>& library, const std::shared_ptr<const PlatformFacilities>& found) {
  return library ? found : nullptr;
}

}  // namespace moxel::app
