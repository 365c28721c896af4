// The Trips view's commands and the place look-up. The trip commands read the library and answer
// a failure with its user sentence; `place_for` runs on the blocking pool and answers a failure
// with the geo error's text, which the front end drops or shows as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/places/place_records.hpp"
#include "app/places/trip_queries.hpp"
#include "geo/geo_service.hpp"
#include "index/trips/trip_rows.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

CommandAnswer list_trips(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  TripSettings settings;
  in.required("homeLat", settings.home_lat)
      .required("homeLon", settings.home_lon)
      .required("radiusKm", settings.radius_km)
      .required("minNights", settings.min_nights);
  if (in.failed()) return in.failure();
  return answer_result(trips_with_names(*state->library, settings, now_epoch_seconds()));
}

CommandAnswer trip_route(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t since = 0, until = 0;
  TripSettings settings;
  double stop_km = 0;
  in.required("since", since)
      .required("until", until)
      .required("homeLat", settings.home_lat)
      .required("homeLon", settings.home_lon)
      .required("radiusKm", settings.radius_km)
      .required("stopKm", stop_km);
  if (in.failed()) return in.failure();
  settings.min_nights = 0;  // the route does not use it
  return answer_result(trip_route_points(*state->library, since, until, settings, stop_km));
}

CommandAnswer suggest_home(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto home = guess_home_from_photos(*state->library, now_epoch_seconds());
  if (!home.ok()) return answer_error(home.error());
  if (!*home) return answer_null();
  return answer_value(**home);  // a pair is written as [latitude, longitude]
}

CommandAnswer rename_trip(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t since = 0, until = 0;
  std::string name;
  in.required("since", since).required("until", until).required("name", name);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_status(index::with_undo(db, index::label_rename_trip(name), false,
                                        [&] { return index::replace_trip_names(db, since, until, name); }));
}

CommandAnswer place_for(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  double lat = 0, lon = 0;
  std::string lang;
  std::optional<bool> background;
  in.required("lat", lat).required("lon", lon).required("lang", lang).optional("background", background);
  if (in.failed()) return in.failure();
  if (!state->geo_service) return CommandAnswer::error("io: the places cache is not open");
  geo::GeoService& service = *state->geo_service;
  // A look-up the user did not ask for is never superseded and supersedes nothing.
  auto place = background.value_or(false) ? geo::lookup_place(service, lat, lon, lang)
                                          : geo::lookup_place_latest(service, lat, lon, lang);
  if (!place.ok()) return CommandAnswer::error(geo::fmt_geo_error(place.error()));
  if (!*place) return answer_null();
  return answer_value(**place);
}

}  // namespace

void add_place_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_trips", Sync, ReadsState, list_trips);
  table.add("trip_route", Sync, ReadsState, trip_route);
  table.add("suggest_home", Sync, ReadsState, suggest_home);
  table.add("rename_trip", Sync, ReadsState, rename_trip);
  table.add("place_for", Async, ReadsState, ErrorForm::Text, place_for);
}

}  // namespace moxel::app
