/*
 * Brings the files of one import source into the catalogue. The folder walk yields the jobs;
 * reader threads claim them through a shared counter and pass each file's facts through a channel
 * to the calling thread, which stores the rows and reports progress. Only a run that was neither
 * stopped nor failed goes on to mark missing files. A stop is looked for between files, so a file
 * being read is finished first.
 */
#include "index/imports/source_scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/date_rules.hpp"
#include "core/log.hpp"
#include "core/test_points.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::index {
namespace {

// The walk's own reports ("scan-progress" for a library folder) become the source's
// "import-scan" with nothing stored yet.
class WalkProgress final : public ScanEvents {
 public:
  WalkProgress(std::int64_t source, const SourceScanSink& sink) : source_(source), sink_(sink) {}
  void scan_progress(const ScanProgress& progress) override {
    if (sink_) sink_({source_, progress.seen, 0, 0});
  }
  void scan_error(const ScanError&) override {}
  void scan_done(const ScanDone&) override {}

 private:
  std::int64_t source_;
  // Held by reference: the sink must outlive this object. It may be empty, so it is tested before
  // each call.
  const SourceScanSink& sink_;
};

// Readers finish in no fixed order, so the facts carry the index of their job.
struct ReadFacts {
  std::size_t index = 0;
  SourceFileFacts facts;
};

// Readers hand their facts to the scanning thread, which alone writes to the database.
class FactsChannel {
 public:
  // `readers` must equal the number of later `reader_done` calls, or `take` would wait forever or
  // end too soon.
  explicit FactsChannel(unsigned readers) : readers_left_(readers) {}
  // False once the collector has gone.
  bool send(ReadFacts facts) {
    core::MutexLock lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(facts));
    ready_.notify_one();
    return true;
  }
  void reader_done() {
    core::MutexLock lock(mutex_);
    --readers_left_;
    // The last reader may leave with the queue empty, so the collector has to be woken to see that
    // nothing more will come.
    ready_.notify_one();
  }
  std::optional<ReadFacts> take() {
    core::MutexLock lock(mutex_);
    ready_.wait(lock, [&]() MOXEL_REQUIRES(mutex_) { return !queue_.empty() || readers_left_ == 0; });
    // The queue is looked at before giving up, so facts sent before the last reader left are still
    // handed out.
    if (queue_.empty()) return std::nullopt;
    ReadFacts facts = std::move(queue_.front());
    queue_.pop_front();
    return facts;
  }
  // From here `send` refuses, which makes each reader end after the file it has in hand.
  void close() {
    core::MutexLock lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  core::HeldMutex mutex_;
  std::condition_variable_any ready_;
  std::deque<ReadFacts> queue_ MOXEL_GUARDED_BY(mutex_);
  unsigned readers_left_ MOXEL_GUARDED_BY(mutex_);
  bool closed_ MOXEL_GUARDED_BY(mutex_) = false;
};

core::Status import_scan_worker(const LibraryDb& db, std::int64_t source, const std::vector<AnalysisJob>& jobs,
                                std::uint64_t seen, const std::atomic<bool>& stop, const SourceFactsReader& reader,
                                const SourceScanSink& progress, const core::Clock& clock, ScanCounts& counts) {
  // No more readers than jobs: 3 jobs get 3 even where 16 are allowed. With no jobs one reader
  // still starts, finds nothing and signs off, which ends the collector's wait.
  const unsigned readers = std::min<unsigned>(std::max<std::size_t>(jobs.size(), 1), import_worker_count());
  std::atomic<std::size_t> next{0};
  FactsChannel channel(readers);
  auto read_jobs = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) break;
      SourceFileFacts facts;
      // An exception leaving a thread's function would end the program. The file is sent with
      // default facts instead, so it still gets a row.
      try {
        facts = reader(jobs[i].path, jobs[i].kind == core::MediaKind::Video);
      } catch (...) {
        core::log_line("[import] reading " + jobs[i].path + ": " + core::current_exception_text());
      }
      if (!channel.send({i, std::move(facts)})) break;
    }
    channel.reader_done();
  };
  // Declared after the counter, the channel and the lambda the threads refer to: a jthread joins
  // when destroyed, and these go first, so every return waits for the readers.
  std::vector<std::jthread> threads;
  for (unsigned r = 0; r < readers; ++r) {
    try {
      threads.emplace_back(read_jobs);
    } catch (const std::system_error&) {
      channel.reader_done();  // one reader fewer; the others, or this thread below, do its share
    }
  }
  const core::DateRules rules = load_date_rules(db);
  core::Status failure;
  std::uint64_t indexed = 0;
  std::optional<std::int64_t> last_report_ms;
  auto handle = [&](ReadFacts message) {
    const AnalysisJob& job = jobs[message.index];
    MediaFacts facts = std::move(message.facts.facts);
    if (!facts.width || !facts.height) ++counts.unreadable;
    facts.taken_at = core::choose_taken_at(rules, message.facts.camera_at, job.mtime / 1000);
    auto stored = upsert_photo(db, job.folder_id, job.path, static_cast<std::int64_t>(job.size), job.mtime, facts,
                               message.facts.camera_at);
    if (!stored.ok()) {
      failure = std::move(stored).error();
      // Moves the counter past the last job, so readers claim no further files once a row could
      // not be stored.
      next.store(jobs.size());
      return false;
    }
    (job.known ? counts.updated : counts.added) += 1;
    ++indexed;
    const std::int64_t now = clock.now_ms();
    // Reports go out with the first row, after 100 ms, and at every 50th row. The 50th-row report
    // alone does not restart the clock: after reports at 0 ms and, for row 50, at 40 ms, the next
    // timed one is due at 100 ms.
    if (!last_report_ms || now - *last_report_ms >= 100 || indexed % 50 == 0) {
      if (!last_report_ms || now - *last_report_ms >= 100) last_report_ms = now;
      if (progress) progress({source, seen, indexed, jobs.size()});
    }
    return true;
  };
  if (threads.empty()) {
    // No thread to be had at all: the jobs are read here, one after the other.
    for (std::size_t i = 0; i < jobs.size() && !stop.load(std::memory_order_relaxed); ++i)
      if (!handle({i, reader(jobs[i].path, jobs[i].kind == core::MediaKind::Video)})) break;
    return failure;
  }
  while (!stop.load(std::memory_order_relaxed)) {
    auto message = channel.take();
    if (!message) break;
    if (!handle(std::move(*message))) break;
  }
  // Needed after an early exit, by stop or failure: otherwise readers would go on through the
  // remaining jobs while the join waits for them.
  channel.close();
  return failure;
}

}  // namespace

unsigned import_worker_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) return 8;
  // One processor gives 4 readers, six give 12, and twenty-four are held to 32.
  return std::clamp(processors * 2, 4u, 32u);
}

core::Result<ScanCounts> scan_import_source(const LibraryDb& db, std::int64_t folder_id, const std::atomic<bool>& stop,
                                            const SourceFactsReader& reader, const SourceScanSink& progress,
                                            const core::Clock& clock) {
  {
    // The block gives the connection back before the walk and the storing begin.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto is_source,
        query_i64(guard.connection(), "SELECT EXISTS(SELECT 1 FROM folders WHERE id = ?1 AND kind = 'source')",
                  {folder_id}));
    if (!is_source) return core::CoreError::invalid("That folder is in your library, not a source.");
  }
  WalkProgress walk_progress(folder_id, progress);
  MOXEL_ASSIGN_OR_RETURN(auto scan, scan_folder_tree(db, folder_id, false, stop, &walk_progress, nullptr, clock));
  // A walk cut short has not seen the whole tree, so nothing is stored from it and no file is
  // taken for missing.
  if (scan.counts.stopped) return scan.counts;
  const std::uint64_t seen = scan.seen.size();
  if (progress) progress({folder_id, seen, 0, scan.jobs.size()});
  // Off unless a test asks: the walk has found the files and none is stored yet.
  core::hold_source_read("the read of source " + std::to_string(folder_id), stop);
  MOXEL_RETURN_IF_ERROR(import_scan_worker(db, folder_id, scan.jobs, seen, stop, reader, progress, clock, scan.counts));
  // A stop that arrives after the last row was stored also counts as stopped, and the missing
  // marks are left as they were.
  if (stop.load(std::memory_order_relaxed)) {
    scan.counts.stopped = true;
    return scan.counts;
  }
  MOXEL_RETURN_IF_ERROR(mark_missing_if_folder_present(db, scan));
  const std::uint64_t stored = scan.counts.added + scan.counts.updated;
  // The spacing of reports can leave out the last rows, so a closing one gives the final count.
  if (progress) progress({folder_id, seen, stored, scan.jobs.size()});
  return scan.counts;
}

}  // namespace moxel::index
