/*
 * Runs a search from the plan to the Found filter. The plan is first narrowed to candidates by
 * place, date and people; without a description those are shown as they are, and otherwise a group
 * of workers scores a picture of each photo against the embedded description. The sorted scores go
 * into the session for later pages, the run takes its id, and the ranked ones become the filter.
 * The workers share a row counter, the results and a stop flag, and the caller waits for all of
 * them before it reads the hits.
 */
#include "app/find/find_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <string>

#include "analysis/raster.hpp"
#include "app/media/item_files.hpp"
#include "core/held_mutex.hpp"
#include "core/perf_presets.hpp"
#include "core/text.hpp"
#include "core/worker_thread.hpp"
#include "image/photo_decode.hpp"
#include "image/thumbs.hpp"
#include "index/filter_hits.hpp"
#include "index/picks.hpp"
#include "app/runtime/error_text.hpp"
#include "core/sort_orders.hpp"

namespace moxel::app {

namespace {

constexpr std::size_t kMostFindWorkers = 8;
constexpr std::uint32_t kViewSide = 1600;
// Fewer timed pictures say little about the speed of the next run.
constexpr std::uint64_t kTimedPicturesForSpeed = 20;

// An error from making, decoding or scoring the picture comes back as the result; the worker
// counts it and goes on with the next row.
core::Result<float> score_picture(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                                  analysis::SearchModel& model, const analysis::ClipEmbedding& query,
                                  const std::vector<analysis::ClipEmbedding>& contrasts, const index::PhotoRow& row) {
  MOXEL_ASSIGN_OR_RETURN(auto picture, find_view_picture(db, thumbs_dir, row));
  return analysis::best_focus_view_score(model, query, contrasts, analysis::view_of(picture));
}

// What the scoring workers share.
struct ScoringShare {
  // Kept apart from the progress lock, which is held during the callback, so a slow report doesn't
  // keep other workers from storing a score.
  core::HeldMutex hits_mutex;
  std::vector<analysis::FindHit> hits MOXEL_GUARDED_BY(hits_mutex);
  // Counted and reported under one lock, so the page never sees a smaller count after a larger one.
  core::HeldMutex progress_mutex;
  // Counts failed pictures too, so a run that isn't stopped ends at the total.
  std::uint64_t finished MOXEL_GUARDED_BY(progress_mutex) = 0;
  // The workers that have ended, which the caller waits to be all of them.
  core::HeldMutex ended_mutex;
  std::condition_variable_any ended_changed;
  std::size_t ended MOXEL_GUARDED_BY(ended_mutex) = 0;
};

}  // namespace

core::Result<image::DecodedPicture> find_view_picture(const index::LibraryDb& db,
                                                      const std::filesystem::path& thumbs_dir,
                                                      const index::PhotoRow& row) {
  // The view thumbnail is small enough to decode quickly and large enough for the half-side views.
  MOXEL_ASSIGN_OR_RETURN(auto thumbnail, ensure_item_thumbnail(db, thumbs_dir, image::ThumbKind::View, row.id,
                                                               row.mtime, row.size, row.path));
  MOXEL_ASSIGN_OR_RETURN(auto picture, image::decode_photo_scaled(thumbnail, kViewSide));
  return image::to_rgb8(std::move(picture));
}

std::size_t find_worker_count(std::size_t processors) {
  // Also keeps a count of 0 from wrapping round in the subtraction below. 4 processors give 3
  // workers, and 16 give 8.
  if (processors < 2) return 1;
  return std::min(processors - 1, kMostFindWorkers);
}

// The workers pull rows from one shared counter, so a slow picture holds up only the worker that
// has it. Returns after every started worker has ended.
ScoredCandidates score_candidates(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                                  analysis::SearchModel& model, const analysis::ClipEmbedding& query,
                                  const std::vector<analysis::ClipEmbedding>& contrasts,
                                  const std::vector<index::PhotoRow>& rows, const std::atomic<bool>& stop,
                                  const FindProgressFn& progress, std::size_t workers) {
  const std::uint64_t total = rows.size();
  // Sent before any worker starts, so the total is known before the first picture is done.
  if (progress) progress({0, total});
  std::atomic<std::size_t> next_row{0};
  std::atomic<std::uint64_t> failed{0};
  ScoringShare share;

  const auto work = [&] {
    for (;;) {
      // Tested before a row is taken, so a row once taken is always finished and counted.
      if (stop.load()) return;
      // Each call gives a different index, which is what keeps two workers off the same row. The
      // counter may run past the end, and the next test catches that.
      const std::size_t index = next_row.fetch_add(1);
      if (index >= rows.size()) return;
      const auto& row = rows[index];
      auto score = score_picture(db, thumbs_dir, model, query, contrasts, row);
      if (score.ok()) {
        core::MutexLock lock(share.hits_mutex);
        share.hits.push_back({row.id, *score});
      } else {
        failed.fetch_add(1);
      }
      core::MutexLock lock(share.progress_mutex);
      const std::uint64_t done = ++share.finished;
      // With 12 rows the reports after the first come at 5, 10 and 12. A stopped run may end
      // without a last one.
      if (progress && (done == total || done % 5 == 0)) progress({done, total});
    }
  };

  std::vector<core::WorkerThread> threads;
  // At least one thread is tried, even when asked for none.
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    auto thread = core::WorkerThread::start([&](core::WorkerSignal&) {
      work();
      core::MutexLock lock(share.ended_mutex);
      ++share.ended;
      share.ended_changed.notify_all();
    });
    if (!thread.ok()) break;  // the rows are shared: fewer workers only take longer
    threads.push_back(std::move(*thread));
  }
  // When no thread could be started, the calling thread scores all rows itself.
  if (threads.empty()) work();
  {
    core::MutexLock lock(share.ended_mutex);
    // The count of threads no longer changes here. With none started, 0 equals 0 and the wait ends
    // at once.
    share.ended_changed.wait(lock, [&]() MOXEL_REQUIRES(share.ended_mutex) { return share.ended == threads.size(); });
  }
  threads.clear();
  core::MutexLock lock(share.hits_mutex);
  // After a stop, hits and failures together are fewer than the rows; the rest were never taken.
  return {std::move(share.hits), failed.load()};
}

core::Result<FindResult> run_find_search(const FindRunContext& context, const FindPlan& plan,
                                         std::optional<std::uint64_t> limit) {
  const index::LibraryDb& db = *context.library;
  FindSession& session = *context.session;
  auto candidates = find_place_choice(db, context.places, plan);
  if (!candidates.ok()) return as_sentence(candidates.error());
  const std::uint64_t narrowed = candidates->size();

  const std::string description(plan.contents ? core::trim_unicode_space(*plan.contents) : std::string_view{});
  // A description of nothing but spaces counts as none, so neither the model nor a score is
  // needed.
  if (description.empty()) {
    if (!candidates->empty()) {
      if (auto set = index::set_text_hits(db, *candidates); !set.ok()) return as_sentence(set.error());
    }
    {
      core::MutexLock lock(session.hits_mutex);
      // Drops the scores of an earlier run; otherwise `find_more` with this run's id would page
      // through pictures from another search.
      session.hits.clear();
    }
    const std::uint64_t run = session.take_run_id();
    session.set_shown(run, *candidates);
    return FindResult{narrowed, 0, narrowed, 0, 0, false, run};
  }

  auto model = context.search_model ? context.search_model() : nullptr;
  if (!model) return core::CoreError::invalid(std::string(kSearchModelNotReady));
  auto query = analysis::embed_find_query(*model, description);
  if (!query.ok()) return core::CoreError::invalid(query.error().detail());
  auto contrasts = analysis::embed_tag_contrasts(*model, description);
  if (!contrasts.ok()) return core::CoreError::invalid(contrasts.error().detail());

  // -1 stands for no limit. The cap at the largest signed value keeps a huge limit from turning
  // negative in the cast and being taken for none.
  const std::int64_t row_limit = limit ? static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, INT64_MAX)) : -1;
  auto rows = index::photos_among_ids(db, *candidates, true, row_limit);
  if (!rows.ok()) return as_sentence(rows.error());
  auto counts = index::kind_counts_of_ids(db, *candidates);
  if (!counts.ok()) return as_sentence(counts.error());
  const auto photo_count = static_cast<std::uint64_t>(counts->first);

  const std::size_t workers = find_worker_count(core::processor_count());
  // Done before the clock starts, as the shrinking comes after it stops, so neither counts in the
  // speed.
  model->add_worker_sessions(workers);
  const auto started = std::chrono::steady_clock::now();
  auto scored = score_candidates(db, context.thumbs_dir, *model, *query, *contrasts, *rows, session.stop,
                                 context.progress, workers);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  model->shrink_pool();
  const std::uint64_t looked_at = scored.hits.size();
  if (looked_at >= kTimedPicturesForSpeed) {
    // Elapsed time over all workers together, so it already reflects their working in parallel:
    // 100 pictures scored in 40 seconds give 0.4. Failed pictures are not in the divisor.
    session.secs_per_picture.store(elapsed.count() / static_cast<double>(looked_at));
  }

  auto sorted = scored.hits;
  std::stable_sort(sorted.begin(), sorted.end(), [](const analysis::FindHit& a, const analysis::FindHit& b) {
    // Best first. The scores are compared by key because a NaN compared directly breaks the
    // ordering the sort depends on.
    return core::float_total_order_key(a.score) > core::float_total_order_key(b.score);
  });
  {
    core::MutexLock lock(session.hits_mutex);
    // Stored before the new id is taken, so whoever asks with that id finds these scores. The list
    // is the full one, not cut to what the ranking returns.
    session.hits = sorted;
  }
  const std::uint64_t run = session.take_run_id();
  auto ranked = analysis::rank_find_hits(sorted);
  std::vector<std::int64_t> ids;
  ids.reserve(ranked.hits.size());
  for (const auto& hit : ranked.hits) ids.push_back(hit.photo_id);
  // With no match the filter keeps what it had, while the session records an empty list for this
  // run.
  if (!ids.empty()) {
    if (auto set = index::set_text_hits(db, ids); !set.ok()) return as_sentence(set.error());
  }
  const std::uint64_t shown = ids.size();
  session.set_shown(run, std::move(ids));
  // Of 120 candidates with 100 photos, a limit of 60 and 3 failures, 20 + 3 = 23 are unchecked and
  // 100 - 60 = 40 left out. The comparisons keep the unsigned subtractions from wrapping. Photos
  // skipped by a stop are in neither number.
  const std::uint64_t unchecked = (narrowed > photo_count ? narrowed - photo_count : 0) + scored.failed;
  const std::uint64_t left_out = photo_count > rows->size() ? photo_count - rows->size() : 0;
  return FindResult{narrowed, looked_at, shown, unchecked, left_out, session.stop.load(), run};
}

}  // namespace moxel::app
