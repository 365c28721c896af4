/*
 * Feeds a batch with work items and tracks those being worked on. Queued jobs and rows of the
 * library's list both become a `WorkItem`; `take_next_item` moves one from the buffer to the
 * in-flight map, fetching more when nothing buffered may be taken, and `finish_item` removes it
 * from there. One mutex guards both containers and their counters, and is released during a fetch.
 * Slow items share a limited number of places, given back only by `finish_item`, so an item that
 * is taken and not finished keeps its place and holds `drained` at false.
 */
#include "analysis/pipeline/batch.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/cloud_refs.hpp"
#include "core/disk_full.hpp"
#include "core/perf_presets.hpp"
#include "index/analysis_results.hpp"

namespace moxel::analysis {

namespace {

// Shortest time between two readings of the library's list while items are in flight.
constexpr auto kListingRefillGap = std::chrono::milliseconds(200);

// The row is already in the library, so the item carries its id and `meta_asked` stays false.
WorkItem work_item_of_candidate(const index::AnalysisCandidate& candidate) {
  const index::PhotoRow& row = candidate.photo;
  WorkItem item;
  item.meta.taken_at = row.taken_at;
  item.meta.gps_lat = row.gps_lat;
  item.meta.gps_lon = row.gps_lon;
  item.meta.duration_ms = row.duration_ms;
  item.meta.camera = row.camera;
  item.meta.width = row.width;
  item.meta.height = row.height;
  item.meta.is_video = row.kind == core::MediaKind::Video;
  item.path = row.path;
  item.id = row.id;
  item.folder_id = row.folder_id;
  item.size = row.size;
  item.mtime = row.mtime;
  item.dup_key_asked = candidate.need_hash;
  item.embed_asked = candidate.need_embed;
  item.faces_asked = candidate.need_faces;
  item.art_asked = candidate.need_art;
  return item;
}

}  // namespace

// The id stays 0 until the row is stored. A `known` job asks for its details alone, and a new
// video asks for no duplicate key.
WorkItem work_item_of_job(const AnalysisJob& job, bool has_face_models, bool has_search_model, bool has_art_check) {
  WorkItem item;
  item.path = job.path;
  item.folder_id = job.folder_id;
  item.size = static_cast<std::int64_t>(job.size);
  item.mtime = job.mtime;
  item.meta.is_video = job.kind == core::MediaKind::Video;
  item.meta_asked = true;
  if (!job.known) {
    item.faces_asked = has_face_models;
    item.embed_asked = has_search_model;
    item.art_asked = has_art_check;
    item.dup_key_asked = !item.meta.is_video;
  }
  return item;
}

// The bound itself is not slow: 67,108,863 bytes is fast, one byte more is slow.
bool is_slow_read(const std::string& path, std::int64_t size) {
  // No file of this system is a cloud placeholder whose content must be fetched on access.
  return size > kSlowReadBytes || core::is_cloud_ref(path);
}

// One or two workers give 1, three to eight give 2, twelve give 4, and eighteen or more give 6.
std::size_t slow_read_limit(std::size_t workers) {
  if (workers < 3) return 1;
  return std::clamp<std::size_t>(workers / 3, 2, 6);
}

// A second call for the same path finds nothing and returns false, so a slow place is not given
// back twice.
bool BatchBuffer::finish_item(const std::string& path) {
  core::MutexLock lock(buffer_mutex_);
  auto found = in_flight_.find(path);
  if (found == in_flight_.end()) return false;
  if (found->second.slow && slow_in_flight_ > 0) --slow_in_flight_;
  in_flight_.erase(found);
  return true;
}

std::optional<AnalysisJob> BatchBuffer::origin_of(const std::string& path) {
  core::MutexLock lock(buffer_mutex_);
  auto found = in_flight_.find(path);
  if (found == in_flight_.end()) return std::nullopt;
  return found->second.origin;
}

bool BatchBuffer::drained() {
  core::MutexLock lock(buffer_mutex_);
  return entries_.empty() && in_flight_.empty();
}

std::uint64_t BatchBuffer::taken() {
  core::MutexLock lock(buffer_mutex_);
  return taken_;
}

// Returns copies and leaves the buffer as it was. Listed items have no job and are left out.
std::vector<AnalysisJob> BatchBuffer::unfinished_jobs() {
  core::MutexLock lock(buffer_mutex_);
  std::vector<const InFlight*> flying;
  for (const auto& [path, entry] : in_flight_)
    if (entry.origin) flying.push_back(&entry);
  // The map runs in path order, so the order of taking has to be restored from the sequence
  // numbers.
  std::stable_sort(flying.begin(), flying.end(),
                   [](const InFlight* a, const InFlight* b) { return a->sequence < b->sequence; });
  std::vector<AnalysisJob> jobs;
  jobs.reserve(flying.size() + entries_.size());
  for (const auto* entry : flying) jobs.push_back(*entry->origin);
  for (const auto& entry : entries_)
    if (entry.origin) jobs.push_back(*entry.origin);
  return jobs;
}

// Worked out anew at each call; a preset can lower the pipeline's own worker count but not raise
// it.
std::size_t BatchContext::worker_limit() const {
  const std::size_t workers = pipeline->workers();
  if (!pipeline->config().use_preset) return workers;
  return std::max<std::size_t>(1, std::min(core::workers_for_preset(), workers));
}

bool BatchContext::may_go_on() const {
  if (pipeline->stopping() || stop_batch.load() || restart_threads.load() || pipeline->model_generation() != generation)
    return false;
  if (pipeline->paused()) return false;
  // A full data-folder disk keeps whatever the batch would make from being stored: the batch ends
  // at the first failure it meets, however short the pause that failure started, and the pass
  // waits out the pause before the items put back are taken again.
  const core::DiskFullPause& disk = core::data_folder_disk();
  if (disk.failures_noted() != disk_failures_at_start || disk.time_left() > std::chrono::milliseconds(0)) return false;
  // A batch fed from the library's list gives way to a running scan; one fed from the queue goes
  // on.
  return from_queue || !pipeline->scan_running();
}

std::vector<BatchBuffer::Entry> BatchContext::fetch(const std::vector<std::string>& busy_paths, std::size_t held,
                                                    std::optional<std::string>& error) {
  std::vector<BatchBuffer::Entry> fetched;
  if (from_queue) {
    const bool art = art_vectors != nullptr;
    for (auto& job : pipeline->take_front_jobs(kRefillJobs)) {
      WorkItem item = work_item_of_job(job, face_models != nullptr, search_model != nullptr, art);
      // Decided before the item is moved into the entry, while its path is still there to look at.
      const bool slow = is_slow_read(item.path, item.size);
      fetched.push_back({std::move(item), std::move(job), slow});
    }
    return fetched;
  }
  std::unordered_set<std::string> skipped(busy_paths.begin(), busy_paths.end());
  skipped.merge(pipeline->paths_waiting_for_retry());
  // Held items may still be listed as needing analysis, so the row limit grows with them: with 30
  // held, 94 rows are asked for, which leaves room for 64 others.
  auto rows = index::photos_needing_analysis(pipeline->library(), search_version, face_version, art_vectors != nullptr,
                                             static_cast<std::int64_t>(held + kRefillJobs),
                                             static_cast<bool>(pipeline->config().links.duplicate_keys.set_photo_keys),
                                             static_cast<std::int64_t>(skipped.size()));
  if (!rows.ok()) {
    error = core::error_display(rows.error());
    return fetched;
  }
  for (const auto& row : *rows) {
    if (skipped.contains(row.photo.path)) continue;
    WorkItem item = work_item_of_candidate(row);
    const bool slow = is_slow_read(item.path, item.size);
    fetched.push_back({std::move(item), std::nullopt, slow});
  }
  return fetched;
}

TakeAnswer BatchContext::take_next_item() {
  BatchBuffer& b = buffer;
  core::MutexLock lock(b.buffer_mutex_);
  const std::size_t limit = slow_read_limit(worker_limit());
  auto eligible = [&](const BatchBuffer::Entry& entry)
                      MOXEL_REQUIRES(b.buffer_mutex_) { return !entry.slow || b.slow_in_flight_ < limit; };

  const bool any_eligible = std::any_of(b.entries_.begin(), b.entries_.end(), eligible);
  // Also refills when only slow entries are left and their places are full, so that fast ones can
  // be found. The size is checked before the fetch, which may carry the buffer past the limit.
  if (!any_eligible && b.entries_.size() < kBufferLimit && !b.refilling_) {
    const auto now = pipeline->now();
    // With nothing in flight the gap does not apply; otherwise an empty buffer would be answered
    // with `TakeNoMore` without looking at the list.
    const bool too_soon =
        !from_queue && !b.in_flight_.empty() && b.last_refill_ && now - *b.last_refill_ < kListingRefillGap;
    if (!too_soon) {
      // Set before the lock is released, so one thread fetches at a time and the others get
      // `TakeWait` instead of `TakeNoMore`.
      b.refilling_ = true;
      b.last_refill_ = now;
      std::vector<std::string> busy;
      for (const auto& entry : b.entries_) busy.push_back(entry.item.path);
      for (const auto& [path, entry] : b.in_flight_) busy.push_back(path);
      const std::size_t held = b.entries_.size() + b.in_flight_.size();
      lock.unlock();
      std::optional<std::string> error;
      auto fetched = fetch(busy, held, error);
      lock.lock();
      // Cleared before the error is returned, or no later call could refill.
      b.refilling_ = false;
      if (error) return TakeError{*error};
      for (auto& entry : fetched) b.entries_.push_back(std::move(entry));
    }
  }

  if (b.entries_.empty()) {
    if (!b.in_flight_.empty() || b.refilling_) return TakeWait{};
    return TakeNoMore{};
  }
  auto chosen = b.entries_.begin();
  // Checked again because other threads may have taken slow items during the fetch. A fast entry
  // may then overtake slow ones, which keep their order.
  if (b.slow_in_flight_ >= limit) {
    chosen = std::find_if(b.entries_.begin(), b.entries_.end(), [](const auto& entry) { return !entry.slow; });
    if (chosen == b.entries_.end()) return TakeWait{};
  }
  BatchBuffer::Entry entry = std::move(*chosen);
  b.entries_.erase(chosen);
  ++b.taken_;
  if (entry.slow) ++b.slow_in_flight_;
  // The path is copied as the key before the item is moved out below; the raised count serves as
  // its sequence number, starting at 1.
  b.in_flight_[entry.item.path] = BatchBuffer::InFlight{std::move(entry.origin), b.taken_, entry.slow};
  return std::move(entry.item);
}

}  // namespace moxel::analysis
