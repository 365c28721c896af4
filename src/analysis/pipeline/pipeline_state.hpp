// The analysis pipeline's shared state: the job queue the scanner and the save paths feed, the
// model slots the model services lend their models into, the listeners it reports to, and the
// switches (pause, stop, wake-up) of its thread. Every group has a lock of its own; no operation
// holds two of them, and listeners are called with none held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/art.hpp"
#include "analysis/face_models.hpp"
#include "analysis/model_services.hpp"
#include "analysis/pipeline/pipeline_links.hpp"
#include "analysis/pipeline/thread_spawner.hpp"
#include "analysis/search_model.hpp"
#include "analysis/tags.hpp"
#include "core/held_mutex.hpp"
#include "core/json_forms.hpp"
#include "core/json_record.hpp"
#include "core/media_kind.hpp"
#include "core/worker_thread.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_events.hpp"

namespace moxel::analysis {

using AnalysisJob = index::AnalysisJob;
using PipelineClock = std::function<std::chrono::steady_clock::time_point()>;
using BusyCheck = std::function<bool()>;

struct PipelineConfig {
  std::filesystem::path thumbs_dir;
  std::shared_ptr<index::LibraryDb> library;
  BusyCheck busy_check;
  std::vector<std::string> tag_labels;
  std::chrono::milliseconds progress_interval{500};
  unsigned workers = 1;
  bool use_preset = false;
  PipelineLinks links;
  // The steady clock; tests hand in their own.
  PipelineClock now = [] { return std::chrono::steady_clock::now(); };
  // How long a file that could not be read waits before it is read again.
  std::chrono::milliseconds read_retry_delay{60'000};
  // Gives the calling batch thread the current preset's priority; false when it is left below it
  // (the system refused to raise it again). Null: the process's own thread priorities.
  std::function<bool()> take_preset_priority;
};

// The analysis workers of a machine with `processors` logical processors (0 when unknown).
unsigned default_pipeline_workers(std::size_t processors);
PipelineConfig pipeline_config_new(std::filesystem::path thumbs_dir, std::shared_ptr<index::LibraryDb> library,
                                   BusyCheck busy_check);
// As many workers as the fastest preset runs; the current preset decides how many work at once.
PipelineConfig pipeline_config_perf_threads(PipelineConfig config);

// The payload of "analysis-latest".
struct LatestItem {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::string name;
  std::string folder;
  core::MediaKind kind = core::MediaKind::Photo;
  friend bool operator==(const LatestItem&, const LatestItem&) = default;

  static constexpr std::string_view json_name = "LatestItem";
  static constexpr auto json_fields() {
    using R = LatestItem;
    return std::tuple{core::json_field("id", &R::id),         core::json_field("mtime", &R::mtime),
                      core::json_field("size", &R::size),     core::json_field("name", &R::name),
                      core::json_field("folder", &R::folder), core::json_field("kind", &R::kind)};
  }
};
using LatestListener = std::function<void(const LatestItem&)>;

// What an announcement is made from.
struct AnnouncedItem {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  bool video = false;
};
// The payload of an item; its folder is empty when the folder cannot be read.
LatestItem latest_item_of(const index::LibraryDb& library, const AnnouncedItem& item);

class AnalysisPipeline final : public index::AnalysisJobSink, public ModelPipeline {
 public:
  explicit AnalysisPipeline(PipelineConfig config);

  const PipelineConfig& config() const { return config_; }
  const index::LibraryDb& library() const { return *config_.library; }
  unsigned workers() const { return workers_; }
  std::chrono::steady_clock::time_point now() const { return config_.now(); }

  // The job queue. Appended batches run newest first, batch after batch.
  void enqueue_analysis_jobs(std::vector<AnalysisJob> jobs) override;
  // Saved pictures: in front of everything, in their own order.
  void enqueue_analysis_jobs_first(std::vector<AnalysisJob> jobs);
  void cancel_analysis_jobs() override;
  void drop_folder_jobs(std::int64_t folder_id);
  // (photos, videos) still pending in the folders.
  std::pair<std::uint64_t, std::uint64_t> pending_jobs_for_folders(const std::vector<std::int64_t>& folder_ids);
  std::uint64_t pending_photo_count() override;
  // New files queued (photos and videos) whose first row is not stored yet: Browse lists none of them.
  std::uint64_t unlisted_count() override;
#ifdef MOXEL_TEST_SEAMS
  std::vector<AnalysisJob> queued_jobs();
  // Waiting jobs that hold a copy of their path's text besides the one of the pending paths.
  std::size_t waiting_jobs_with_own_path();
#endif
  std::size_t queue_length();
  // Up to `count` jobs from the front; their paths stay pending until released.
  std::vector<AnalysisJob> take_front_jobs(std::size_t count);
  // The attempt to store the job's row is over: the path no longer counts as pending, unless a
  // job with newer facts of the file came meanwhile, which then takes its place at the front.
  void release_job(const std::string& path, std::int64_t folder_id, bool video);
  // Jobs a batch took and did not finish go back to the front in this order, unless their path
  // was withdrawn meanwhile (a cancelled scan, a removed folder).
  void put_back_jobs(const std::vector<AnalysisJob>& jobs);

  // A file that could not be read is tried again after the retry delay, never marked as done.
  void note_read_failure(const std::string& path, std::optional<AnalysisJob> origin);
  // Jobs whose retry time has come go back into the queue; returns how many.
  std::size_t requeue_due_retries();
  // Paths waiting for a retry; the library listing leaves them out until then.
  std::unordered_set<std::string> paths_waiting_for_retry();

  void set_latest_listener(LatestListener listener);
  void announce_latest(const AnnouncedItem& item);
  void announce_latest_now(const AnnouncedItem& item);
  // The last item the throttle held back, told now: a batch ends with its last stored item told,
  // so that a listing following these announcements sees the batch's last rows.
  void announce_held_latest();

  void add_status_listener(std::function<void()> listener) override;
  // Calls every status listener on the calling thread.
  void publish_progress();
  // The same on the publisher thread where one runs, once for any number of asks meanwhile, so
  // that whoever asks (the scan handing on its files) never waits for the listeners or the
  // library they read; without one (after the stop) the listeners are called at once.
  void request_progress();
  void start_progress_publisher();
  void stop_progress_publisher();

  // Model slots; every change raises the model generation, which ends a running batch.
  void set_search_model(std::shared_ptr<SearchModel> model) override;
  void clear_search_model() override;
  void set_face_models(std::shared_ptr<FaceAnalyzer> models) override;
  void clear_face_models() override;
  std::shared_ptr<SearchModel> search_model();
  std::shared_ptr<FaceAnalyzer> face_models();
  std::shared_ptr<const TagPrompts> cached_tag_prompts();
  void cache_tag_prompts(std::shared_ptr<const TagPrompts> prompts);
  std::shared_ptr<const ArtVectors> cached_art_vectors();
  void cache_art_vectors(std::shared_ptr<const ArtVectors> vectors);
  std::uint64_t model_generation() const { return model_generation_.load(); }

  std::optional<std::string> search_error_text() override;
  std::optional<std::string> face_error_text() override;
  void set_search_error(std::optional<std::string> text);
  void set_face_error(std::optional<std::string> text);

  void set_pipeline_paused(bool paused) override;
  bool paused() const { return paused_.load(); }
  bool stopping() const { return stopping_.load(); }
  const std::atomic<bool>& stopping_flag() const { return stopping_; }
  bool scan_running() const { return config_.busy_check && config_.busy_check(); }

  void wake_analysis_pipeline() override;
  // The pipeline thread's sleep: cut short by any wake, and a wake that came meanwhile is kept.
  void wait_for_work(std::chrono::milliseconds duration);
  // Sets the stop flag and wakes the thread; joining is the handle's.
  void request_stop();

  std::atomic<std::uint64_t>& face_changes() { return face_changes_; }
  std::atomic<bool>& idle_published() { return idle_published_; }
#ifdef MOXEL_TEST_SEAMS
  // Passes that found nothing left to analyse, each counted after its idle regrouping. The passes
  // run one after another and store their items before they end, so a pass counted after a
  // caller saw the queue empty follows the storing of every item taken before: faces, artwork
  // verdicts and the placing of new faces.
  std::uint64_t idle_passes() const { return idle_passes_.load(); }
#endif
  void count_idle_pass() { idle_passes_.fetch_add(1); }
  // True when the Live Photo clips are due to be looked for (at most every 30 s); notes the time.
  bool take_live_pairing_turn();

  // Where batch threads are made, so that each starts at the normal priority.
  ThreadSpawner& thread_spawner() { return spawner_; }
  // Gives the calling batch thread the preset's priority; false when it runs below it.
  bool take_preset_priority() const;

 private:
  void append_jobs(std::vector<AnalysisJob> jobs, bool first);
  void model_changed(bool wake_thread);

  PipelineConfig config_;
  unsigned workers_;

  core::HeldMutex queue_mutex_;
  // A path of a queued or taken job whose row has not been stored yet.
  struct QueuedPath {
    std::int64_t folder_id = 0;
    std::uint64_t size = 0;  // the file's facts as that job has them
    std::int64_t mtime = 0;
    // A job for the same path with other facts, come since: the file changed after the first
    // job's look at it, so the row is stored again from the newer look once the first is done.
    // Rare, so held apart: every queued path of a large first scan has this slot.
    std::unique_ptr<AnalysisJob> newer;
    // Whether the path had a row when it was queued; a new one counts in unlisted_ until stored.
    bool listed = false;
    std::uint32_t waiting = 0;  // jobs in `jobs_` whose path this entry keeps
  };
  using QueuedPaths = std::unordered_map<std::string, QueuedPath>;
  // A job in the queue. A first scan queues every new file of the library at once, so the path's
  // text is kept once, in its entry of `queued_paths_`; only a job whose entry went while it
  // waited (the entry's folder removed while a job of another folder waited for the same path)
  // keeps the text itself.
  struct WaitingJob {
    AnalysisJob job;                            // its path empty while `queued` keeps it
    QueuedPaths::value_type* queued = nullptr;  // the entry of its path, or none
    std::string_view path() const { return queued != nullptr ? std::string_view(queued->first) : job.path; }
  };
  // Makes the job of `entry` waiting in the queue; its path stays in the entry.
  static WaitingJob waiting_job(AnalysisJob job, QueuedPaths::value_type& entry);
  // A waiting job whose path entry is about to go keeps its own copy of the text.
  static void keep_own_path(WaitingJob& waiting);

  std::deque<WaitingJob> jobs_ MOXEL_GUARDED_BY(queue_mutex_);
  QueuedPaths queued_paths_ MOXEL_GUARDED_BY(queue_mutex_);
  std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> folder_pending_ MOXEL_GUARDED_BY(queue_mutex_);
  std::uint64_t unlisted_ MOXEL_GUARDED_BY(queue_mutex_) = 0;

  core::HeldMutex retry_mutex_;
  struct ReadRetry {
    std::chrono::steady_clock::time_point due;
    std::optional<AnalysisJob> origin;
  };
  std::unordered_map<std::string, ReadRetry> read_retries_ MOXEL_GUARDED_BY(retry_mutex_);

  // The "analysis-latest" announcements: who hears them, when the last went out, and the item the
  // throttle holds back.
  core::HeldMutex latest_mutex_;
  std::shared_ptr<const LatestListener> latest_listener_ MOXEL_GUARDED_BY(latest_mutex_);
  std::chrono::steady_clock::time_point latest_sent_at_ MOXEL_GUARDED_BY(latest_mutex_);
  std::optional<AnnouncedItem> latest_held_ MOXEL_GUARDED_BY(latest_mutex_);

  // The lent models and what is worked out once from the search model; a change of the search
  // model empties the caches in the same step.
  struct ModelSlots {
    std::shared_ptr<SearchModel> search_model;
    std::shared_ptr<FaceAnalyzer> face_models;
    std::shared_ptr<const TagPrompts> tag_prompts;
    std::shared_ptr<const ArtVectors> art_vectors;
  };
  core::HeldMutex models_mutex_;
  ModelSlots models_ MOXEL_GUARDED_BY(models_mutex_);

  core::HeldMutex listeners_mutex_;
  std::vector<std::shared_ptr<const std::function<void()>>> status_listeners_ MOXEL_GUARDED_BY(listeners_mutex_);

  // The sentences the status shows while a model fails.
  struct ModelErrors {
    std::optional<std::string> search;
    std::optional<std::string> face;
  };
  core::HeldMutex errors_mutex_;
  ModelErrors errors_ MOXEL_GUARDED_BY(errors_mutex_);

  // When the Live Photo clips were last looked for, in ticks of the pipeline's clock; kNeverPaired
  // before the first time.
  static constexpr std::chrono::steady_clock::rep kNeverPaired =
      std::numeric_limits<std::chrono::steady_clock::rep>::min();
  std::atomic<std::chrono::steady_clock::rep> live_paired_at_{kNeverPaired};

  std::atomic<std::uint64_t> face_changes_{1};
  std::atomic<std::uint64_t> model_generation_{0};

  core::HeldMutex work_mutex_;
  bool work_arrived_ MOXEL_GUARDED_BY(work_mutex_) = false;
  std::condition_variable_any work_signal_;

  std::atomic<bool> paused_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> idle_published_{false};
  std::atomic<std::uint64_t> idle_passes_{0};

  ThreadSpawner spawner_;

  core::HeldMutex publisher_mutex_;
  core::WorkerThread publisher_ MOXEL_GUARDED_BY(publisher_mutex_);  // last: joined first
};

// The running pipeline as the program's services share it (the analysis services and the saving of
// pictures hold a share). Dropping the last share stops the pipeline and joins its thread.
class PipelineHandle {
 public:
  explicit PipelineHandle(std::shared_ptr<AnalysisPipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  PipelineHandle(const PipelineHandle&) = delete;
  PipelineHandle& operator=(const PipelineHandle&) = delete;
  ~PipelineHandle() { stop_analysis_pipeline(); }

  const std::shared_ptr<AnalysisPipeline>& pipeline() const { return pipeline_; }
  void adopt_worker(core::WorkerThread worker);
  // Sets the stop flag, wakes the thread and waits for it; a second call only sets the flags.
  void stop_analysis_pipeline();

 private:
  std::shared_ptr<AnalysisPipeline> pipeline_;
  core::HeldMutex worker_mutex_;
  core::WorkerThread worker_ MOXEL_GUARDED_BY(worker_mutex_);
};

// Creates the state and starts the pipeline thread.
std::shared_ptr<PipelineHandle> start_analysis_pipeline(PipelineConfig config);

}  // namespace moxel::analysis
