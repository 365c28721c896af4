// What the find keeps between its commands: the places `find_places` answered (the plans name them
// by key) and the runs' results. Both live as long as the process; nothing is stored on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/focus.hpp"
#include "app/places/place_records.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "geo/area_search.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

using PlaceMap = std::unordered_map<std::string, geo::AreaOutline>;

class RememberedPlaces {
 public:
  static constexpr std::string_view kServiceKey = "find";

  PlaceMap clone() const;
  // Replaces entries with the same key; nothing is ever forgotten.
  void remember(const std::vector<std::pair<std::string, geo::AreaOutline>>& places);

 private:
  mutable core::HeldMutex places_mutex_;
  PlaceMap places_ MOXEL_GUARDED_BY(places_mutex_);
};

inline constexpr double kStartSecsPerPicture = 0.4;

struct FindSession {
  static constexpr std::string_view kServiceKey = "job";

  core::HeldMutex hits_mutex;
  std::vector<analysis::FindHit> hits MOXEL_GUARDED_BY(hits_mutex);  // the latest described run's scores, best first
  std::atomic<double> secs_per_picture{kStartSecsPerPicture};
  std::atomic<std::uint64_t> latest_run{0};
  core::HeldMutex shown_mutex;
  std::pair<std::uint64_t, std::vector<std::int64_t>> shown
      MOXEL_GUARDED_BY(shown_mutex);  // run id, photo ids in the Found filter
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};

  double read_secs_per_picture();
  std::uint64_t take_run_id() { return latest_run.fetch_add(1) + 1; }
  void set_shown(std::uint64_t run, std::vector<std::int64_t> ids);
};

inline constexpr std::string_view kPlaceForgotten =
    "That place is no longer remembered. Ask again and choose it again.";

// The candidate item ids of a plan: per chosen place in plan order, rows newest first, each item
// once. A sentence (an `Invalid` error) for a place not remembered; other errors are the library's.
core::Result<std::vector<std::int64_t>> find_place_choice(const index::LibraryDb& db, const PlaceMap& places,
                                                          const FindPlan& plan);

}  // namespace moxel::app
