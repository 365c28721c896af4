// The find run: the candidate photos of a plan are looked at closely, view by view, by the search
// model, and the best matches become the Browse grid's Found filter.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/focus.hpp"
#include "analysis/search_model.hpp"
#include "app/browse/library_records.hpp"
#include "app/find/find_session.hpp"
#include "app/places/place_records.hpp"
#include "image/decoded_picture.hpp"
#include "index/photo_rows.hpp"

namespace moxel::app {

inline constexpr std::string_view kFindBusy = "Another search is already running.";
inline constexpr std::string_view kSearchModelNotReady = "The search model is not ready yet.";

// Called from the workers, one at a time and in the order of the counts.
using FindProgressFn = std::function<void(StepProgress)>;

struct FindRunContext {
  std::shared_ptr<const index::LibraryDb> library;
  // The loaded model, or null when it is missing, loading, switched off or failed.
  std::function<std::shared_ptr<analysis::SearchModel>()> search_model;
  std::filesystem::path thumbs_dir;
  std::shared_ptr<FindSession> session;
  PlaceMap places;
  FindProgressFn progress;
};

// The picture a candidate is scored on: its view thumbnail, made when missing, decoded as RGB.
core::Result<image::DecodedPicture> find_view_picture(const index::LibraryDb& db,
                                                      const std::filesystem::path& thumbs_dir,
                                                      const index::PhotoRow& row);

// 1 below two processors, else one fewer than there are, at most 8.
std::size_t find_worker_count(std::size_t processors);

struct ScoredCandidates {
  std::vector<analysis::FindHit> hits;  // in no particular order
  std::uint64_t failed = 0;
};

// Every row is taken by exactly one worker, newest first; a set `stop` ends each worker after its
// current picture. A picture that cannot be thumbnailed, decoded or embedded counts as failed.
ScoredCandidates score_candidates(const index::LibraryDb& db, const std::filesystem::path& thumbs_dir,
                                  analysis::SearchModel& model, const analysis::ClipEmbedding& query,
                                  const std::vector<analysis::ClipEmbedding>& contrasts,
                                  const std::vector<index::PhotoRow>& rows, const std::atomic<bool>& stop,
                                  const FindProgressFn& progress, std::size_t workers);

// The blocking work of `find_run`; the caller owns the session's `running` flag. Sentences are
// `Invalid` errors; the library's failures keep their kind.
core::Result<FindResult> run_find_search(const FindRunContext& context, const FindPlan& plan,
                                         std::optional<std::uint64_t> limit);

}  // namespace moxel::app
