/*
 * Drives the photo analysis: a loop runs passes, and a pass not held up by a pause, a scan or a
 * full disk gathers the models and runs one batch. Items flow from the readers through a bounded
 * channel to the workers, then through an unbounded one to the pipeline thread, which stores the
 * results. The end travels the same way: readers sign off, then workers, then storing finishes,
 * the watchdog is told to stop and the threads are joined. What one pass learns about idleness
 * reaches the next in PassMemory.
 */
#include "analysis/pipeline/worker_loop.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

#include "analysis/library_adapters.hpp"
#include "analysis/pipeline/batch.hpp"
#include "analysis/pipeline/item_analysis.hpp"
#include "analysis/pipeline/result_storing.hpp"
#include "analysis/tags_pass.hpp"
#include "core/held_mutex.hpp"
#include "core/cloud_refs.hpp"
#include "core/disk_full.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"

namespace moxel::analysis {

namespace {

using namespace std::chrono_literals;

constexpr auto kReaderWait = 50ms;
constexpr auto kReaderFullWait = 50ms;
constexpr auto kGateLook = 200ms;
constexpr auto kStallWarning = 30s;
constexpr auto kIdleRelease = 30s;
constexpr auto kIdleWait = 5s;

// A channel with several senders; it closes for receivers when every sender is done and for
// senders when every receiver is done. A capacity of 0 means unbounded.
template <class T>
class Channel {
 public:
  // Full and Closed leave the value with the caller, so the same one can be offered again; only
  // Sent moves it out.
  enum class Offer { Sent, Full, Closed };

  // The counts are fixed here and only go down. Each counted sender and receiver must sign off
  // exactly once, even one whose thread never started, or the other side waits for an end that
  // does not come.
  Channel(std::size_t capacity, std::size_t senders, std::size_t receivers)
      : capacity_(capacity), senders_(senders), receivers_(receivers) {}

  Offer try_send(T& value) { return send_within(value, std::chrono::milliseconds(0)); }
  // Waits up to `patience` for room, woken as soon as a receiver takes an item or the last one goes.
  Offer send_within(T& value, std::chrono::milliseconds patience) {
    {
      core::MutexLock lock(channel_mutex_);
      const auto open_or_room = [this]() MOXEL_REQUIRES(channel_mutex_) {
        return receivers_ == 0 || capacity_ == 0 || items_.size() < capacity_;
      };
      if (patience.count() > 0) room_.wait_for(lock, patience, open_or_room);
      if (receivers_ == 0) return Offer::Closed;
      if (!open_or_room()) return Offer::Full;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return Offer::Sent;
  }
  std::optional<T> receive() {
    core::MutexLock lock(channel_mutex_);
    ready_.wait(lock, [this]() MOXEL_REQUIRES(channel_mutex_) { return !items_.empty() || senders_ == 0; });
    // Waking with nothing queued means the last sender has gone. Items still queued at that moment
    // come out first, so closing loses none of them.
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    room_.notify_one();
    return value;
  }
  void sender_done() {
    {
      core::MutexLock lock(channel_mutex_);
      --senders_;
    }
    ready_.notify_all();
  }
  void receiver_done() {
    {
      core::MutexLock lock(channel_mutex_);
      --receivers_;
    }
    room_.notify_all();
  }

 private:
  core::HeldMutex channel_mutex_;
  std::condition_variable_any ready_;
  std::condition_variable_any room_;
  std::deque<T> items_ MOXEL_GUARDED_BY(channel_mutex_);
  std::size_t capacity_ MOXEL_GUARDED_BY(channel_mutex_);
  std::size_t senders_ MOXEL_GUARDED_BY(channel_mutex_);
  std::size_t receivers_ MOXEL_GUARDED_BY(channel_mutex_);
};

struct ReadPacket {
  WorkItem item;
  std::optional<core::Result<ItemBytes>> bytes;
};

struct ResultPacket {
  WorkItem item;
  std::int64_t photo_id = 0;
  ItemOutcome outcome;
};

// What the watchdog looks at: the last file a reader and a worker started, and since when.
class WatchRecord {
 public:
  explicit WatchRecord(std::chrono::steady_clock::time_point start) : since_(start) {}
  void started_reading(const std::string& path, std::chrono::steady_clock::time_point now) {
    core::MutexLock lock(watch_mutex_);
    last_reading_ = path;
    since_ = now;
  }
  void started_analysing(const std::string& path, std::chrono::steady_clock::time_point now) {
    core::MutexLock lock(watch_mutex_);
    last_analysing_ = path;
    since_ = now;
  }
  void moved_on(std::chrono::steady_clock::time_point now) {
    core::MutexLock lock(watch_mutex_);
    since_ = now;
  }
  // The stall warning, at most once every 30 s.
  std::optional<std::string> stall_warning(std::chrono::steady_clock::time_point now) {
    core::MutexLock lock(watch_mutex_);
    if (now - since_ < kStallWarning) return std::nullopt;
    // This second limit spaces the repeats: with the last progress at 0 s, warnings come at about
    // 30 s and 60 s, although the watchdog asks every second.
    if (warned_at_ && now - *warned_at_ < kStallWarning) return std::nullopt;
    warned_at_ = now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since_).count();
    auto or_none = [](const std::string& text) { return text.empty() ? std::string("none") : text; };
    return "[analysis] no file has started or finished for " + std::to_string(seconds) +
           " s. Last started reading: " + or_none(last_reading_) +
           ". Last started analysing: " + or_none(last_analysing_) + ".";
  }

 private:
  core::HeldMutex watch_mutex_;
  std::string last_reading_ MOXEL_GUARDED_BY(watch_mutex_);
  std::string last_analysing_ MOXEL_GUARDED_BY(watch_mutex_);
  // Shared by readers and workers: progress on either side restarts the clock, so one stuck file
  // is not reported while others still move.
  std::chrono::steady_clock::time_point since_ MOXEL_GUARDED_BY(watch_mutex_);
  std::optional<std::chrono::steady_clock::time_point> warned_at_ MOXEL_GUARDED_BY(watch_mutex_);
};

// Lets at most the preset's number of workers analyse at once.
class WorkerGate {
 public:
  // Blocks while the limit is reached, but lets the worker through once the batch is to end.
  // Either way the worker is counted, so each enter needs one leave. The wait is timed because a
  // changed limit or an ending batch does not signal the gate; both are read anew on each look.
  void enter(const BatchContext& batch) {
    const auto started = std::chrono::steady_clock::now();
    core::MutexLock lock(gate_mutex_);
    while (active_ >= batch.worker_limit() && batch.may_go_on()) opened_.wait_for(lock, kGateLook);
    ++active_;
    lock.unlock();
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited);
    // Whole seconds and the rest go separately: with nanosecond ticks, a wait of 2.5 s is recorded
    // as 2 and 500000000.
    core::record_stage_time(core::PerfStageKind::Wait, static_cast<std::uint64_t>(seconds.count()),
                            static_cast<std::uint32_t>((waited - seconds).count()));
  }
  void leave() {
    {
      core::MutexLock lock(gate_mutex_);
      --active_;
    }
    opened_.notify_one();
  }

 private:
  core::HeldMutex gate_mutex_;
  std::condition_variable_any opened_;
  std::size_t active_ MOXEL_GUARDED_BY(gate_mutex_) = 0;
};

// What the threads of one batch share besides the BatchContext. They hold references to it, so
// they must be joined before it goes.
struct BatchThreads {
  Channel<ReadPacket> work;
  Channel<ResultPacket> results;
  WatchRecord watch;
  WorkerGate gate;
  core::HeldMutex done_mutex;
  std::condition_variable_any done_signal;
  bool done MOXEL_GUARDED_BY(done_mutex) = false;

  // With 4 workers the work channel holds at most 8 packets, which bounds the memory that waiting
  // file bytes take. Results have no bound, so a worker never waits for the storing stage, their
  // single receiver.
  BatchThreads(unsigned workers, std::chrono::steady_clock::time_point start)
      : work(2 * std::size_t{workers}, kReaderThreads, workers), results(0, workers, 1), watch(start) {}
};

void run_reader(BatchContext& batch, BatchThreads& threads) {
  AnalysisPipeline& pipeline = *batch.pipeline;
  const bool use_preset = pipeline.config().use_preset;
  while (batch.may_go_on()) {
    TakeAnswer answer = batch.take_next_item();
    if (std::holds_alternative<TakeWait>(answer)) {
      std::this_thread::sleep_for(kReaderWait);
      continue;
    }
    if (std::holds_alternative<TakeNoMore>(answer)) break;
    if (auto* error = std::get_if<TakeError>(&answer)) {
      core::log_line("[analysis] cannot list photos: " + error->text);
      batch.stop_batch.store(true);
      break;
    }
    ReadPacket packet{std::get<WorkItem>(std::move(answer)), std::nullopt};
    const bool video = packet.item.meta.is_video;
    // Videos and items that ask for nothing are not read here; they still go to a worker, with no
    // bytes.
    const bool reads = !video && packet.item.asks_anything();
    // Checked before the read, so a thread that cannot take the preset's priority ends without
    // reading a file at the wrong one.
    if (use_preset && !pipeline.take_preset_priority()) {
      batch.restart_threads.store(true);
      break;
    }
    if (reads) threads.watch.started_reading(packet.item.path, pipeline.now());
    core::mark_video_thread(video);
    if (reads) {
      const core::StageTimer timer = core::start_stage_timer(core::PerfStageKind::Read);
      // The content hash of the duplicate keys is made here, as the bytes come in.
      packet.bytes =
          read_item_bytes(packet.item.path, packet.item.dup_key_asked && !core::is_cloud_ref(packet.item.path),
                          folder_file_opener(pipeline.library(), packet.item.folder_id));
      core::finish_stage_timer(timer);
    }
    // A full channel is waited on, not polled: eight readers waking every few milliseconds to look
    // cost the workers the processor time they are waiting for.
    for (;;) {
      const auto offered = threads.work.send_within(packet, kReaderFullWait);
      if (offered == Channel<ReadPacket>::Offer::Sent) break;
      // Closed means that no worker is left. After Full the packet is still whole and is offered
      // again, unless the batch is to end.
      if (offered == Channel<ReadPacket>::Offer::Closed || !batch.may_go_on()) return;
    }
  }
}

// Turns packets into results until the readers have signed off and the channel is empty, or the
// batch is to end. Every break leads to the two sign-offs at the bottom: without them the readers
// could wait for room, and the storing stage for results, with no end.
void run_worker(BatchContext& batch, BatchThreads& threads) {
  AnalysisPipeline& pipeline = *batch.pipeline;
  const bool use_preset = pipeline.config().use_preset;
  while (auto packet = threads.work.receive()) {
    if (!batch.may_go_on()) break;
    WorkItem& item = packet->item;
    core::mark_video_thread(item.meta.is_video);
    ItemModels models;
    // The failing flags are read for each item, so a model marked as failing during the batch is
    // left out from then on.
    if (item.faces_asked && !batch.faces_failing.load()) models.face_models = batch.face_models.get();
    if (item.embed_asked && !batch.embedder_failing.load()) models.search_model = batch.search_model.get();
    if (batch.art_vectors && batch.search_model && (item.art_asked || item.faces_asked || item.meta_asked)) {
      models.art_model = batch.search_model.get();
      models.art_vectors = batch.art_vectors.get();
    }
    if (use_preset && !pipeline.take_preset_priority()) {
      // The item stays in flight and is put back with the batch's other unfinished work.
      batch.restart_threads.store(true);
      break;
    }
    if (use_preset) {
      threads.gate.enter(batch);
      const std::size_t allowed = batch.worker_limit();
      if (models.search_model) models.search_model->add_worker_sessions(allowed);
      if (models.face_models) models.face_models->add_worker_sessions(allowed);
    }
    threads.watch.started_analysing(item.path, pipeline.now());
    ResultPacket result;
    {
      const core::StageTimer timer = core::start_stage_timer(core::PerfStageKind::Photo);
      try {
        auto [id, outcome] = analyse_item(pipeline, item, std::move(packet->bytes), models);
        result.photo_id = id;
        result.outcome = std::move(outcome);
      } catch (...) {
        // The item's own failures are caught inside; this keeps the worker alive whatever escapes.
        core::log_caught_exception("[analysis] analysing " + item.path);
        // A skipped result is still sent, so the storing stage hears of an item whose analysis
        // threw.
        result.photo_id = item.id;
        result.outcome.kind = OutcomeKind::Skipped;
      }
      core::finish_stage_timer(timer);
    }
    core::note_photo_done();
    threads.watch.moved_on(pipeline.now());
    result.item = std::move(item);
    // The results channel is unbounded, so Full cannot come back and Closed is the only failure to
    // handle. The gate is left before that break, or the worker's place would stay taken.
    const auto sent = threads.results.try_send(result);
    if (use_preset) threads.gate.leave();
    if (sent == Channel<ResultPacket>::Offer::Closed) break;
  }
  threads.work.receiver_done();
  threads.results.sender_done();
}

void run_watchdog(AnalysisPipeline& pipeline, BatchThreads& threads) {
  core::MutexLock lock(threads.done_mutex);
  while (!threads.done) {
    // The wait is timed because a stall signals nothing. The flag is read again afterwards, so the
    // end of the batch does not bring a late warning.
    threads.done_signal.wait_for(lock, 1s);
    if (threads.done) break;
    if (auto warning = threads.watch.stall_warning(pipeline.now())) core::log_line(*warning);
  }
}

// Starts a thread for `body`; a thread that cannot start ends the batch instead.
template <class Body>
bool spawn(std::vector<std::thread>& threads, BatchContext& batch, Body body) {
  try {
    threads.push_back(batch.pipeline->thread_spawner().spawn(std::move(body)));
    return true;
  } catch (const std::system_error&) {
    core::log_caught_exception("[analysis] starting a batch thread");
    batch.stop_batch.store(true);
    // Nothing runs for the body now, so the caller has to close the channel ends that the thread
    // would have closed.
    return false;
  }
}

// Runs the storing stage on the calling thread while the started threads read and analyse. The
// receive loop ends once every worker has signed off and the last queued result is stored.
void run_batch(BatchContext& batch) {
  AnalysisPipeline& pipeline = *batch.pipeline;
  const unsigned workers = pipeline.workers();
  BatchThreads threads(workers, pipeline.now());
  std::vector<std::thread> started;
  spawn(started, batch, [&] { run_watchdog(pipeline, threads); });
  // The ends of threads that could not start are closed here, so that the channels still close.
  for (unsigned i = 0; i < kReaderThreads; ++i)
    if (!spawn(started, batch, [&] {
          run_reader(batch, threads);
          threads.work.sender_done();
        }))
      threads.work.sender_done();
  for (unsigned i = 0; i < workers; ++i)
    if (!spawn(started, batch, [&] { run_worker(batch, threads); })) {
      threads.work.receiver_done();
      threads.results.sender_done();
    }

  ResultStore store(pipeline, batch);
  while (auto result = threads.results.receive())
    store.store(result->item, result->photo_id, std::move(result->outcome));
  threads.results.receiver_done();
  {
    // The watchdog runs until this flag is set, so joining the threads before it would never
    // return.
    core::MutexLock lock(threads.done_mutex);
    threads.done = true;
  }
  threads.done_signal.notify_all();
  for (auto& thread : started) thread.join();
}

// Fetches what goes with the search model, the tag prompts and the artwork vectors, from the
// pipeline's cache, or makes and caches them. A failure is logged and caches nothing: this batch
// runs without that part, and a later pass tries again.
void prepare_search_extras(AnalysisPipeline& pipeline, BatchContext& batch) {
  SearchModel& model = *batch.search_model;
  batch.tag_prompts = pipeline.cached_tag_prompts();
  if (!batch.tag_prompts) {
    std::vector<std::string> extras;
    for (auto label : background_labels()) extras.emplace_back(label);
    auto prompts = prepare_tag_prompts(model, pipeline.config().tag_labels, extras);
    if (prompts.ok()) {
      batch.tag_prompts = std::make_shared<const TagPrompts>(std::move(prompts).value());
      pipeline.cache_tag_prompts(batch.tag_prompts);
    } else {
      core::log_failure("[analysis] preparing the automatic tags", prompts.error());
    }
  }
  if (batch.tag_prompts) {
    LibraryTags tags(pipeline.config().library);
    run_tags_pass(tags, model.version(), *batch.tag_prompts, pipeline.stopping_flag());
  }
  batch.art_vectors = pipeline.cached_art_vectors();
  if (!batch.art_vectors) {
    auto vectors = prepare_art_vectors(model);
    if (vectors.ok()) {
      batch.art_vectors = std::make_shared<const ArtVectors>(std::move(vectors).value());
      pipeline.cache_art_vectors(batch.art_vectors);
    } else {
      core::log_failure("[analysis] preparing the artwork check", vectors.error());
    }
  }
}

void look_for_live_photos(AnalysisPipeline& pipeline) {
  const auto& pair = pipeline.config().links.pair_live_photos;
  if (!pair || !pipeline.take_live_pairing_turn()) return;
  auto paired = pair();
  core::log_if_failed(paired, "[live] looking for clips of Live Photos");
  if (paired.ok() && *paired > 0) core::log_line("[live] " + std::to_string(*paired) + " clips of Live Photos hidden");
}

PassResult yield_pass(AnalysisPipeline& pipeline) {
  // The exchange tells the first yield from the ones after it, so progress is published once and
  // not at each look. A pass that gets beyond the waiting checks clears the flag again.
  if (!pipeline.idle_published().exchange(true)) pipeline.publish_progress();
  return {PassKind::Yielded, pipeline.config().progress_interval, 0};
}

}  // namespace

PassResult run_pipeline_pass(AnalysisPipeline& pipeline, PassMemory& memory) {
  if (pipeline.stopping()) return {PassKind::Stopped, 0ms, 0};
  if (pipeline.paused()) return yield_pass(pipeline);
  // A running scan holds the pass up only while the queue is empty: one queued job is enough to go
  // on.
  if (pipeline.scan_running() && pipeline.queue_length() == 0) return yield_pass(pipeline);
  // While the data folder's disk is full nothing the pass makes could be kept: it waits out the
  // pause instead of taking the same items again and again.
  core::DiskFullPause& disk = core::data_folder_disk();
  if (const auto left = disk.time_left(); left > 0ms) return {PassKind::Yielded, left, 0};
  // Read before the pass does its work, so that comparing it after the batch shows whether a full
  // disk was met meanwhile.
  const std::uint64_t disk_failures_before = disk.failures_noted();
  pipeline.idle_published().store(false);
  pipeline.requeue_due_retries();
  look_for_live_photos(pipeline);

  BatchContext batch;
  batch.pipeline = &pipeline;
  batch.generation = pipeline.model_generation();
  batch.disk_failures_at_start = disk_failures_before;
  batch.search_model = pipeline.search_model();
  // Faces are only looked for where the people store can keep them.
  if (pipeline.config().links.people.replace_faces) batch.face_models = pipeline.face_models();
  if (batch.search_model) prepare_search_extras(pipeline, batch);
  if (batch.search_model) batch.search_version = std::string(batch.search_model->version());
  if (batch.face_models) batch.face_version = std::string(batch.face_models->version());
  // Noted before the batch takes from the queue. It decides whether unfinished jobs go back, and
  // whether the pass counts as work even with no item taken.
  batch.from_queue = pipeline.queue_length() > 0;
  if (pipeline.config().use_preset) core::apply_preset_thread_priority();
  run_batch(batch);

  if (batch.from_queue) pipeline.put_back_jobs(batch.buffer.unfinished_jobs());
  pipeline.announce_held_latest();
  const std::uint64_t taken = batch.buffer.taken();
  // A pass that stored its work without meeting a full disk shows there is room again.
  if (taken > 0 && disk.failures_noted() == disk_failures_before) disk.note_success();
  if (taken > 0 || batch.from_queue) {
    // While work goes on, regrouping waits for 300 changed faces: 299 are left for a later pass,
    // or for the idle branch below, which takes any number above 0.
    if (pipeline.face_changes().load() >= kRegroupAfterFaceChanges) regroup_faces(pipeline);
    pipeline.publish_progress();
    memory = PassMemory{};
    if (batch.restart_threads.load())
      core::log_line("[analysis] restarting the workers at the priority of the " +
                     std::string(core::perf_preset_name(core::current_perf_preset())) + " preset");
    // After stop_batch was set, as by a failed listing or thread start, the loop holds off for ten
    // progress intervals, 5 s for an interval of 500 ms. Otherwise the next pass follows at once.
    const auto wait = batch.stop_batch.load() ? 10 * pipeline.config().progress_interval : 0ms;
    return {PassKind::Worked, wait, taken};
  }
  if (pipeline.paused() || pipeline.scan_running()) return {PassKind::Yielded, pipeline.config().progress_interval, 0};
  if (pipeline.face_changes().load() > 0) regroup_faces(pipeline);
  pipeline.publish_progress();
  const auto now = pipeline.now();
  if (!memory.idle_since) memory.idle_since = now;
  // Idle passes come up to 5 s apart, so with undisturbed waits the sessions go on about the
  // seventh one, at 30 s. The flag keeps later idle passes from releasing them again.
  if (!memory.sessions_released && now - *memory.idle_since >= kIdleRelease) {
    if (batch.search_model) batch.search_model->shrink_pool();
    if (batch.face_models) batch.face_models->shrink_pools();
    memory.sessions_released = true;
  }
  pipeline.count_idle_pass();
  return {PassKind::Idle, kIdleWait, 0};
}

void run_pipeline_loop(AnalysisPipeline& pipeline) {
  PassMemory memory;
  while (!pipeline.stopping()) {
    PassResult pass;
    try {
      pass = run_pipeline_pass(pipeline, memory);
    } catch (...) {
      core::log_caught_exception("[analysis] a pass of the pipeline");
      // Waiting as after an idle pass keeps an error that returns each time from spinning the
      // loop.
      pass = {PassKind::Idle, kIdleWait, 0};
    }
    if (pass.kind == PassKind::Stopped) break;
    if (pass.wait > 0ms) pipeline.wait_for_work(pass.wait);
  }
}

}  // namespace moxel::analysis
