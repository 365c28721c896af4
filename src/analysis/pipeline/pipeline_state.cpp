/*
 * Holds what the analysis loop and its callers share: the job queue, the read retries, the lent
 * models with their caches, the error texts and the wake-up signals. A path gets an entry in
 * queued_paths_ when it is queued. take_front_jobs hands its job to a batch while the entry stays,
 * until release_job ends it; put_back_jobs returns unfinished jobs. Each group of state has its
 * own mutex, and listeners are called after these locks are let go, so they may call back in.
 */
#include "analysis/pipeline/pipeline_state.hpp"

#include <algorithm>

#include "analysis/pipeline/worker_loop.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"
#include "core/text.hpp"
#include "index/library_folders.hpp"

namespace moxel::analysis {

namespace {

constexpr auto kLatestThrottle = std::chrono::milliseconds(100);
constexpr auto kLivePairingPeriod = std::chrono::seconds(30);

}  // namespace

LatestItem latest_item_of(const index::LibraryDb& library, const AnnouncedItem& item) {
  LatestItem latest;
  latest.id = item.id;
  latest.mtime = item.mtime;
  latest.size = item.size;
  latest.name = core::to_valid_utf8(std::filesystem::path(item.path).filename().string());
  if (auto folder = index::folder_by_id(library, item.folder_id); folder.ok() && *folder)
    latest.folder = (*folder)->path;
  latest.kind = item.video ? core::MediaKind::Video : core::MediaKind::Photo;
  return latest;
}

unsigned default_pipeline_workers(std::size_t processors) {
  return static_cast<unsigned>(core::workers_for_preset_on(core::PerfPreset::Balanced, processors));
}

PipelineConfig pipeline_config_new(std::filesystem::path thumbs_dir, std::shared_ptr<index::LibraryDb> library,
                                   BusyCheck busy_check) {
  PipelineConfig config;
  config.thumbs_dir = std::move(thumbs_dir);
  config.library = std::move(library);
  config.busy_check = std::move(busy_check);
  config.tag_labels = taxonomy_labels();
  config.workers = default_pipeline_workers(core::processor_count());
  config.use_preset = false;
  if (config.library) config.links.duplicate_keys = library_duplicate_keys(*config.library);
  return config;
}

PipelineConfig pipeline_config_perf_threads(PipelineConfig config) {
  config.workers = static_cast<unsigned>(core::max_workers());
  config.use_preset = true;
  return config;
}

AnalysisPipeline::AnalysisPipeline(PipelineConfig config)
    : config_(std::move(config)), workers_(std::max(1u, config_.workers)) {
  // One throttle period back, so that the first announcement is at least 100 ms after it and goes
  // out at once.
  latest_sent_at_ = config_.now() - kLatestThrottle;
}

// Ties a job to its path's entry, so that a waiting path is stored once, as the entry's key. The
// entry's waiting field counts the queued jobs pointing at it. An entry may be erased only when
// those jobs are gone or keep_own_path has cut them loose. The caller holds queue_mutex_.
AnalysisPipeline::WaitingJob AnalysisPipeline::waiting_job(AnalysisJob job, QueuedPaths::value_type& entry) {
  job.path = std::string();  // the entry keeps it
  ++entry.second.waiting;
  return WaitingJob{std::move(job), &entry};
}

// Undoes waiting_job. The path is copied, not moved, because the entry still needs its key; a job
// that has its own path already is left alone.
void AnalysisPipeline::keep_own_path(WaitingJob& waiting) {
  if (waiting.queued == nullptr) return;
  waiting.job.path = waiting.queued->first;
  --waiting.queued->second.waiting;
  waiting.queued = nullptr;
}

// Queues a path once. When it already has an entry, waiting or taken by a batch, a job with the
// same size and mtime is dropped; one that differs is kept in the entry's newer field, replacing
// an earlier one there, and adds nothing to the counts.
void AnalysisPipeline::append_jobs(std::vector<AnalysisJob> jobs, bool first) {
  {
    core::MutexLock lock(queue_mutex_);
    std::vector<WaitingJob> accepted;
    accepted.reserve(jobs.size());
    for (auto& job : jobs) {
      // The path moves into its entry only when the entry is made.
      auto [queued, added] =
          queued_paths_.try_emplace(std::move(job.path), QueuedPath{job.folder_id, job.size, job.mtime, {}, job.known});
      if (!added) {
        if (job.size != queued->second.size || job.mtime != queued->second.mtime)
          queued->second.newer = std::make_unique<AnalysisJob>(std::move(job));
        continue;
      }
      if (!job.known) ++unlisted_;
      auto& counts = folder_pending_[job.folder_id];
      if (job.kind == core::MediaKind::Video) ++counts.second;
      else ++counts.first;
      accepted.push_back(waiting_job(std::move(job), *queued));
    }
    if (first)
      jobs_.insert(jobs_.begin(), std::make_move_iterator(accepted.begin()), std::make_move_iterator(accepted.end()));
    else jobs_.insert(jobs_.end(), std::make_move_iterator(accepted.begin()), std::make_move_iterator(accepted.end()));
  }
  // Both calls need the lock released: without a running publisher, request_progress runs the
  // listeners on this thread, and one that asks for a count locks queue_mutex_ again.
  wake_analysis_pipeline();
  request_progress();
}

// Newest first within this call only: mtimes 10, 30, 20 join the back of the queue as 30, 20, 10,
// behind what waits already. Equal mtimes keep their given order.
void AnalysisPipeline::enqueue_analysis_jobs(std::vector<AnalysisJob> jobs) {
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const AnalysisJob& a, const AnalysisJob& b) { return a.mtime > b.mtime; });
  append_jobs(std::move(jobs), false);
}

void AnalysisPipeline::enqueue_analysis_jobs_first(std::vector<AnalysisJob> jobs) {
  append_jobs(std::move(jobs), true);
}

// Clearing the entries also withdraws jobs a running batch holds, as put_back_jobs ignores a path
// without one. The jobs go first because they point into the entries.
void AnalysisPipeline::cancel_analysis_jobs() {
  {
    core::MutexLock lock(queue_mutex_);
    jobs_.clear();
    queued_paths_.clear();
    folder_pending_.clear();
    unlisted_ = 0;
  }
  // Retries of jobs the scan queued go with them.
  core::MutexLock lock(retry_mutex_);
  std::erase_if(read_retries_, [](const auto& entry) { return entry.second.origin.has_value(); });
}

void AnalysisPipeline::drop_folder_jobs(std::int64_t folder_id) {
  {
    core::MutexLock lock(queue_mutex_);
    // A job's folder can differ from its entry's, so both are checked before an entry is erased. A
    // job of this folder is taken off the count of an entry that may stay; another folder's job
    // must not be left pointing at an entry that goes.
    for (WaitingJob& waiting : jobs_) {
      if (waiting.job.folder_id == folder_id) {
        if (waiting.queued != nullptr) --waiting.queued->second.waiting;
      } else if (waiting.queued != nullptr && waiting.queued->second.folder_id == folder_id) {
        keep_own_path(waiting);  // its path's entry goes below, the job stays
      }
    }
    std::erase_if(jobs_, [folder_id](const WaitingJob& waiting) { return waiting.job.folder_id == folder_id; });
    // Jobs a running batch has taken are withdrawn too, so that they are not put back.
    for (auto it = queued_paths_.begin(); it != queued_paths_.end();) {
      if (it->second.folder_id != folder_id) {
        ++it;
        continue;
      }
      if (!it->second.listed && unlisted_ > 0) --unlisted_;
      it = queued_paths_.erase(it);
    }
    folder_pending_.erase(folder_id);
  }
  core::MutexLock lock(retry_mutex_);
  std::erase_if(read_retries_, [folder_id](const auto& entry) {
    return entry.second.origin && entry.second.origin->folder_id == folder_id;
  });
}

// Sums (photos, videos). Jobs a batch has taken still count until release_job; a folder without
// jobs adds nothing, and an id given twice is counted twice.
std::pair<std::uint64_t, std::uint64_t> AnalysisPipeline::pending_jobs_for_folders(
    const std::vector<std::int64_t>& folder_ids) {
  core::MutexLock lock(queue_mutex_);
  std::pair<std::uint64_t, std::uint64_t> sum{0, 0};
  for (auto id : folder_ids)
    if (auto found = folder_pending_.find(id); found != folder_pending_.end()) {
      sum.first += found->second.first;
      sum.second += found->second.second;
    }
  return sum;
}

std::uint64_t AnalysisPipeline::pending_photo_count() {
  core::MutexLock lock(queue_mutex_);
  std::uint64_t sum = 0;
  for (const auto& [id, counts] : folder_pending_) sum += counts.first;
  return sum;
}

std::uint64_t AnalysisPipeline::unlisted_count() {
  core::MutexLock lock(queue_mutex_);
  return unlisted_;
}

#ifdef MOXEL_TEST_SEAMS
std::vector<AnalysisJob> AnalysisPipeline::queued_jobs() {
  core::MutexLock lock(queue_mutex_);
  std::vector<AnalysisJob> jobs;
  jobs.reserve(jobs_.size());
  for (const WaitingJob& waiting : jobs_) {
    jobs.push_back(waiting.job);
    jobs.back().path = waiting.path();
  }
  return jobs;
}

std::size_t AnalysisPipeline::waiting_jobs_with_own_path() {
  core::MutexLock lock(queue_mutex_);
  return static_cast<std::size_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [](const WaitingJob& waiting) { return waiting.queued == nullptr; }));
}
#endif

std::size_t AnalysisPipeline::queue_length() {
  core::MutexLock lock(queue_mutex_);
  return jobs_.size();
}

// Takes up to count jobs, fewer when the queue runs out. Their entries stay, which keeps the same
// version from being queued again during the batch, so each job has to go on to release_job or
// put_back_jobs.
std::vector<AnalysisJob> AnalysisPipeline::take_front_jobs(std::size_t count) {
  core::MutexLock lock(queue_mutex_);
  std::vector<AnalysisJob> taken;
  while (taken.size() < count && !jobs_.empty()) {
    WaitingJob& waiting = jobs_.front();
    keep_own_path(waiting);  // the job leaves the queue with its path
    taken.push_back(std::move(waiting.job));
    jobs_.pop_front();
  }
  return taken;
}

// Ends one attempt at a path. If a newer version came meanwhile, the entry takes over its size and
// mtime and the job goes to the front: with size 100 done and 120 in newer, the path runs again.
// Otherwise the entry goes and the folder's count drops by one, never below zero.
void AnalysisPipeline::release_job(const std::string& path, std::int64_t folder_id, bool video) {
  core::MutexLock lock(queue_mutex_);
  if (auto queued = queued_paths_.find(path); queued != queued_paths_.end()) {
    // The attempt at the path's first row is over, stored or not: it no longer waits unlisted.
    if (!std::exchange(queued->second.listed, true) && unlisted_ > 0) --unlisted_;
    if (std::unique_ptr<AnalysisJob> newer = std::move(queued->second.newer)) {
      // Still pending: the path's count stays as it is.
      queued->second.size = newer->size;
      queued->second.mtime = newer->mtime;
      newer->known = true;
      jobs_.push_front(waiting_job(std::move(*newer), *queued));
      return;
    }
    // A job of the path still waiting (a second one a batch put back) keeps its path.
    if (queued->second.waiting > 0)
      for (WaitingJob& waiting : jobs_)
        if (waiting.queued == &*queued) keep_own_path(waiting);
    queued_paths_.erase(queued);
  }
  if (auto found = folder_pending_.find(folder_id); found != folder_pending_.end()) {
    auto& count = video ? found->second.second : found->second.first;
    if (count > 0) --count;
  }
}

// Returns jobs to the front in their given order, leaving out those whose entry was withdrawn. The
// set holds views of the queue's paths, so jobs_ must not change before the last lookup.
void AnalysisPipeline::put_back_jobs(const std::vector<AnalysisJob>& jobs) {
  core::MutexLock lock(queue_mutex_);
  // A withdrawn path that a later scan queued again is already waiting in the queue.
  std::unordered_set<std::string_view> waiting;
  for (const auto& job : jobs_) waiting.insert(job.path());
  std::vector<WaitingJob> still_queued;
  for (const auto& job : jobs)
    if (auto queued = queued_paths_.find(job.path); queued != queued_paths_.end() && !waiting.contains(job.path))
      still_queued.push_back(waiting_job(job, *queued));
  jobs_.insert(jobs_.begin(), std::make_move_iterator(still_queued.begin()),
               std::make_move_iterator(still_queued.end()));
}

// A repeated failure replaces the path's earlier retry and starts the delay afresh. Without an
// origin there is no job to queue again; the path is only remembered until it is due.
void AnalysisPipeline::note_read_failure(const std::string& path, std::optional<AnalysisJob> origin) {
  core::MutexLock lock(retry_mutex_);
  read_retries_[path] = ReadRetry{config_.now() + config_.read_retry_delay, std::move(origin)};
}

// A retry due exactly now is taken. The result counts the jobs handed to append_jobs, including
// any it drops because their path has an entry already.
std::size_t AnalysisPipeline::requeue_due_retries() {
  std::vector<AnalysisJob> due;
  {
    core::MutexLock lock(retry_mutex_);
    const auto now = config_.now();
    for (auto it = read_retries_.begin(); it != read_retries_.end();) {
      if (it->second.due > now) {
        ++it;
        continue;
      }
      if (it->second.origin) due.push_back(std::move(*it->second.origin));
      it = read_retries_.erase(it);
    }
  }
  if (due.empty()) return 0;
  const std::size_t count = due.size();
  append_jobs(std::move(due), false);
  return count;
}

std::unordered_set<std::string> AnalysisPipeline::paths_waiting_for_retry() {
  core::MutexLock lock(retry_mutex_);
  std::unordered_set<std::string> paths;
  for (const auto& [path, retry] : read_retries_) paths.insert(path);
  return paths;
}

void AnalysisPipeline::set_latest_listener(LatestListener listener) {
  auto shared = std::make_shared<const LatestListener>(std::move(listener));
  core::MutexLock lock(latest_mutex_);
  latest_listener_ = std::move(shared);
}

// Holds one item at most, the latest: after one sent at 0 ms, an item at 40 ms is held and one at
// 70 ms takes its place. It goes out with announce_held_latest, unless another item is sent first
// and clears it.
void AnalysisPipeline::announce_latest(const AnnouncedItem& item) {
  {
    core::MutexLock lock(latest_mutex_);
    if (config_.now() - latest_sent_at_ < kLatestThrottle) {
      latest_held_ = item;
      return;
    }
  }
  announce_latest_now(item);
}

void AnalysisPipeline::announce_held_latest() {
  std::optional<AnnouncedItem> held;
  {
    core::MutexLock lock(latest_mutex_);
    held = std::exchange(latest_held_, std::nullopt);
  }
  if (held) announce_latest_now(*held);
}

// The listener runs outside the lock, and the shared pointer keeps it alive if it is replaced
// meanwhile. Without a listener the sent time stays as it is.
void AnalysisPipeline::announce_latest_now(const AnnouncedItem& item) {
  std::shared_ptr<const LatestListener> listener;
  {
    core::MutexLock lock(latest_mutex_);
    if (!latest_listener_) return;
    listener = latest_listener_;
    latest_sent_at_ = config_.now();
    latest_held_.reset();
  }
  (*listener)(latest_item_of(library(), item));
}

void AnalysisPipeline::add_status_listener(std::function<void()> listener) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(listener));
  core::MutexLock lock(listeners_mutex_);
  status_listeners_.push_back(std::move(shared));
}

// Works on a copy of the list, so a listener can add another without locking listeners_mutex_
// twice; the new one is called from the next publish on.
void AnalysisPipeline::publish_progress() {
  std::vector<std::shared_ptr<const std::function<void()>>> listeners;
  {
    core::MutexLock lock(listeners_mutex_);
    listeners = status_listeners_;
  }
  for (const auto& listener : listeners) (*listener)();
}

void AnalysisPipeline::request_progress() {
  {
    core::MutexLock lock(publisher_mutex_);
    if (publisher_.running()) {
      publisher_.wake();
      return;
    }
  }
  publish_progress();
}

void AnalysisPipeline::start_progress_publisher() {
  // A wake that comes while the listeners run ends the next wait at once: asks are never lost,
  // and any number of them meanwhile make one more publish.
  auto publisher = core::WorkerThread::start([this](core::WorkerSignal& signal) {
    while (signal.wait()) publish_progress();
  });
  if (!publisher.ok()) {
    core::log_failure("[analysis] starting the progress publisher", publisher.error());
    return;  // progress is published by whoever asks
  }
  core::MutexLock lock(publisher_mutex_);
  publisher_ = std::move(publisher).value();
}

// The thread is moved out so that stop runs without publisher_mutex_, which a listener still
// running may need for request_progress.
void AnalysisPipeline::stop_progress_publisher() {
  core::WorkerThread publisher;
  {
    core::MutexLock lock(publisher_mutex_);
    publisher = std::move(publisher_);
  }
  publisher.stop();
}

// Comes after the change is stored, so whoever sees the new generation also finds the new models.
// Setting a model wakes the loop; clearing one does not.
void AnalysisPipeline::model_changed(bool wake_thread) {
  model_generation_.fetch_add(1);
  if (wake_thread) wake_analysis_pipeline();
}

// The cached prompts and art vectors are dropped under the same lock as the swap, so the new model
// does not take over the old one's. Whoever still holds the old model's pointer keeps it alive.
void AnalysisPipeline::set_search_model(std::shared_ptr<SearchModel> model) {
  {
    core::MutexLock lock(models_mutex_);
    models_.search_model = std::move(model);
    models_.tag_prompts.reset();
    models_.art_vectors.reset();
  }
  model_changed(true);
}

void AnalysisPipeline::clear_search_model() {
  {
    core::MutexLock lock(models_mutex_);
    models_.search_model.reset();
    models_.tag_prompts.reset();
    models_.art_vectors.reset();
  }
  model_changed(false);
}

void AnalysisPipeline::set_face_models(std::shared_ptr<FaceAnalyzer> models) {
  {
    core::MutexLock lock(models_mutex_);
    models_.face_models = std::move(models);
  }
  model_changed(true);
}

void AnalysisPipeline::clear_face_models() {
  {
    core::MutexLock lock(models_mutex_);
    models_.face_models.reset();
  }
  model_changed(false);
}

std::shared_ptr<SearchModel> AnalysisPipeline::search_model() {
  core::MutexLock lock(models_mutex_);
  return models_.search_model;
}

std::shared_ptr<FaceAnalyzer> AnalysisPipeline::face_models() {
  core::MutexLock lock(models_mutex_);
  return models_.face_models;
}

std::shared_ptr<const TagPrompts> AnalysisPipeline::cached_tag_prompts() {
  core::MutexLock lock(models_mutex_);
  return models_.tag_prompts;
}

void AnalysisPipeline::cache_tag_prompts(std::shared_ptr<const TagPrompts> prompts) {
  core::MutexLock lock(models_mutex_);
  models_.tag_prompts = std::move(prompts);
}

std::shared_ptr<const ArtVectors> AnalysisPipeline::cached_art_vectors() {
  core::MutexLock lock(models_mutex_);
  return models_.art_vectors;
}

void AnalysisPipeline::cache_art_vectors(std::shared_ptr<const ArtVectors> vectors) {
  core::MutexLock lock(models_mutex_);
  models_.art_vectors = std::move(vectors);
}

std::optional<std::string> AnalysisPipeline::search_error_text() {
  core::MutexLock lock(errors_mutex_);
  return errors_.search;
}

std::optional<std::string> AnalysisPipeline::face_error_text() {
  core::MutexLock lock(errors_mutex_);
  return errors_.face;
}

void AnalysisPipeline::set_search_error(std::optional<std::string> text) {
  core::MutexLock lock(errors_mutex_);
  errors_.search = std::move(text);
}

void AnalysisPipeline::set_face_error(std::optional<std::string> text) {
  core::MutexLock lock(errors_mutex_);
  errors_.face = std::move(text);
}

void AnalysisPipeline::set_pipeline_paused(bool paused) {
  paused_.store(paused);
  wake_analysis_pipeline();
  publish_progress();
}

// The flag is set under the lock, so a waiter cannot test it and then sleep through the signal. It
// also keeps a wake that comes while nobody waits.
void AnalysisPipeline::wake_analysis_pipeline() {
  {
    core::MutexLock lock(work_mutex_);
    work_arrived_ = true;
  }
  work_signal_.notify_all();
}

// Returns at once if a wake came since the last wait. Several wakes count as one, so the caller
// must look for all its work after a return, not for a single job.
void AnalysisPipeline::wait_for_work(std::chrono::milliseconds duration) {
  core::MutexLock lock(work_mutex_);
  if (!work_arrived_ && !stopping_.load())
    work_signal_.wait_for(lock, duration,
                          [this]() MOXEL_REQUIRES(work_mutex_) { return work_arrived_ || stopping_.load(); });
  work_arrived_ = false;
}

// The flag goes up before the wake-up; the other way round, the loop could wake, see no stop and
// wait again.
void AnalysisPipeline::request_stop() {
  stopping_.store(true);
  wake_analysis_pipeline();
}

// Grants the first turn at once and later ones 30 s apart: after a turn at 100 s, a call at 120 s
// is refused and one at 130 s may take it. A granted turn is used up, whatever the caller does
// with it.
bool AnalysisPipeline::take_live_pairing_turn() {
  const auto now = config_.now().time_since_epoch().count();
  auto last = live_paired_at_.load();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLivePairingPeriod).count();
  if (last != kNeverPaired && now - last < period) return false;
  // Of two callers at once, one takes the turn.
  return live_paired_at_.compare_exchange_strong(last, now);
}

bool AnalysisPipeline::take_preset_priority() const {
  if (config_.take_preset_priority) return config_.take_preset_priority();
  core::apply_preset_thread_priority();
  return core::thread_runs_at_preset_priority();
}

void PipelineHandle::adopt_worker(core::WorkerThread worker) {
  core::MutexLock lock(worker_mutex_);
  worker_ = std::move(worker);
}

// The request comes first to end the loop's wait. The publisher stops last, as the loop may still
// ask for progress until its own thread is stopped.
void PipelineHandle::stop_analysis_pipeline() {
  pipeline_->request_stop();
  core::WorkerThread worker;
  {
    core::MutexLock lock(worker_mutex_);
    worker = std::move(worker_);
  }
  worker.stop();
  pipeline_->stop_progress_publisher();
}

// The thread's callables share ownership of the pipeline, so it outlives the handle if need be. A
// handle is returned even when the thread cannot start; jobs can then be queued, but this call has
// started no loop to take them.
std::shared_ptr<PipelineHandle> start_analysis_pipeline(PipelineConfig config) {
  auto pipeline = std::make_shared<AnalysisPipeline>(std::move(config));
  auto handle = std::make_shared<PipelineHandle>(pipeline);
  // The loop waits on the pipeline's own wake-up, which its stop request also rings.
  auto worker = core::WorkerThread::start([pipeline](core::WorkerSignal&) { run_pipeline_loop(*pipeline); },
                                          [pipeline] { pipeline->request_stop(); });
  if (worker.ok()) handle->adopt_worker(std::move(worker).value());
  else core::log_failure("starting the pipeline thread", worker.error());
  pipeline->start_progress_publisher();
  return handle;
}

}  // namespace moxel::analysis
