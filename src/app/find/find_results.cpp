/*
 * Turns the names and places of a question into choices with photo counts, and puts the scored or
 * shown photos of the latest run back into the Found filter. The paging functions work on the
 * `FindSession` that the run fills: they refuse an outdated run id, write the filter and, for a
 * new page, record what is now shown. The place lookup goes from the map search through a count
 * per area and a merge of equal labels to a short list, returned with the outlines a later plan
 * needs.
 */
#include "app/find/find_results.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "index/filter_hits.hpp"
#include "app/runtime/error_text.hpp"
#include "core/shown_value.hpp"

namespace moxel::app {

namespace {

// Each area counted costs a database query and an outline test per photo found. More are counted
// than answered, to leave room for the merge: 12 areas with 4 repeated labels leave 8, of which 6
// are answered.
constexpr std::size_t kAreasCounted = 12;
constexpr std::size_t kPlacesAnswered = 6;

std::string folded(std::string_view text) { return core::to_lower_unicode(core::trim_unicode_space(text)); }

}  // namespace

// Pages come from the full list of sorted scores, not from the ranked list the run first showed.
// `hits_mutex` is held while `set_shown` takes `shown_mutex`; code that needs both must lock them
// in this order to avoid a deadlock.
core::Result<std::uint64_t> page_find_results(const index::LibraryDb& db, FindSession& session, std::uint64_t run,
                                              std::uint64_t count) {
  if (run != session.latest_run.load())
    return sentence("That search is no longer the latest one. Ask again to see more.");
  core::MutexLock hits_lock(session.hits_mutex);
  std::vector<std::int64_t> ids;
  // With 30 hits, a count of 50 takes 30 and a count of 10 takes 10. The smaller value is found in
  // 64 bits before the cast, so a huge count can't be cut short.
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, session.hits.size()));
  ids.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) ids.push_back(session.hits[i].photo_id);
  // Reached for a count of zero and for a run without scores, such as one with no description. The
  // filter keeps what it had.
  if (ids.empty()) return sentence("There is nothing more to show.");
  if (auto set = index::set_text_hits(db, ids); !set.ok()) return as_sentence(set.error());
  const std::uint64_t shown = ids.size();
  // Recorded so that a later `find_show` brings back this page and not the run's first one.
  session.set_shown(run, std::move(ids));
  return shown;
}

core::Result<std::uint64_t> show_find_results(const index::LibraryDb& db, FindSession& session, std::uint64_t run) {
  // Held until the filter is written, because `ids` below refers to the session's own list.
  core::MutexLock shown_lock(session.shown_mutex);
  // The second test covers the moment when a newer run has taken its id but not yet recorded its
  // photos. Run 0, before any run, passes both and ends at the empty list below.
  if (run != session.shown.first || run != session.latest_run.load())
    return sentence("That search is no longer the latest one. Ask again to see its photos.");
  const auto& ids = session.shown.second;
  if (ids.empty()) return sentence("That search has no photos to show.");
  if (auto set = index::set_text_hits(db, ids); !set.ok()) return as_sentence(set.error());
  return static_cast<std::uint64_t>(ids.size());
}

// Whole names win: asked for "ann", a person named "Ann" is the only option. Without such a
// person, and unless `exact` is set, names with a word starting that way are offered, such as
// "Anna Lee" and "Mary Ann".
FindPeopleResult match_person_name(std::string_view name, const std::vector<index::FindPerson>& people, bool exact) {
  FindPeopleResult result;
  result.asked = std::string(core::trim_unicode_space(name));
  const std::string wanted = core::to_lower_unicode(result.asked);
  const auto offer = [&](const index::FindPerson& person) {
    result.options.push_back({person.id, person.name, person.photos});
  };
  for (const auto& person : people)
    if (folded(person.name) == wanted) offer(person);
  // Every word starts with the empty text, so a blank question would otherwise offer all people.
  if (!result.options.empty() || exact || wanted.empty()) return result;
  for (const auto& person : people) {
    const auto words = core::split_unicode_words(core::to_lower_unicode(person.name));
    if (std::any_of(words.begin(), words.end(), [&](std::string_view word) { return word.starts_with(wanted); }))
      offer(person);
  }
  return result;
}

// Reads the people once for all names. There is one result per name, in the order asked, and a
// name nobody matches keeps its place with no options.
core::Result<std::vector<FindPeopleResult>> match_people_names(const index::LibraryDb& db,
                                                               const std::vector<std::string>& names, bool exact) {
  auto people = index::list_named_people(db);
  if (!people.ok()) return as_sentence(people.error());
  std::vector<FindPeopleResult> results;
  results.reserve(names.size());
  for (const auto& name : names) results.push_back(match_person_name(name, *people, exact));
  return results;
}

std::vector<CountedArea> merge_found_places(std::vector<CountedArea> areas) {
  std::vector<CountedArea> kept;
  for (auto& area : areas) {
    const std::string label = folded(area.place.label);
    auto same =
        std::find_if(kept.begin(), kept.end(), [&](const CountedArea& k) { return folded(k.place.label) == label; });
    if (same == kept.end()) kept.push_back(std::move(area));
    else if (area.place.photos > same->place.photos) *same = std::move(area);
  }
  return kept;
}

core::Result<FoundPlaces> find_places_blocking(geo::GeoService& geo, const index::LibraryDb& db, std::string_view query,
                                               std::string_view lang) {
  auto areas = geo::search_areas(geo, query, lang);
  if (!areas.ok()) {
    const auto& error = areas.error();
    if (error.kind() == geo::GeoError::Kind::Network)
      return sentence("Moxel can't reach OpenStreetMap to find \"" + core::shown_value(query) +
                      "\". Check your internet connection and try again.");
    return sentence("Moxel couldn't look up \"" + core::shown_value(query) + "\": " + geo::fmt_geo_error(error) + ".");
  }
  std::vector<CountedArea> counted;
  for (auto& area : *areas) {
    if (counted.size() == kAreasCounted) break;
    const auto& outline = area.outline;
    // No dates and no people are given, so the count covers the whole library; a plan that narrows
    // by either may find fewer.
    auto points = index::find_photo_points(db, std::nullopt, std::nullopt, {},
                                           index::PointBox{outline.south, outline.north, outline.west, outline.east});
    if (!points.ok()) return as_sentence(points.error());
    // The box also covers ground outside the outline, so each point is tested again against the
    // outline itself.
    const auto inside = std::count_if(points->begin(), points->end(), [&](const index::PhotoPoint& p) {
      return p.has_position && geo::outline_contains(outline, p.lat, p.lon);
    });
    counted.push_back({FoundPlace{area.key, area.name, area.label, area.kind, static_cast<std::uint64_t>(inside)},
                       std::move(area.outline)});
  }
  auto merged = merge_found_places(std::move(counted));
  // Cut after the merge, so repeated labels don't use up the places answered.
  if (merged.size() > kPlacesAnswered) merged.resize(kPlacesAnswered);
  FoundPlaces found;
  for (auto& area : merged) {
    // The key is copied here before the next line moves the place away.
    found.outlines.emplace_back(area.place.key, std::move(area.outline));
    found.places.push_back(std::move(area.place));
  }
  return found;
}

}  // namespace moxel::app
