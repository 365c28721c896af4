// The Trips view's commands and the place look-up. The trip commands read the library and answer
// a failure with its user sentence; `place_for` runs on the blocking pool and answers a failure
// with the geo error's text, which the front end drops or shows as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/places/place_records.hpp"
#include "app/places/trip_queries.hpp"
#include "geo/geo_service.hpp"
#include "index/trips/trip_rows.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

// The home circle and the shortest trip, under the keys the Trips view sends.
struct TripsArgs {
  double home_lat = 0;
  double home_lon = 0;
  double radius_km = 0;
  std::uint32_t min_nights = 0;
  static constexpr auto json_fields() {
    using R = TripsArgs;
    return std::tuple{core::json_field("homeLat", &R::home_lat), core::json_field("homeLon", &R::home_lon),
                      core::json_field("radiusKm", &R::radius_km), core::json_field("minNights", &R::min_nights)};
  }
};

struct TripRouteArgs {
  std::int64_t since = 0;
  std::int64_t until = 0;
  double home_lat = 0;
  double home_lon = 0;
  double radius_km = 0;
  double stop_km = 0;
  static constexpr auto json_fields() {
    using R = TripRouteArgs;
    return std::tuple{core::json_field("since", &R::since),        core::json_field("until", &R::until),
                      core::json_field("homeLat", &R::home_lat),   core::json_field("homeLon", &R::home_lon),
                      core::json_field("radiusKm", &R::radius_km), core::json_field("stopKm", &R::stop_km)};
  }
};

struct RenameTripArgs {
  std::int64_t since = 0;
  std::int64_t until = 0;
  std::string name;
  static constexpr auto json_fields() {
    using R = RenameTripArgs;
    return std::tuple{core::json_field("since", &R::since), core::json_field("until", &R::until),
                      core::json_field("name", &R::name)};
  }
};

struct PlaceForArgs {
  double lat = 0;
  double lon = 0;
  std::string lang;
  std::optional<bool> background;
  static constexpr auto json_fields() {
    using R = PlaceForArgs;
    return std::tuple{core::json_field("lat", &R::lat), core::json_field("lon", &R::lon),
                      core::json_field("lang", &R::lang), core::json_field("background", &R::background)};
  }
};

auto list_trips(const index::LibraryDb& db, const TripsArgs& args) {
  const TripSettings settings{args.home_lat, args.home_lon, args.radius_km, args.min_nights};
  return trips_with_names(db, settings, now_epoch_seconds());
}

auto trip_route(const index::LibraryDb& db, const TripRouteArgs& args) {
  // The route does not use the shortest trip.
  const TripSettings settings{args.home_lat, args.home_lon, args.radius_km, 0};
  return trip_route_points(db, args.since, args.until, settings, args.stop_km);
}

auto suggest_home(const index::LibraryDb& db, NoArguments) {
  return guess_home_from_photos(db, now_epoch_seconds());  // a pair is [latitude, longitude]
}

core::Status rename_trip(const index::LibraryDb& db, const RenameTripArgs& args) {
  return index::with_undo(db, index::label_rename_trip(args.name), false,
                          [&] { return index::replace_trip_names(db, args.since, args.until, args.name); });
}

CommandAnswer place_for(const GeoServices& geo_services, const PlaceForArgs& args) {
  if (!geo_services.geo_service) return CommandAnswer::error("io: the places cache is not open");
  geo::GeoService& service = *geo_services.geo_service;
  // A look-up the user did not ask for is never superseded and supersedes nothing.
  auto place = args.background.value_or(false) ? geo::lookup_place(service, args.lat, args.lon, args.lang)
                                               : geo::lookup_place_latest(service, args.lat, args.lon, args.lang);
  if (!place.ok()) return CommandAnswer::error(geo::fmt_geo_error(place.error()));
  return answer_value(*place);
}

}  // namespace

void add_place_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<TripsArgs, std::vector<Trip>>(table, "list_trips", Sync, list_trips);
  declare_library_command<TripRouteArgs, TripRoute>(table, "trip_route", Sync, trip_route);
  declare_library_command<NoArguments, std::optional<std::pair<double, double>>>(table, "suggest_home", Sync,
                                                                                 suggest_home);
  declare_library_command<RenameTripArgs, void>(table, "rename_trip", Sync, rename_trip);
  declare_command_using<PlaceForArgs, std::optional<PlaceName>, const GeoServices>(
      table, "place_for", async_waiting_on(OutsideService::Places), place_for, ErrorForm::Text);
}

}  // namespace moxel::app
