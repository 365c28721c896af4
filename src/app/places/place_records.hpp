// The records of place names, trips and their routes, and the search by place, time, people and
// picture contents (find).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

struct PlaceName {
  std::optional<std::string> landmark;
  std::optional<std::string> locality;
};
void write_json(core::JsonWriter& w, const PlaceName& r);

struct Trip {
  std::string start;  // day texts
  std::string end;
  std::int64_t since = 0;  // start of the first day, epoch seconds
  std::int64_t until = 0;  // start of the day after the last
  std::uint32_t nights = 0;
  std::uint32_t days = 0;
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::optional<std::string> name;
};
void write_json(core::JsonWriter& w, const Trip& r);

struct TripStop {
  double lat = 0;
  double lon = 0;
  std::string first;  // day texts
  std::string last;
  std::uint32_t days = 0;
  std::int64_t items = 0;
};
void write_json(core::JsonWriter& w, const TripStop& r);

struct TripRoute {
  std::vector<TripStop> stops;
  std::vector<std::uint64_t> path;  // positions in `stops`
};
void write_json(core::JsonWriter& w, const TripRoute& r);

struct FindPlan {
  std::optional<std::int64_t> from;  // epoch seconds
  std::optional<std::int64_t> to;
  std::vector<std::int64_t> people;
  std::vector<std::string> places;  // FoundPlace keys
  std::optional<std::string> contents;
  friend bool operator==(const FindPlan&, const FindPlan&) = default;
};
void read_json(core::JsonRecordReader& r, FindPlan& plan);

struct FindEstimate {
  std::uint64_t narrowed = 0;
  std::uint64_t pictures = 0;
  double secs_per_picture = 0;
};
void write_json(core::JsonWriter& w, const FindEstimate& r);

struct FindResult {
  std::uint64_t narrowed = 0;
  std::uint64_t looked_at = 0;
  std::uint64_t shown = 0;
  std::uint64_t unchecked = 0;
  std::uint64_t left_out = 0;
  bool stopped = false;
  std::uint64_t run = 0;
};
void write_json(core::JsonWriter& w, const FindResult& r);

struct FoundPlace {
  std::string key;
  std::string name;
  std::string label;
  std::string kind;
  std::uint64_t photos = 0;
};
void write_json(core::JsonWriter& w, const FoundPlace& r);

struct FoundPerson {
  std::int64_t id = 0;
  std::string name;
  std::uint64_t photos = 0;
};
void write_json(core::JsonWriter& w, const FoundPerson& r);

struct FindPeopleResult {
  std::string asked;
  std::vector<FoundPerson> options;
};
void write_json(core::JsonWriter& w, const FindPeopleResult& r);

}  // namespace moxel::app
