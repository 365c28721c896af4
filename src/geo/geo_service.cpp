/*
 * Names a position from the cache if it can, else asks the geocoder for the locality and the
 * encyclopedia for a nearby landmark, then stores the joined answer. The cache is read once
 * without the network lock and again under it, so look-ups waiting for the same key share one
 * fetch. The time of the last geocoder request is kept under that lock and spaces the requests.
 * Unusable JSON counts as no name, while a failed fetch or cache access ends the look-up with an
 * error.
 */
#include "geo/geo_service.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "core/text.hpp"

namespace moxel::geo {

namespace {

using nlohmann::json;

// Finer than the four decimals of the cache key: 2.294481 is asked as "2.29448" but cached under
// 2.2945, so all positions of a cell share the answer fetched first.
std::string five_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", value);
  return text;
}

bool valid_position(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
         longitude >= -180 && longitude <= 180;
}

std::optional<json> parse_json(std::string_view body) {
  // With exceptions switched off, damaged JSON comes back as a discarded value instead of a throw.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The member's text trimmed of white space, when it is a text that is not empty after that.
std::optional<std::string> trimmed_text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string trimmed(core::trim_unicode_space(it->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A cache answer as the look-up's answer; none while the key is not cached.
std::optional<GeoResult<std::optional<PlaceName>>> cached_answer(GeoService& service, const std::string& key) {
  // The lambda confines the cache lock to this one read.
  GeoResult<CachedPlace> cached = [&] {
    core::MutexLock lock(service.cache_mutex);
    return cache_get_place(service.cache, key);
  }();
  if (!cached.ok()) return GeoResult<std::optional<PlaceName>>(std::move(cached).error());
  // There are two levels of emptiness: an empty outer optional sends the caller on to the network,
  // while an empty inner one is a remembered "no name" and ends the look-up.
  if (std::holds_alternative<NotCached>(*cached)) return std::nullopt;
  if (auto* name = std::get_if<PlaceName>(&*cached)) return GeoResult<std::optional<PlaceName>>(std::optional(*name));
  return GeoResult<std::optional<PlaceName>>(std::optional<PlaceName>());
}

GeoResult<std::optional<std::string>> landmark_for(GeoService& service, double latitude, double longitude,
                                                   std::string_view language_code) {
  MOXEL_ASSIGN_OR_RETURN(std::string body, fetch_geosearch(service, latitude, longitude, language_code));
  // The JSON parser rejects ill-formed UTF-8, so without this step one bad byte would cost the
  // whole answer.
  return parse_landmark(core::to_valid_utf8(body));
}

}  // namespace

std::string reverse_url(const GeoAddresses& addresses, double latitude, double longitude,
                        const LanguageChoice& languages) {
  return core::service_url(
      addresses.geocoder, "/reverse?format=jsonv2&lat=" + five_decimals(latitude) + "&lon=" + five_decimals(longitude) +
                              "&zoom=14&addressdetails=1&accept-language=" + languages.accept_language);
}

std::string geosearch_url(const GeoAddresses& addresses, double latitude, double longitude,
                          std::string_view language_code) {
  const std::string base = core::replace_all(addresses.encyclopedia, "{lang}", language_code);
  return core::service_url(base, "/w/api.php?action=query&list=geosearch&gscoord=" + five_decimals(latitude) + "%7C" +
                                     five_decimals(longitude) + "&gsradius=200&gslimit=10&format=json&formatversion=2");
}

GeoResult<std::string> fetch_geosearch(GeoService& service, double latitude, double longitude,
                                       std::string_view language_code) {
  return service.fetcher->fetch(geosearch_url(service.addresses, latitude, longitude, language_code));
}

void wait_for_geocoder_gap(GeoService& service) {
  // A request that will not go out keeps no gap.
  if (!service.last_request || core::outside_transfers_ended()) return;
  // With the default gap of 1.1 s, a request that returned at 10.0 s and a clock at 10.4 s give a
  // pause of 0.7 s.
  const auto due = *service.last_request + service.min_gap;
  const auto now = service.now();
  if (now < due) service.pause(due - now);
}

GeoResult<std::optional<PlaceName>> lookup_place(GeoService& service, double latitude, double longitude,
                                                 std::string_view language_text) {
  return lookup_place_with(service, latitude, longitude, language_text, false);
}

GeoResult<std::optional<PlaceName>> lookup_place_latest(GeoService& service, double latitude, double longitude,
                                                        std::string_view language_text) {
  return lookup_place_with(service, latitude, longitude, language_text, true);
}

GeoResult<std::optional<PlaceName>> lookup_place_with(GeoService& service, double latitude, double longitude,
                                                      std::string_view language_text, bool latest) {
  // An invalid position leaves before the generation is raised, so it does not supersede a look-up
  // that is still waiting.
  if (!valid_position(latitude, longitude)) return std::optional<PlaceName>();
  const LanguageChoice languages = normalise_languages(language_text);
  const std::string key = place_key(latitude, longitude, languages);
  std::uint64_t number = 0;
  // Counted before the cache is asked, so that even a call answered from the cache supersedes the
  // older ones waiting for the network. Plain look-ups neither raise the number nor heed it.
  if (latest) number = ++service.generation;

  if (auto answer = cached_answer(service, key)) return std::move(*answer);

  // Held until the return, across all requests and the store, so the next waiter with this key
  // finds the finished row.
  core::MutexLock network(service.last_request_mutex);
  // A look-up that held the network lock before may just have stored this key.
  if (auto answer = cached_answer(service, key)) return std::move(*answer);
  // Tested once, after the wait for the lock. If call 8 arrives while call 7 waits, 7 sees the
  // higher number and gives up without a request; once past this line a look-up runs to its end.
  if (latest && service.generation.load() != number) return GeoError::superseded();

  wait_for_geocoder_gap(service);
  auto reverse = service.fetcher->fetch(reverse_url(service.addresses, latitude, longitude, languages));
  // Set before the result is looked at, so a failed request keeps the gap too.
  service.last_request = service.now();
  if (!reverse.ok()) return std::move(reverse).error();

  // A failure here returns before the store, so the locality already fetched is dropped and the
  // next look-up asks for both again.
  MOXEL_ASSIGN_OR_RETURN(std::optional<std::string> landmark,
                         landmark_for(service, latitude, longitude, languages.wiki_language));
  // The English edition is a second try only when the first gave no landmark; for "en" it would
  // repeat the same request.
  if (!landmark && languages.wiki_language != "en") {
    MOXEL_ASSIGN_OR_RETURN(landmark, landmark_for(service, latitude, longitude, "en"));
  }
  std::optional<std::string> locality = parse_locality(core::to_valid_utf8(*reverse));

  std::optional<PlaceName> answer;
  // With neither name the answer stays empty and is stored all the same, which spares the position
  // further requests.
  if (landmark || locality) answer = PlaceName{std::move(landmark), std::move(locality)};
  {
    core::MutexLock lock(service.cache_mutex);
    auto stored = cache_put_place(service.cache, key, answer);
    if (!stored.ok()) return std::move(stored).error();
  }
  return answer;
}

std::optional<std::string> parse_locality(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object() || parsed->contains("error")) return std::nullopt;
  auto address = parsed->find("address");
  if (address == parsed->end() || !address->is_object()) return std::nullopt;
  std::vector<std::string> parts;
  // The first name present wins, so an address with both a town and a suburb yields the town.
  for (const char* name : {"city", "town", "village", "municipality", "hamlet", "suburb"}) {
    if (auto settlement = trimmed_text(*address, name)) {
      parts.push_back(std::move(*settlement));
      break;
    }
  }
  for (const char* name : {"state", "country"})
    if (auto part = trimmed_text(*address, name)) parts.push_back(std::move(*part));
  // City "Berlin", state "Berlin" and country "Germany" give "Berlin, Germany". Only neighbouring
  // parts are compared.
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A city-state named like its region is listed once.
    if (i > 0 && parts[i] == parts[i - 1]) continue;
    if (!line.empty()) line += ", ";
    line += parts[i];
  }
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> parse_landmark(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto query = parsed->find("query");
  if (query == parsed->end() || !query->is_object()) return std::nullopt;
  auto entries = query->find("geosearch");
  if (entries == query->end() || !entries->is_array() || entries->empty()) return std::nullopt;
  std::optional<std::string> best;
  double best_dist = 0;
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    auto dist = entry.find("dist");
    if (dist == entry.end() || !dist->is_number()) continue;
    const double d = dist->get<double>();
    // The request asks for 200 m, but only entries up to 150 m count as being at the position.
    if (!(d <= 150)) continue;
    auto title = trimmed_text(entry, "title");
    if (!title) continue;
    // The strict comparison keeps the earlier entry when two are equally far away.
    if (!best || d < best_dist) {
      best = std::move(title);
      best_dist = d;
    }
  }
  if (!best) return std::nullopt;
  const std::string& title = *best;
  // Cuts a closing qualifier: "Mercury (planet)" becomes "Mercury". Only the last bracket goes,
  // and only with a space before it, so "A (b) (c)" becomes "A (b)".
  if (title.ends_with(')')) {
    const std::string_view inner(title.data(), title.size() - 1);
    if (auto open = inner.rfind(" ("); open != std::string_view::npos) {
      std::string before(core::trim_unicode_space(inner.substr(0, open)));
      if (!before.empty()) return before;
    }
  }
  return best;
}

}  // namespace moxel::geo
