/*
 * Holds the places and shown photos that outlast a single find command, and turns a plan into its
 * candidate ids. Chosen keys are looked up in a copy of the remembered places, then the database
 * is asked once per outline, or once in all when no place is chosen. One set of ids already taken
 * runs through those queries, so overlapping places don't repeat an item.
 */
#include "app/find/find_session.hpp"

#include <unordered_set>

#include "index/find/find_queries.hpp"

namespace moxel::app {

PlaceMap RememberedPlaces::clone() const {
  core::MutexLock lock(places_mutex_);
  return places_;
}

void RememberedPlaces::remember(const std::vector<std::pair<std::string, geo::AreaOutline>>& places) {
  core::MutexLock lock(places_mutex_);
  for (const auto& [key, outline] : places) places_.insert_or_assign(key, outline);
}

double FindSession::read_secs_per_picture() { return secs_per_picture.load(); }

void FindSession::set_shown(std::uint64_t run, std::vector<std::int64_t> ids) {
  core::MutexLock lock(shown_mutex);
  // Id and list change under one lock, so a reader never pairs one run's id with another's photos.
  shown = {run, std::move(ids)};
}

namespace {

struct CandidateQuery {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  // Refers to the plan's own list, so the plan has to outlive the query.
  const std::vector<std::int64_t>& people;
};

core::Status collect_place_candidates(const index::LibraryDb& db, std::unordered_set<std::int64_t>& taken,
                                      std::vector<std::int64_t>& result, const CandidateQuery& query,
                                      const geo::AreaOutline* outline) {
  std::optional<index::PointBox> box;
  if (outline) box = index::PointBox{outline->south, outline->north, outline->west, outline->east};
  MOXEL_ASSIGN_OR_RETURN(auto points, index::find_photo_points(db, query.from, query.to, query.people, box));
  for (const auto& point : points) {
    // The box came from the database; the outline test runs only on what lies inside it.
    if (outline && !(point.has_position && geo::outline_contains(*outline, point.lat, point.lon))) continue;
    // The set decides and the vector keeps the order: an item in two chosen places stays where the
    // first put it.
    if (taken.insert(point.id).second) result.push_back(point.id);
  }
  return {};
}

}  // namespace

core::Result<std::vector<std::int64_t>> find_place_choice(const index::LibraryDb& db, const PlaceMap& places,
                                                          const FindPlan& plan) {
  std::vector<const geo::AreaOutline*> chosen;
  for (const auto& key : plan.places) {
    auto found = places.find(key);
    // One unknown key fails the whole plan before any query, rather than searching fewer places
    // than were chosen.
    if (found == places.end()) return core::CoreError::invalid(std::string(kPlaceForgotten));
    // Points into `places`, which stays unchanged for the whole call.
    chosen.push_back(&found->second);
  }
  std::vector<std::int64_t> result;
  std::unordered_set<std::int64_t> taken;
  const CandidateQuery query{plan.from, plan.to, plan.people};
  if (chosen.empty()) {
    MOXEL_RETURN_IF_ERROR(collect_place_candidates(db, taken, result, query, nullptr));
  }
  for (const auto* outline : chosen) MOXEL_RETURN_IF_ERROR(collect_place_candidates(db, taken, result, query, outline));
  return result;
}

}  // namespace moxel::app
