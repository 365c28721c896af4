/*
 * Makes thumbnails on worker threads that share one state under one mutex. A request is refused
 * with a remembered failure, joins the job already pending for its key, or puts a new job on top
 * of a stack; prefetched jobs go underneath. A worker takes the top key, runs the maker without
 * the lock, then records the outcome, removes the job and answers its waiters. Stopping drops what
 * is still queued and joins the threads.
 */
#include "image/thumb_service.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/disk_full.hpp"
#include "core/held_mutex.hpp"
#include "core/log.hpp"
#include "core/worker_thread.hpp"

namespace moxel::image {

// One job from its request until its outcome is known. It stays in the map while a worker makes
// it, so later requests can still join. A prefetched job starts with no waiters.
struct PendingThumb {
  std::filesystem::path photo_path;
  CheckedPhotoFile opened;
  std::vector<ThumbReply> waiters;
};

struct ThumbService::State {
  std::filesystem::path thumbs_folder;
  // Set before the first worker starts and only read afterwards, so used without the lock. Several
  // workers may call the maker and the log at the same time, while the clock is called with the
  // lock held.
  ThumbServiceParts parts;

  core::HeldMutex queue_mutex;
  std::condition_variable_any work_ready;
  std::vector<ThumbRequest> queue MOXEL_GUARDED_BY(queue_mutex);  // a stack: the back is made next
  // Every queued key has an entry here. An entry whose key is not in the queue is in a worker's
  // hands.
  std::unordered_map<ThumbRequest, PendingThumb, ThumbRequestHash> pending MOXEL_GUARDED_BY(queue_mutex);
  FailedThumbs failures MOXEL_GUARDED_BY(queue_mutex);
  bool stop MOXEL_GUARDED_BY(queue_mutex) = false;
};

// Kept apart from the state because the threads themselves hold the state: only the service
// handles own this object, so its destructor runs when the last of them goes.
struct ThumbService::Workers {
  std::shared_ptr<State> state;
  std::vector<core::WorkerThread> threads;

  ~Workers() { stop(); }
  void stop() {
    {
      // Declared before the lock, so it is destroyed after the lock is released.
      std::unordered_map<ThumbRequest, PendingThumb, ThumbRequestHash> dropped;
      core::MutexLock lock(state->queue_mutex);
      state->stop = true;
      // Keys in a worker's hands are still answered; the queued ones are dropped, and their replies
      // go outside the lock (a dropped reply may answer its request as it goes).
      for (const auto& key : state->queue) {
        if (auto it = state->pending.find(key); it != state->pending.end()) {
          dropped.insert(state->pending.extract(it));
        }
      }
      state->queue.clear();
    }
    state->work_ready.notify_all();
    threads.clear();  // joins each after its current job
  }
};

namespace {

constexpr std::size_t kFailurePurgeThreshold = 512;
// Caps the wake-ups of one prefetch, not its jobs.
constexpr std::size_t kMaxPrefetchWakes = 64;

void worker_loop(std::shared_ptr<ThumbService::State> state) {
  for (;;) {
    ThumbRequest key;
    std::filesystem::path photo_path;
    CheckedPhotoFile opened;
    {
      core::MutexLock lock(state->queue_mutex);
      state->work_ready.wait(lock,
                             [&]() MOXEL_REQUIRES(state->queue_mutex) { return state->stop || !state->queue.empty(); });
      // Tested before the queue is used, so a stopping worker takes no further job.
      if (state->stop) return;
      key = state->queue.back();
      state->queue.pop_back();
      // Only the path and the opened file are taken out; the entry itself stays, to gather waiters
      // until the job is done.
      PendingThumb& job = state->pending[key];
      photo_path = job.photo_path;
      opened = std::move(job.opened);
    }
    core::Result<std::filesystem::path> result = core::CoreError::image("decoder crashed");
    // An exception must not leave the loop: the thread would be lost and the waiters never
    // answered.
    try {
      result = state->parts.maker(state->thumbs_folder, key.kind, key.id, key.mtime, key.size, photo_path, opened);
    } catch (...) {
      core::log_caught_exception("[thumb] making the thumbnail of " + photo_path.string());
      result = core::CoreError::image("decoder crashed");
    }
    if (!result.ok()) {
      // Rounds up to whole minutes: 300 seconds give 5, 61 give 2.
      const auto minutes = (state->parts.retry_delay.count() + 59) / 60;
      const std::string retry = core::is_disk_full(result.error())
                                    ? "tried again once the disk may have room"
                                    : "not tried again for " + std::to_string(minutes) + " min";
      state->parts.log("[thumb] FAILED " + photo_path.string() + ": " + core::error_display(result.error()) + " (" +
                       retry + ")");
    }
    std::vector<ThumbReply> waiters;
    {
      // The failure is recorded and the entry removed under one lock, so a request finds either a
      // job to join or the remembered error, never a gap in which it would start the failed job
      // again.
      core::MutexLock lock(state->queue_mutex);
      if (!result.ok()) {
        const auto now = state->parts.now();
        // Expired entries are swept only above the threshold; fresh ones stay, so the map can grow
        // beyond it.
        if (state->failures.size() > kFailurePurgeThreshold) {
          std::erase_if(state->failures,
                        [&](const auto& entry) { return now - entry.second.at >= state->parts.retry_delay; });
        }
        state->failures.insert_or_assign(key, FailedThumb{now, result.error()});
      } else {
        state->failures.erase(key);
      }
      auto it = state->pending.find(key);
      if (it != state->pending.end()) {
        waiters = std::move(it->second.waiters);
        state->pending.erase(it);
      }
    }
    // With the lock released, a reply may itself request another thumbnail without deadlock.
    for (auto& waiter : waiters) {
      if (waiter) waiter(result);
    }
  }
}

}  // namespace

std::size_t ThumbRequestHash::operator()(const ThumbRequest& key) const {
  std::size_t h = std::hash<std::int64_t>{}(key.id);
  // The product is taken before the exclusive or, so the order of the fields counts: swapping two
  // values normally changes the hash.
  h = h * 1000003u ^ std::hash<std::int64_t>{}(key.mtime);
  h = h * 1000003u ^ std::hash<std::int64_t>{}(key.size);
  return h * 31u + static_cast<std::size_t>(key.kind);
}

std::optional<core::CoreError> thumb_recently_failed(FailedThumbs& failures, const ThumbRequest& key,
                                                     std::chrono::seconds delay,
                                                     std::chrono::steady_clock::time_point now) {
  auto it = failures.find(key);
  if (it == failures.end()) return std::nullopt;
  // What failed for want of room is tried again as soon as the data folder's writers may try
  // again: when a write there worked, or once the full-disk pause has run out.
  const bool may_try = core::is_disk_full(it->second.error) && core::data_folder_disk().time_left().count() == 0;
  // With a delay of 300 seconds, a key that failed at second 0 still gets its error at 299; at 300
  // the entry goes and the key may be tried again.
  if (now - it->second.at < delay && !may_try) return it->second.error;
  failures.erase(it);
  return std::nullopt;
}

std::size_t thumb_worker_count(std::size_t processors) {
  const std::size_t cores = processors == 0 ? 4 : processors;
  // One processor gives 2 workers, 4 give 3, and 8 give 6. The count is at least 1 here, so the
  // subtraction cannot wrap.
  return std::clamp<std::size_t>(cores - 1, 2, 6);
}

ThumbService start_thumb_service(const std::filesystem::path& thumbs_folder, unsigned workers,
                                 ThumbServiceParts parts) {
  assert(parts.maker);
  if (!parts.now) parts.now = [] { return std::chrono::steady_clock::now(); };
  if (!parts.log) parts.log = [](std::string_view line) { core::log_line(line); };
  auto state = std::make_shared<ThumbService::State>();
  state->thumbs_folder = thumbs_folder;
  state->parts = std::move(parts);
  auto owned = std::make_shared<ThumbService::Workers>();
  owned->state = state;
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    // The thread captures the state, not its owner: holding the owner would keep the service from
    // ever ending by itself.
    auto worker = core::WorkerThread::start([state](core::WorkerSignal&) { worker_loop(state); });
    if (!worker.ok()) {
      // Fewer workers make thumbnails more slowly; none at all would leave every request waiting.
      core::log_failure("starting a thumbnail worker", worker.error());
      if (owned->threads.empty()) std::terminate();
      break;
    }
    owned->threads.push_back(std::move(worker).value());
  }
  return ThumbService(state, std::move(owned));
}

void ThumbService::stop() const {
  if (workers_) workers_->stop();
}

void request_thumbnail(const ThumbService& service, const ThumbRequest& key, const std::filesystem::path& photo_path,
                       ThumbReply reply) {
  request_thumbnail(service, key, photo_path, nullptr, std::move(reply));
}

void request_thumbnail(const ThumbService& service, const ThumbRequest& key, const std::filesystem::path& photo_path,
                       CheckedPhotoFile opened, ThumbReply reply) {
  auto& state = service.state();
  core::MutexLock lock(state.queue_mutex);
  if (state.stop) {
    lock.unlock();
    reply = nullptr;  // the program is ending: the request goes unanswered, as queued ones do
    return;
  }
  if (auto error = thumb_recently_failed(state.failures, key, state.parts.retry_delay, state.parts.now())) {
    lock.unlock();
    if (reply) reply(std::move(*error));
    return;
  }
  if (auto it = state.pending.find(key); it != state.pending.end()) {
    it->second.waiters.push_back(std::move(reply));
    // Fills a job that has no file, such as a prefetched one. If a worker has already taken the
    // job, the file goes unused.
    if (!it->second.opened) it->second.opened = std::move(opened);
    // Moves a waiting key to the top of the stack, prefetched ones included. A key not found here
    // is already being made.
    if (auto queued = std::find(state.queue.begin(), state.queue.end(), key); queued != state.queue.end()) {
      state.queue.erase(queued);
      state.queue.push_back(key);
    }
  } else {
    PendingThumb job{photo_path, std::move(opened), {}};
    job.waiters.push_back(std::move(reply));
    state.pending.emplace(key, std::move(job));
    state.queue.push_back(key);
  }
  state.work_ready.notify_one();
}

void prefetch_thumbnails(const ThumbService& service,
                         const std::vector<std::pair<ThumbRequest, std::filesystem::path>>& jobs) {
  auto& state = service.state();
  // Kept in list order and put below the stack in reverse: with X queued and A, B collected, the
  // queue becomes B, A, X and is made as X, A, B.
  std::vector<ThumbRequest> collected;
  {
    core::MutexLock lock(state.queue_mutex);
    if (state.stop) return;
    const auto now = state.parts.now();
    for (const auto& [key, photo_path] : jobs) {
      // A pending key keeps its place; unlike a request, a prefetch does not move it up.
      if (state.pending.count(key)) continue;
      if (thumb_recently_failed(state.failures, key, state.parts.retry_delay, now)) continue;
      if (thumbnail_present(thumb_path(state.thumbs_folder, key.kind, key.id, key.mtime, key.size))) continue;
      state.pending.emplace(key, PendingThumb{photo_path, nullptr, {}});
      collected.push_back(key);
    }
    // The front of the stack is made last: reversed, the list's first key comes out first of them.
    state.queue.insert(state.queue.begin(), collected.rbegin(), collected.rend());
  }
  // For 100 new jobs 64 wake-ups are sent. The rest are not lost, since a worker looks at the
  // queue again before it sleeps.
  for (std::size_t i = 0; i < std::min(collected.size(), kMaxPrefetchWakes); ++i) state.work_ready.notify_one();
}

}  // namespace moxel::image
