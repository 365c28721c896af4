#include "app/folders/auto_rescans.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/held_mutex.hpp"
#include "core/cloud_refs.hpp"
#include "core/cloud_waits.hpp"
#include "core/log.hpp"
#include "index/library_folders.hpp"
#include "platform/cloud_mounts.hpp"
#include "platform/network_mounts.hpp"

namespace moxel::app {

namespace {

using Clock = std::chrono::steady_clock;

FolderChange::Kind change_kind(platform::FolderEvent::Kind kind) {
  using In = platform::FolderEvent::Kind;
  using Out = FolderChange::Kind;
  switch (kind) {
    case In::Create: return Out::Create;
    case In::Remove: return Out::Remove;
    case In::ModifyData: return Out::ModifyData;
    case In::ModifyName: return Out::ModifyName;
    case In::ModifyMetadata: return Out::ModifyMetadata;
    case In::Other: return Out::Other;
  }
  return Out::Other;
}

}  // namespace

// Everything below `pending_` belongs to the worker's thread alone.
struct AutoRescans::Worker {
  AutoRescanServices services;
  RescanTimings timings;

  core::HeldMutex pending_mutex;
  std::map<std::int64_t, Clock::time_point> pending MOXEL_GUARDED_BY(pending_mutex);

  struct Watched {
    std::string path;
    std::unique_ptr<platform::FolderWatch> watch;
  };
  std::map<std::int64_t, Watched> watchers;
  std::map<std::int64_t, std::pair<std::string, bool>> cloud_cache;
  std::set<std::string> unwatchable;  // paths already said in the log
  bool reloaded_once = false;
  std::vector<std::int64_t> network_ids;
  std::vector<std::int64_t> timed_ids;  // cloud-synced, or not wholly watched
  std::optional<Clock::time_point> last_reload;
  Clock::time_point next_timed;
  Clock::time_point next_network;
  // The interval as last taken in, with the count of choices it goes with: the timer only ever
  // uses what was taken in together with its count, so a choice made while the worker looks
  // counts from the next look, never from the old start.
  std::uint64_t interval_changes = 0;
  std::optional<std::chrono::seconds> network_interval;

  // At most a tick, and no later than the moment the oldest change has been quiet long enough, so
  // a rescan starts right when its folder has settled.
  std::chrono::milliseconds next_wait() {
    core::MutexLock lock(pending_mutex);
    auto wait = timings.tick;
    const Clock::time_point now = Clock::now();
    for (const auto& [id, at] : pending) {
      const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(at + timings.quiet - now);
      wait = std::min(wait, std::max(due, std::chrono::milliseconds(1)));
    }
    return wait;
  }

  void changed(std::int64_t id) {
    core::MutexLock lock(pending_mutex);
    pending[id] = Clock::now();
  }

  void reload(const std::weak_ptr<Worker>& self) {
    auto folders = index::library_folder_paths(*services.library);
    if (!folders) return;  // the lists stay as they were; the next reload tries again
    network_ids.clear();
    timed_ids.clear();
    std::vector<std::int64_t> local_ids;
    enum class Class { Skipped, Network, CloudMount, Local };
    std::vector<Class> classes;
    // The folders about to be watched are looked at first, all against one deadline, so that
    // however many do not answer the worker waits once.
    std::vector<std::string> to_watch;
    for (const index::FolderRow& folder : *folders) {
      Class kind = Class::Local;
      if (core::is_cloud_ref(folder.path)) kind = Class::Skipped;
      else if (services.is_network(folder.path)) kind = Class::Network;
      else if (services.is_cloud_mount && services.is_cloud_mount(folder.path)) kind = Class::CloudMount;
      classes.push_back(kind);
      auto watched = watchers.find(folder.id);
      if (kind == Class::Local && (watched == watchers.end() || watched->second.path != folder.path))
        to_watch.push_back(folder.path);
    }
    std::set<std::string> unanswered;
    if (services.probes != nullptr && !to_watch.empty()) {
      const auto words = services.probes->states(to_watch, index::kFolderProbeWait);
      for (std::size_t i = 0; i < to_watch.size(); ++i)
        if (words[i] == index::kFolderDisconnected) unanswered.insert(to_watch[i]);
    }
    for (std::size_t at = 0; at < folders->size(); ++at) {
      const index::FolderRow& folder = (*folders)[at];
      if (classes[at] == Class::Skipped) continue;
      if (classes[at] == Class::Network) {
        network_ids.push_back(folder.id);
        continue;
      }
      local_ids.push_back(folder.id);
      auto cached = cloud_cache.find(folder.id);
      if (cached == cloud_cache.end() || cached->second.first != folder.path)
        cached = cloud_cache.insert_or_assign(folder.id, std::pair{folder.path, services.is_cloud_synced(folder.path)})
                     .first;
      auto watched = watchers.find(folder.id);
      // A cloud client's mount sends no change events for what the client brings in, and may hang
      // whoever walks it; its folders are rescanned on the timer alone.
      if (classes[at] == Class::CloudMount) {
        watchers.erase(folder.id);
        timed_ids.push_back(folder.id);
        continue;
      }
      if (unanswered.contains(folder.path)) {
        watchers.erase(folder.id);  // looked at again at the next reload
        timed_ids.push_back(folder.id);
        if (unwatchable.insert(folder.path).second)
          core::log_line("[folders] " + folder.path + " does not answer; it is rescanned on a timer until it does");
        continue;
      }
      if (watched == watchers.end() || watched->second.path != folder.path) {
        const std::int64_t id = folder.id;
        auto watch = services.watch(folder.path,
                                    [self, id, writes = services.recent_writes](const platform::FolderEvent& event) {
                                      auto worker = self.lock();
                                      if (!worker) return;
                                      FolderChange change{change_kind(event.kind), false, event.paths};
                                      forget_own_writes(*writes, change, [&worker, id] { worker->changed(id); });
                                    });
        if (watch) {
          watchers.insert_or_assign(folder.id, Watched{folder.path, std::move(*watch)});
          // What changed between the folder's arrival and its watch is seen by one rescan; at start
          // the front end's own scan covers every folder.
          if (reloaded_once) changed(folder.id);
        } else {
          watchers.erase(folder.id);  // tried again at the next reload
          if (unwatchable.insert(folder.path).second)
            core::log_line("[folders] " + folder.path + " cannot be watched (" + watch.error().detail() +
                           "); it is rescanned on a timer until it can");
        }
      }
      watched = watchers.find(folder.id);
      const bool wholly_watched = watched != watchers.end() && !watched->second.watch->incomplete();
      // What the watches do not cover is looked at on the timer instead.
      if (cached->second.second || !wholly_watched) timed_ids.push_back(folder.id);
    }
    reloaded_once = true;
    std::erase_if(watchers, [&](const auto& entry) {
      return std::find(local_ids.begin(), local_ids.end(), entry.first) == local_ids.end();
    });
    std::erase_if(cloud_cache, [&](const auto& entry) {
      return std::find(local_ids.begin(), local_ids.end(), entry.first) == local_ids.end();
    });
  }

  void look(const std::weak_ptr<Worker>& self) {
    const Clock::time_point now = Clock::now();
    if (services.network_rescan) {
      const std::uint64_t changes = services.network_rescan->changes();
      if (changes != interval_changes) {
        interval_changes = changes;
        network_interval = services.network_rescan->interval();
        if (network_interval) next_network = now + *network_interval;
      }
    }
    if (!last_reload || now - *last_reload >= timings.refresh) {
      last_reload = now;
      reload(self);
    }
    std::vector<std::int64_t> quiet_ids;
    {
      core::MutexLock lock(pending_mutex);
      for (auto it = pending.begin(); it != pending.end();) {
        if (now - it->second >= timings.quiet) {
          quiet_ids.push_back(it->first);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!quiet_ids.empty()) {
      core::log_line("[folders] " + std::to_string(quiet_ids.size()) + " changed folder(s) rescanned");
      services.start_scans(std::move(quiet_ids));
    }
    if (now >= next_timed) {
      next_timed = now + timings.cloud_period;
      if (!timed_ids.empty()) services.start_scans(timed_ids);
    }
    if (network_interval && now >= next_network) {
      next_network = now + *network_interval;
      if (!network_ids.empty()) services.start_scans(network_ids);
    }
  }
};

core::Result<std::unique_ptr<AutoRescans>> AutoRescans::start(AutoRescanServices services, RescanTimings timings) {
  std::unique_ptr<AutoRescans> rescans(new AutoRescans());
  auto worker = std::make_shared<Worker>();
  worker->services = std::move(services);
  worker->timings = timings;
  worker->next_timed = Clock::now() + timings.cloud_period;
  worker->next_network = Clock::now();
  // The interval chosen before the worker starts counts from its start.
  if (worker->services.network_rescan) {
    worker->interval_changes = worker->services.network_rescan->changes();
    worker->network_interval = worker->services.network_rescan->interval();
  }
  rescans->worker_ = worker;
  MOXEL_ASSIGN_OR_RETURN(rescans->thread_, core::WorkerThread::start([worker](core::WorkerSignal& signal) {
                           const std::weak_ptr<Worker> self = worker;
                           while (signal.wait_for(worker->next_wait())) worker->look(self);
                           // The watches go with the thread that made them, so no event arrives after the stop.
                           worker->watchers.clear();
                         }));
  return rescans;
}

AutoRescans::~AutoRescans() { thread_.stop(); }

void AutoRescans::changed(std::int64_t folder_id) { worker_->changed(folder_id); }

bool on_cloud_mount(const std::string& path) {
  // Only the table of mounts is read: a cloud client's mount that hangs is never touched here.
  const auto mounts = platform::this_process_mounts();
  const platform::MountEntry* mount = platform::mount_holding(mounts, path);
  return mount != nullptr && platform::cloud_provider_of_mount(*mount).has_value();
}

bool is_cloud_synced_folder(const std::string& path) {
  return on_cloud_mount(path) || core::cloud_kind_of_names(path) != core::kCloudOther;
}

}  // namespace moxel::app
