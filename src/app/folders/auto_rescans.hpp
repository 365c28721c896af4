// Keeping the library up to date while the program runs. One worker sorts the library folders
// into three classes: local folders are watched, and a folder whose files changed is rescanned
// once it has been quiet for a while; folders in a cloud-synced tree, and local folders the
// system's watch limit left unwatched, are also rescanned on a fixed period; folders on network
// paths are never watched and are rescanned at the interval the user chose, or never. The worker
// only decides when; the scans themselves are queued through the starter it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/folders/network_rescan.hpp"
#include "app/runtime/recent_writes.hpp"
#include "core/core_error.hpp"
#include "core/worker_thread.hpp"
#include "index/library_db.hpp"
#include "app/folders/folder_states.hpp"
#include "platform/folder_watcher.hpp"

namespace moxel::app {

struct RescanTimings {
  std::chrono::milliseconds quiet{3000};            // a changed folder waits this long after its last change
  std::chrono::milliseconds tick{1000};             // the longest the worker sleeps between looks
  std::chrono::milliseconds refresh{5000};          // the least time between two reloads of the folder list
  std::chrono::milliseconds cloud_period{300'000};  // between two rescans of the timed local folders
};

using PathCheck = std::function<bool(const std::string& path)>;
using RescanStarter = std::function<void(std::vector<std::int64_t> folder_ids)>;
using TreeWatcher = std::function<core::Result<std::unique_ptr<platform::FolderWatch>>(
    const std::filesystem::path& root, platform::FolderWatch::OnChange on_change)>;

struct AutoRescanServices {
  std::shared_ptr<index::LibraryDb> library;
  PathCheck is_network;
  PathCheck is_cloud_synced;
  PathCheck is_cloud_mount;  // never watched, only rescanned on the timer; none: nothing is
  RescanStarter start_scans;
  std::shared_ptr<RecentWrites> recent_writes;
  std::shared_ptr<const NetworkRescanSetting> network_rescan;
  TreeWatcher watch = platform::watch_folder_tree;
  // A folder is looked at through these before it is watched: watching touches every folder of
  // the tree, and one that does not answer would hold up the worker and every other folder's
  // rescans. One that does not answer is rescanned on the timer until it does.
  index::FolderProbes* probes = &folder_probes();
};

// The worker; dropping it stops every watch and joins the thread.
class AutoRescans {
 public:
  static core::Result<std::unique_ptr<AutoRescans>> start(AutoRescanServices services, RescanTimings timings = {});
  ~AutoRescans();
  // A change in the folder with this id: it is rescanned once quiet. Any thread.
  void changed(std::int64_t folder_id);

 private:
  struct Worker;
  AutoRescans() = default;
  std::shared_ptr<Worker> worker_;
  core::WorkerThread thread_;
};

// Whether a local folder lies in a tree a cloud client keeps in sync: on a cloud client's FUSE
// mount, or inside a folder named as the clients name their sync folders ("OneDrive…",
// "iCloud…", "Google Drive…").
bool is_cloud_synced_folder(const std::string& path);
// Whether the folder lies on a cloud client's FUSE mount; only the table of mounts is read.
bool on_cloud_mount(const std::string& path);

}  // namespace moxel::app
