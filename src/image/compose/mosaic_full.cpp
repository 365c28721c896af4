/*
 * Renders a mosaic page at full size, along with a small preview. Cells are grouped by photo, so
 * one decode serves the cells of a job. Worker threads take jobs from one queue and send finished
 * tiles through a second, bounded one; the calling thread alone pastes them and runs the preview,
 * progress and substitute callbacks. A photo that fails comes back with its cells, which can go to
 * a replacement as a new job. At the end both queues are shut before the workers are joined, or
 * blocked workers would never return.
 */
#include "image/compose/mosaic_full.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/held_mutex.hpp"
#include "core/log.hpp"
#include "core/read_failures.hpp"
#include "image/compose/mosaic_render.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/resample.hpp"

namespace moxel::image {

namespace {

constexpr std::chrono::milliseconds kPreviewEvery{300};
constexpr Rgb kPreviewBlank{222, 222, 226};

struct PhotoJob {
  std::uint32_t tile = 0;
  std::vector<std::size_t> cells;  // ascending
};

struct Placement {
  std::uint32_t x = 0, y = 0;
  DecodedPicture picture;
};

// Carries either the finished tiles or, on failure, the cells still to fill, so that they can be
// handed to another photo.
struct JobResult {
  bool ok = false;
  std::vector<Placement> full;
  std::vector<Placement> preview;
  // On failure:
  std::uint32_t tile = 0;
  std::vector<std::size_t> cells;
  std::string name;
  std::string error;  // the sentence the user reads
};

// The jobs still to render; the sending end stays with the collecting thread so replacements can
// join the end.
class JobQueue {
 public:
  void push(PhotoJob job) {
    {
      core::MutexLock lock(jobs_mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
  }
  void close() {
    {
      core::MutexLock lock(jobs_mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  std::optional<PhotoJob> take() {
    core::MutexLock lock(jobs_mutex_);
    changed_.wait(lock, [&]() MOXEL_REQUIRES(jobs_mutex_) { return closed_ || !jobs_.empty(); });
    // Checked before the list, so closing drops the jobs still waiting.
    if (closed_) return std::nullopt;
    PhotoJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

 private:
  core::HeldMutex jobs_mutex_;
  std::condition_variable_any changed_;
  std::deque<PhotoJob> jobs_ MOXEL_GUARDED_BY(jobs_mutex_);
  bool closed_ MOXEL_GUARDED_BY(jobs_mutex_) = false;
};

// Finished jobs waiting to be pasted; bounded so unpasted tiles cannot pile up.
class ResultQueue {
 public:
  ResultQueue(std::size_t capacity, unsigned workers) : capacity_(capacity), workers_alive_(workers) {}

  // False when the collecting thread has gone.
  bool send(JobResult result) {
    core::MutexLock lock(results_mutex_);
    room_.wait(lock, [&]() MOXEL_REQUIRES(results_mutex_) { return receiver_gone_ || results_.size() < capacity_; });
    if (receiver_gone_) return false;
    results_.push_back(std::move(result));
    arrived_.notify_one();
    return true;
  }
  // None when no result can come any more: every worker has ended, or one ended holding a job.
  std::optional<JobResult> receive() {
    core::MutexLock lock(results_mutex_);
    arrived_.wait(
        lock, [&]() MOXEL_REQUIRES(results_mutex_) { return !results_.empty() || workers_alive_ == 0 || job_lost_; });
    // A lost job ends the build even when other results wait, as its cells would never arrive.
    if (job_lost_ || results_.empty()) return std::nullopt;
    JobResult result = std::move(results_.front());
    results_.pop_front();
    room_.notify_one();
    return result;
  }
  // Must be called once for each worker counted in the constructor, started or not; otherwise
  // receive could wait for a worker that is not there.
  void worker_ended(bool holding_job) {
    core::MutexLock lock(results_mutex_);
    --workers_alive_;
    job_lost_ = job_lost_ || holding_job;
    arrived_.notify_all();
  }
  // Wakes senders blocked on a full list, so their threads can end and be joined.
  void receiver_leaves() {
    core::MutexLock lock(results_mutex_);
    receiver_gone_ = true;
    results_.clear();
    room_.notify_all();
  }

 private:
  core::HeldMutex results_mutex_;
  std::condition_variable_any arrived_, room_;
  std::deque<JobResult> results_ MOXEL_GUARDED_BY(results_mutex_);
  std::size_t capacity_ MOXEL_GUARDED_BY(results_mutex_);
  unsigned workers_alive_ MOXEL_GUARDED_BY(results_mutex_);
  bool receiver_gone_ MOXEL_GUARDED_BY(results_mutex_) = false;
  bool job_lost_ MOXEL_GUARDED_BY(results_mutex_) = false;
};

std::string file_name_text(const std::filesystem::path& path) { return path.filename().string(); }

struct JobContext {
  const FullMosaicInput& input;
  std::uint32_t preview_px;
};

// The photo at the size whose centred square covers `need` pixels, probed and decoded through the
// one file opened for its job, or by its name when it has none.
core::Result<DecodedPicture> decode_tile(const std::optional<core::FileHandle>& file, const std::filesystem::path& path,
                                         std::uint32_t need) {
  // Stays in use when the probe gives no size, as the covering side cannot be worked out then.
  std::uint32_t decode_side = kMosaicLongestSide;
  const MediaMeta meta = file ? probe_photo(*file, path) : probe_photo(path);
  if (meta.width.value_or(0) > 0 && meta.height.value_or(0) > 0) {
    const double longer = std::max(*meta.width, *meta.height), shorter = std::min(*meta.width, *meta.height);
    // The shorter side must reach need. A 4000 × 3000 photo with need 300 gives 300 × 4000 / 3000
    // = 400, which means a 400 × 300 picture with a centre square of 300.
    decode_side = static_cast<std::uint32_t>(
        std::clamp(std::ceil(need * longer / shorter), 1.0, static_cast<double>(kMosaicLongestSide)));
  }
  return file ? decode_photo_scaled(*file, path, decode_side) : decode_photo_scaled(path, decode_side);
}

// Runs on the worker threads, so in.open_tile can be called by several of them at once. The photo
// is decoded once, for the longest side among its cells, and its centre square is then scaled for
// the cells and for the preview.
JobResult render_photo_job(const PhotoJob& job, const std::filesystem::path& path, const JobContext& context) {
  const FullMosaicInput& in = context.input;
  std::vector<CellRect> rects;
  rects.reserve(job.cells.size());
  std::uint32_t need = 1;
  for (std::size_t cell : job.cells) {
    rects.push_back(cell_rect(cell, in.cols, in.rows, in.page_w, in.page_h));
    need = std::max({need, rects.back().w, rects.back().h});
  }
  auto opened = in.open_tile ? in.open_tile(job.tile)
                             : core::Result<std::optional<core::FileHandle>>(std::optional<core::FileHandle>());
  auto decoded = opened.ok() ? decode_tile(*opened, path, need) : core::Result<DecodedPicture>(opened.error());
  if (!decoded) {
    JobResult failed;
    failed.tile = job.tile;
    failed.cells = job.cells;
    failed.name = file_name_text(path);
    core::log_line("[mosaic] " + failed.name + ": " + core::error_display(decoded.error()));
    failed.error = core::could_not_read_sentence(failed.name, decoded.error());
    return failed;
  }
  const DecodedPicture square = centre_square(to_rgb8(std::move(*decoded)));
  JobResult result;
  result.ok = true;
  // Cells of one grid can differ by a pixel in size, so the scaled squares are kept by width and
  // height and reused.
  std::map<std::pair<std::uint32_t, std::uint32_t>, DecodedPicture> sized;
  for (std::size_t k = 0; k < job.cells.size(); ++k) {
    const CellRect& r = rects[k];
    auto found = sized.find({r.w, r.h});
    if (found == sized.end())
      found = sized.emplace(std::pair(r.w, r.h), resize_filtered(square, r.w, r.h, ResizeFilter::Lanczos3)).first;
    // A copy, because blend_toward changes the tile in place for this cell and the kept square
    // must stay unblended.
    DecodedPicture tile = found->second;
    blend_toward(tile, in.cells[job.cells[k]], in.blend);
    result.full.push_back({r.x, r.y, std::move(tile)});
  }
  const std::uint32_t p = context.preview_px;
  const DecodedPicture small = resize_filtered(square, p, p, ResizeFilter::Triangle);
  for (std::size_t cell : job.cells) {
    DecodedPicture tile = small;
    blend_toward(tile, in.cells[cell], in.blend);
    result.preview.push_back({p * static_cast<std::uint32_t>(cell % in.cols),
                              p * static_cast<std::uint32_t>(cell / in.cols), std::move(tile)});
  }
  return result;
}

void render_worker(JobQueue& jobs, ResultQueue& results, const std::atomic<bool>& stop, const JobContext& context) {
  // True from taking a job until its result exists, so an exception in between reports the job as
  // lost. worker_ended comes after the try block and so runs on each way out of the loop.
  bool holding = false;
  try {
    for (;;) {
      auto job = jobs.take();
      if (!job || stop.load()) break;
      holding = true;
      JobResult result = render_photo_job(*job, context.input.tile_paths[job->tile], context);
      holding = false;
      if (!results.send(std::move(result))) break;
    }
  } catch (...) {
    // A fault while decoding or scaling: the build must not wait for this photo.
    core::log_caught_exception("[mosaic] rendering a tile");
  }
  results.worker_ended(holding);
}

DecodedPicture blank(std::uint32_t w, std::uint32_t h, Rgb colour) {
  DecodedPicture picture{w, h, PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < picture.samples.size(); i += 3)
    std::copy(colour.begin(), colour.end(), picture.samples.begin() + static_cast<std::ptrdiff_t>(i));
  return picture;
}

}  // namespace

// One fewer than the hardware threads, at least 1 and at most 8: 4 gives 3 and 16 gives 8. An
// unknown count, reported as 0, gives 3.
unsigned mosaic_worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 3;
  if (n < 2) return 1;
  return std::min(n - 1, 8u);
}

CellRect cell_rect(std::size_t cell, std::uint32_t cols, std::uint32_t rows, std::uint32_t page_w,
                   std::uint32_t page_h) {
  cols = std::max<std::uint32_t>(cols, 1);
  rows = std::max<std::uint32_t>(rows, 1);
  const std::uint64_t page_width = std::max<std::uint32_t>(page_w, 1), page_height = std::max<std::uint32_t>(page_h, 1);
  const std::uint64_t c = cell % cols, r = cell / cols;
  // Both edges are worked out from the column number, so neighbours meet exactly. A page 1000 wide
  // with 3 columns has edges 0, 333, 666 and 1000, so the widths are 333, 333 and 334.
  const std::uint64_t x0 = page_width * c / cols, x1 = page_width * (c + 1) / cols, y0 = page_height * r / rows,
                      y1 = page_height * (r + 1) / rows;
  // With more columns than pixels some edges coincide; such a cell still gets one pixel inside the
  // page and may overlap its neighbour.
  return {static_cast<std::uint32_t>(std::min(x0, page_width - 1)),
          static_cast<std::uint32_t>(std::min(y0, page_height - 1)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(x1 - x0, 1)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(y1 - y0, 1))};
}

core::Result<DecodedPicture> render_full(const FullMosaicInput& in, const FullMosaicCallbacks& callbacks) {
  if (in.page_w > kMosaicLongestSide || in.page_h > kMosaicLongestSide)
    return core::CoreError::invalid("That page would be " + std::to_string(in.page_w) + " by " +
                                    std::to_string(in.page_h) + " pixels; the longest side can be at most " +
                                    std::to_string(kMosaicLongestSide) +
                                    ". Choose a smaller page or a lower resolution.");
  const core::CoreError cancelled = core::CoreError::invalid("Cancelled.");
  DecodedPicture canvas =
      blank(std::max<std::uint32_t>(in.page_w, 1), std::max<std::uint32_t>(in.page_h, 1), {0, 0, 0});

  std::map<std::uint32_t, PhotoJob> by_tile;
  const std::size_t n = std::min(in.cells.size(), in.assignment.size());
  for (std::size_t i = 0; i < n; ++i) {
    PhotoJob& job = by_tile[in.assignment[i]];
    job.tile = in.assignment[i];
    job.cells.push_back(i);
  }
  // Progress counts photos, not cells. A replacement takes the place of the photo that failed, so
  // the total stays fixed.
  const std::uint64_t total = by_tile.size();

  const std::uint32_t cols = std::max<std::uint32_t>(in.cols, 1), rows = std::max<std::uint32_t>(in.rows, 1);
  const std::uint32_t p = draft_cell_px(cols, rows);
  DecodedPicture preview = blank(cols * p, rows * p, kPreviewBlank);
  callbacks.preview(preview);
  auto preview_clock = std::chrono::steady_clock::now();
  if (!callbacks.progress(0, total)) return cancelled;

  const unsigned threads = in.threads ? in.threads : mosaic_worker_count();
  // The queues are declared before the workers, so they outlive the threads that use them.
  JobQueue jobs;
  ResultQueue results(2 * std::size_t{threads}, threads);
  std::atomic<bool> stop{false};
  const JobContext context{in, p};
  for (auto& [tile, job] : by_tile) jobs.push(std::move(job));

  std::optional<core::CoreError> failure;
  {
    std::vector<std::jthread> workers;
    try {
      for (unsigned t = 0; t < threads; ++t) workers.emplace_back([&] { render_worker(jobs, results, stop, context); });
    } catch (...) {
      // Fewer threads than asked: those that did start carry the work; none at all fails below.
      core::log_caught_exception("[mosaic] starting a tile renderer");
      // Threads that did not start are counted out here; with none running, receive returns at
      // once instead of waiting.
      for (unsigned t = static_cast<unsigned>(workers.size()); t < threads; ++t) results.worker_ended(false);
    }
    std::uint64_t done = 0;
    while (done < total) {
      auto result = results.receive();
      if (!result) {
        failure = core::CoreError::image("The picture could not be finished.");
        break;
      }
      if (result->ok) {
        for (const Placement& place : result->full) paste_into(canvas, place.picture, place.x, place.y);
        for (const Placement& place : result->preview) paste_into(preview, place.picture, place.x, place.y);
        // Tiles pasted between two calls wait for the next one; the call after the loop shows the
        // last of them.
        if (std::chrono::steady_clock::now() - preview_clock >= kPreviewEvery) {
          callbacks.preview(preview);
          preview_clock = std::chrono::steady_clock::now();
        }
        ++done;
        if (!callbacks.progress(done, total)) {
          failure = cancelled;
          break;
        }
        continue;
      }
      // No photo, the same one or an index out of range ends the build with this photo's error. A
      // replacement that fails comes back here too, so the callback has to stop naming photos at
      // some point.
      const std::optional<std::uint32_t> other = callbacks.substitute(result->tile);
      if (other && *other != result->tile && *other < in.tile_paths.size()) {
        jobs.push(PhotoJob{*other, std::move(result->cells)});
        continue;
      }
      failure = core::CoreError::image(result->error);
      break;
    }
    // stop ends a worker that has just taken a job, close wakes those waiting for one, and
    // receiver_leaves frees those blocked on a full queue. Without close the join would hang even
    // after a complete build.
    stop.store(true);
    jobs.close();
    results.receiver_leaves();
  }  // the workers are joined here
  if (failure) return std::move(*failure);
  callbacks.preview(preview);
  return canvas;
}

}  // namespace moxel::image
