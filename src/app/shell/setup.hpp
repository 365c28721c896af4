// Set-up: makes the data folder, starts the services and long-lived workers, and provides them
// to the shell. It runs once on the event-loop thread, after the main window exists, so the front
// end may call commands before it ends (they fail with the state error and are retried).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activity/activity_feed.hpp"
#include "app/runtime/state_services.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/services.hpp"
#include "core/core_error.hpp"
#include "core/held_mutex.hpp"
#include "core/worker_thread.hpp"

namespace moxel::app {

// What the end of a run asks of the services before their stop steps run, and a termination
// signal the moment it comes: long work ends (a long statement of the library, the analysis, a
// scan), so that neither the task the event loop has in hand nor any stop step waits behind it.
// Any thread may add and ask; what is added after the ask is asked at once.
class EarlyStops {
 public:
  void add(std::function<void()> ask);
  void ask_all();

 private:
  core::HeldMutex asks_mutex_;
  std::vector<std::function<void()>> asks_ MOXEL_GUARDED_BY(asks_mutex_);
  bool asked_ MOXEL_GUARDED_BY(asks_mutex_) = false;
};

struct SetupContext {
  std::filesystem::path data_dir;
  bool saver_mode = false;
  std::shared_ptr<EventSink> events;
  Services* services = nullptr;
};

// What set-up started and the shell keeps for the rest of the run. Each service that starts adds
// the step that stops it; `stop` (or dropping the object) runs the steps last started first, each
// joining the threads of its service, so that nothing of set-up's runs or sends events after it.
class RunningServices {
 public:
  RunningServices() = default;
  RunningServices(const RunningServices&) = delete;
  RunningServices& operator=(const RunningServices&) = delete;
  ~RunningServices() { stop(); }

  void add_stop_step(std::function<void()> step);
  // Keeps a worker until the program ends; it is stopped at its place in the order.
  void keep_worker(core::WorkerThread worker);
  void stop();

  std::shared_ptr<StatusSlot> search_status_slot;
  std::shared_ptr<StatusSlot> face_status_slot;
  std::unique_ptr<ActivityFeed> activity_feed;

 private:
  std::vector<std::function<void()>> stop_steps_;  // in order of start
};

// A failure is the text that follows "Failed to setup app: ". The services started before the
// failure are stopped before it is answered. Without `early_stops` only the stop steps stop them.
core::Result<std::unique_ptr<RunningServices>> setup_app(const SetupContext& context,
                                                         const std::shared_ptr<EarlyStops>& early_stops = nullptr);

// Puts what an idle run empties on the process's idle list: the edit previews and the library's
// page caches.
void add_idle_caches(const std::shared_ptr<index::LibraryDb>& library);

// Empties the idle list's caches and gives freed memory back when large work has been idle long
// enough, gives freed memory back alone when an idle process has grown again since, and says in
// the log what it did and how much the process holds before and after.
void release_idle_memory(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration idle);

}  // namespace moxel::app
