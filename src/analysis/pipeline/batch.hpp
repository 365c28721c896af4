// One batch of the pipeline: what its threads share (the models taken for it, its stop and
// failing flags) and its buffer of work items, which readers take from and the storing stage
// finishes. A batch is fed either from the job queue or from the library's list of photos that
// still need analysis.
#pragma once

#include "core/held_mutex.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/pipeline/pipeline_state.hpp"
#include "image/media_meta.hpp"

namespace moxel::analysis {

inline constexpr std::int64_t kSlowReadBytes = 67'108'863;
inline constexpr std::size_t kRefillJobs = 64;
inline constexpr std::size_t kBufferLimit = 1024;

// One item as a batch handles it.
struct WorkItem {
  image::MediaMeta meta;
  std::string path;
  std::int64_t id = 0;  // 0 until its row is stored
  std::int64_t folder_id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool meta_asked = false;
  bool dup_key_asked = false;
  bool embed_asked = false;
  bool faces_asked = false;
  bool art_asked = false;

  bool asks_anything() const { return meta_asked || dup_key_asked || embed_asked || faces_asked || art_asked; }
};

// A queued job as a work item: read, row stored and, for a new file, every analysis the batch can do.
WorkItem work_item_of_job(const AnalysisJob& job, bool has_face_models, bool has_search_model, bool has_art_check);
// Large files and cloud items are slow to read.
bool is_slow_read(const std::string& path, std::int64_t size);
// How many slow items may be in flight with `workers` workers.
std::size_t slow_read_limit(std::size_t workers);

class BatchBuffer {
 public:
  struct Entry {
    WorkItem item;
    std::optional<AnalysisJob> origin;
    bool slow = false;
  };
  struct InFlight {
    std::optional<AnalysisJob> origin;
    std::uint64_t sequence = 0;
    bool slow = false;
  };

  // True when the path was in flight.
  bool finish_item(const std::string& path);
  // The job an in-flight item was made from; none for a listed item.
  std::optional<AnalysisJob> origin_of(const std::string& path);
  bool drained();
  // The jobs to put back: in-flight ones by the order they were taken, then those still buffered.
  std::vector<AnalysisJob> unfinished_jobs();
  std::uint64_t taken();

 private:
  friend struct BatchContext;
  core::HeldMutex buffer_mutex_;
  std::deque<Entry> entries_ MOXEL_GUARDED_BY(buffer_mutex_);
  std::map<std::string, InFlight> in_flight_ MOXEL_GUARDED_BY(buffer_mutex_);
  std::size_t slow_in_flight_ MOXEL_GUARDED_BY(buffer_mutex_) = 0;
  std::uint64_t taken_ MOXEL_GUARDED_BY(buffer_mutex_) = 0;
  std::optional<std::chrono::steady_clock::time_point> last_refill_ MOXEL_GUARDED_BY(buffer_mutex_);
  bool refilling_ MOXEL_GUARDED_BY(buffer_mutex_) = false;
};

struct TakeWait {};
struct TakeNoMore {};
struct TakeError {
  std::string text;
};
using TakeAnswer = std::variant<WorkItem, TakeWait, TakeNoMore, TakeError>;

struct BatchContext {
  AnalysisPipeline* pipeline = nullptr;
  bool from_queue = false;
  std::uint64_t generation = 0;
  // The full-disk failures noted before the batch began: one more ends the batch.
  std::uint64_t disk_failures_at_start = 0;
  std::shared_ptr<SearchModel> search_model;
  std::shared_ptr<FaceAnalyzer> face_models;
  std::optional<std::string> search_version;
  std::optional<std::string> face_version;
  std::shared_ptr<const TagPrompts> tag_prompts;
  std::shared_ptr<const ArtVectors> art_vectors;
  std::atomic<bool> stop_batch{false};
  // A batch thread runs below the preset's priority and cannot be raised: the batch ends, its
  // work is put back as for a pause, and the next batch starts its threads afresh.
  std::atomic<bool> restart_threads{false};
  std::atomic<bool> embedder_failing{false};
  std::atomic<bool> faces_failing{false};
  BatchBuffer buffer;

  // The workers allowed to analyse at once.
  std::size_t worker_limit() const;
  // Readers and workers go on only while this holds.
  bool may_go_on() const;
  TakeAnswer take_next_item();

 private:
  std::vector<BatchBuffer::Entry> fetch(const std::vector<std::string>& busy_paths, std::size_t held,
                                        std::optional<std::string>& error);
};

}  // namespace moxel::analysis
