// Around a find run: the people and places a question names, before the plan; the pages of the
// latest run's results in the Found filter, after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/find/find_session.hpp"
#include "app/places/place_records.hpp"
#include "geo/area_search.hpp"
#include "index/find/find_queries.hpp"

namespace moxel::app {

// `find_more`: the first `count` of the latest run's ranked pictures into the Found filter.
core::Result<std::uint64_t> page_find_results(const index::LibraryDb& db, FindSession& session, std::uint64_t run,
                                              std::uint64_t count);
// `find_show`: the photos last shown for the latest run back into the Found filter.
core::Result<std::uint64_t> show_find_results(const index::LibraryDb& db, FindSession& session, std::uint64_t run);

FindPeopleResult match_person_name(std::string_view name, const std::vector<index::FindPerson>& people, bool exact);
core::Result<std::vector<FindPeopleResult>> match_people_names(const index::LibraryDb& db,
                                                               const std::vector<std::string>& names, bool exact);

struct CountedArea {
  FoundPlace place;
  geo::AreaOutline outline;
};

// Areas of equal labels (trimmed, without regard to case) become one: the first place, the most
// photos; a tie keeps the first.
std::vector<CountedArea> merge_found_places(std::vector<CountedArea> areas);

struct FoundPlaces {
  std::vector<FoundPlace> places;
  std::vector<std::pair<std::string, geo::AreaOutline>> outlines;  // the same places, to remember
};

core::Result<FoundPlaces> find_places_blocking(geo::GeoService& geo, const index::LibraryDb& db, std::string_view query,
                                               std::string_view lang);

}  // namespace moxel::app
