// The records of place names, trips and their routes, and the search by place, time, people and
// picture contents (find).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "geo/places_cache.hpp"
#include "geo/trips.hpp"

namespace moxel::app {

// The geo services' own records under the names the commands use.
using PlaceName = geo::PlaceName;
using Trip = geo::Trip;
using TripStop = geo::TripStop;
using TripRoute = geo::TripRoute;

// Two plans are equal only when each field matches, with the lists compared element by element in
// order: people {3, 5} and {5, 3} make different plans, though they name the same persons.
struct FindPlan {
  std::optional<std::int64_t> from;  // epoch seconds
  std::optional<std::int64_t> to;
  std::vector<std::int64_t> people;
  std::vector<std::string> places;  // FoundPlace keys
  std::optional<std::string> contents;
  friend bool operator==(const FindPlan&, const FindPlan&) = default;

  static constexpr std::string_view json_name = "FindPlan";
  // The return type is deduced from the body, so this has to stay defined in the header, ahead of
  // its users. CommandInput::arguments goes by the field types: for a record of this shape, from,
  // to and contents may be absent, while people and places must be sent.
  static constexpr auto json_fields() {
    using R = FindPlan;
    return std::tuple{core::json_field("from", &R::from), core::json_field("to", &R::to),
                      core::json_field("people", &R::people), core::json_field("places", &R::places),
                      core::json_field("contents", &R::contents)};
  }
};

// The counts are whole numbers, while the seconds are a double, so that a rate below one second,
// such as 0.25, is not cut to 0.
struct FindEstimate {
  std::uint64_t narrowed = 0;
  std::uint64_t pictures = 0;
  double secs_per_picture = 0;

  static constexpr std::string_view json_name = "FindEstimate";
  static constexpr auto json_fields() {
    using R = FindEstimate;
    return std::tuple{core::json_field("narrowed", &R::narrowed), core::json_field("pictures", &R::pictures),
                      core::json_field("secs_per_picture", &R::secs_per_picture)};
  }
};

// A default-made result reads as a search that matched nothing and was not stopped, so code that
// fills it has to set only what differs.
struct FindResult {
  std::uint64_t narrowed = 0;
  std::uint64_t looked_at = 0;
  std::uint64_t shown = 0;
  std::uint64_t unchecked = 0;
  std::uint64_t left_out = 0;
  bool stopped = false;
  std::uint64_t run = 0;

  static constexpr std::string_view json_name = "FindResult";
  // Each key is a string apart from its member: renaming looked_at in C++ leaves the JSON key as
  // it was, and a new member stays out of this list until it is added here.
  static constexpr auto json_fields() {
    using R = FindResult;
    return std::tuple{core::json_field("narrowed", &R::narrowed),
                      core::json_field("looked_at", &R::looked_at),
                      core::json_field("shown", &R::shown),
                      core::json_field("unchecked", &R::unchecked),
                      core::json_field("left_out", &R::left_out),
                      core::json_field("stopped", &R::stopped),
                      core::json_field("run", &R::run)};
  }
};

// The key is what a FindPlan carries in places, so a change to its form also has to reach the code
// that reads those plans.
struct FoundPlace {
  std::string key;
  std::string name;
  std::string label;
  std::string kind;
  std::uint64_t photos = 0;

  static constexpr std::string_view json_name = "FoundPlace";
  static constexpr auto json_fields() {
    using R = FoundPlace;
    return std::tuple{core::json_field("key", &R::key), core::json_field("name", &R::name),
                      core::json_field("label", &R::label), core::json_field("kind", &R::kind),
                      core::json_field("photos", &R::photos)};
  }
};

// The id has the type of the entries in FindPlan::people; the name is text beside it, and nothing
// here keeps two persons from sharing one.
struct FoundPerson {
  std::int64_t id = 0;
  std::string name;
  std::uint64_t photos = 0;

  static constexpr std::string_view json_name = "FoundPerson";
  static constexpr auto json_fields() {
    using R = FoundPerson;
    return std::tuple{core::json_field("id", &R::id), core::json_field("name", &R::name),
                      core::json_field("photos", &R::photos)};
  }
};

// FoundPerson has to be declared above, as the options hold it by value.
struct FindPeopleResult {
  std::string asked;
  std::vector<FoundPerson> options;

  static constexpr std::string_view json_name = "FindPeopleResult";
  static constexpr auto json_fields() {
    using R = FindPeopleResult;
    return std::tuple{core::json_field("asked", &R::asked), core::json_field("options", &R::options)};
  }
};

}  // namespace moxel::app
