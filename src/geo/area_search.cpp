/*
 * Finds named areas for a typed query through a geocoding service and tests whether a point lies
 * in an area found. A search looks in the cache first and asks the service only on a miss, one
 * request at a time and after the required gap. Cached and fresh answers go through the same
 * parser, which skips unusable or repeated elements and sorts the rest by importance. The cache
 * holds the raw body rather than the parsed matches.
 */
#include "geo/area_search.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/http_client.hpp"
#include "core/text.hpp"

namespace moxel::geo {

namespace {

using nlohmann::json;

// Coordinates may arrive as JSON numbers or as text. Text must be a number to its last character:
// "12.5" passes, "12.5x" and the empty text do not.
std::optional<double> number_or_numeric_text(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  double out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return out;
}

// Positions are longitude first, as in GeoJSON, and GeoPoint keeps that order; further values such
// as an altitude are ignored.
std::optional<GeoPoint> parse_position(const json& position) {
  if (!position.is_array() || position.size() < 2) return std::nullopt;
  auto lon = number_or_numeric_text(position[0]);
  auto lat = number_or_numeric_text(position[1]);
  if (!lon || !lat) return std::nullopt;
  return GeoPoint{*lon, *lat};
}

// A ring is usable only when every one of its positions is.
std::optional<GeoRing> parse_ring(const json& ring) {
  if (!ring.is_array()) return std::nullopt;
  GeoRing points;
  for (const json& position : ring) {
    auto point = parse_position(position);
    if (!point) return std::nullopt;
    points.push_back(*point);
  }
  return points;
}

GeoPolygon parse_polygon(const json& rings) {
  GeoPolygon polygon;
  if (!rings.is_array()) return polygon;
  for (const json& ring : rings)
    if (auto points = parse_ring(ring)) polygon.push_back(std::move(*points));
  return polygon;
}

// A missing geometry, or one of another type such as a point, gives an empty list, and
// outline_contains then goes by the bounding box alone. A MultiPolygon nests its ring lists one
// level deeper than a Polygon.
std::vector<GeoPolygon> parse_outline(const json& element) {
  std::vector<GeoPolygon> polygons;
  auto geojson = element.find("geojson");
  if (geojson == element.end() || !geojson->is_object()) return polygons;
  auto type = geojson->find("type");
  auto coordinates = geojson->find("coordinates");
  if (type == geojson->end() || !type->is_string() || coordinates == geojson->end()) return polygons;
  if (*type == "Polygon") {
    GeoPolygon polygon = parse_polygon(*coordinates);
    if (!polygon.empty()) polygons.push_back(std::move(polygon));
  } else if (*type == "MultiPolygon" && coordinates->is_array()) {
    for (const json& rings : *coordinates) {
      if (!rings.is_array()) continue;
      GeoPolygon polygon = parse_polygon(rings);
      if (!polygon.empty()) polygons.push_back(std::move(polygon));
    }
  }
  return polygons;
}

// Type, id and bounding box are required, and without them the element is dropped; label, name,
// kind, importance and polygons have fallbacks or may stay unset.
std::optional<AreaMatch> parse_match(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto osm_type = element.find("osm_type");
  auto osm_id = element.find("osm_id");
  if (osm_type == element.end() || !osm_type->is_string() || osm_id == element.end()) return std::nullopt;
  std::int64_t id = 0;
  // The library counts unsigned numbers as integers too, so they are taken first and refused above
  // the signed 64-bit maximum; negative ids reach the next branch.
  if (osm_id->is_number_integer() && osm_id->is_number_unsigned()) {
    const auto u = osm_id->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    id = static_cast<std::int64_t>(u);
  } else if (osm_id->is_number_integer()) {
    id = osm_id->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  AreaMatch match;
  match.key = osm_type->get<std::string>() + "/" + std::to_string(id);

  auto box = element.find("boundingbox");
  if (box == element.end() || !box->is_array() || box->size() != 4) return std::nullopt;
  double edges[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = number_or_numeric_text((*box)[i]);
    if (!value) return std::nullopt;
    edges[i] = *value;
  }
  // The box lists both latitudes before both longitudes: south, north, west, east.
  match.outline.south = edges[0];
  match.outline.north = edges[1];
  match.outline.west = edges[2];
  match.outline.east = edges[3];

  if (auto label = element.find("display_name"); label != element.end() && label->is_string())
    match.label = label->get<std::string>();
  // Without a name of its own the match takes the label up to the first comma, "Paris, France"
  // giving "Paris". With no comma the whole label is used; an empty result makes
  // parse_area_results skip the match.
  if (auto name = element.find("name");
      name != element.end() && name->is_string() && !name->get_ref<const std::string&>().empty())
    match.name = name->get<std::string>();
  else
    match.name = std::string(core::trim_unicode_space(std::string_view(match.label).substr(0, match.label.find(','))));
  if (auto kind = element.find("addresstype"); kind != element.end() && kind->is_string())
    match.kind = kind->get<std::string>();
  else if (auto type = element.find("type"); type != element.end() && type->is_string())
    match.kind = type->get<std::string>();
  else match.kind = "place";
  std::replace(match.kind.begin(), match.kind.end(), '_', ' ');
  if (auto importance = element.find("importance"); importance != element.end() && importance->is_number())
    match.importance = importance->get<double>();
  match.outline.polygons = parse_outline(element);
  return match;
}

// Even-odd test: counts the edges crossed by a ray towards greater longitudes. In a square from 0
// to 10, the point 5/5 passes one edge, at longitude 10, and is inside; at longitude 12 it passes
// none.
bool inside_ring(const GeoRing& ring, double latitude, double longitude) {
  bool inside = false;
  const std::size_t n = ring.size();
  // j trails i by one and starts at the last point, so the closing edge is tested even if the ring
  // does not repeat its first point.
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double lon_a = ring[i][0], lat_a = ring[i][1];
    const double lon_b = ring[j][0], lat_b = ring[j][1];
    // One end must lie above the latitude and the other not. This skips level edges, which would
    // divide by zero below, and counts a corner shared by two edges consistently.
    if ((lat_a > latitude) != (lat_b > latitude)) {
      const double crossing = lon_a + (latitude - lat_a) * (lon_b - lon_a) / (lat_b - lat_a);
      if (longitude < crossing) inside = !inside;
    }
  }
  return inside;
}

// The cache lock covers only the read, not the parsing. `found` separates a miss from a stored
// answer that parses to no matches.
GeoResult<std::vector<AreaMatch>> stored_matches(GeoService& service, const std::string& key, bool& found) {
  GeoResult<std::optional<std::string>> stored = [&] {
    core::MutexLock lock(service.cache_mutex);
    return cache_get_search(service.cache, key);
  }();
  if (!stored.ok()) return std::move(stored).error();
  found = stored->has_value();
  if (!found) return std::vector<AreaMatch>();
  return parse_area_results(core::to_valid_utf8(**stored));
}

}  // namespace

std::string search_url(const GeoAddresses& addresses, std::string_view trimmed_query, const LanguageChoice& languages) {
  return core::service_url(
      addresses.geocoder,
      "/search?format=jsonv2&q=" + core::percent_encode(trimmed_query) +
          "&limit=8&polygon_geojson=1&polygon_threshold=0.0005&accept-language=" + languages.accept_language);
}

GeoResult<std::vector<AreaMatch>> search_areas(GeoService& service, std::string_view query,
                                               std::string_view language_text) {
  const std::string_view trimmed = core::trim_unicode_space(query);
  if (trimmed.empty()) return std::vector<AreaMatch>();
  const LanguageChoice languages = normalise_languages(language_text);
  // Case is folded for the key only, so "Paris" and "paris" share an entry while the request keeps
  // the typed case. The language is part of the key because the answer depends on it.
  const std::string key = core::to_lower_unicode(trimmed) + "|" + languages.accept_language;

  bool found = false;
  auto cached = stored_matches(service, key, found);
  if (!cached.ok() || found) return cached;

  // Held until the function returns, so requests run one after another. Another thread may have
  // stored this very search during the wait, hence the second look. The cache lock is taken inside
  // this one; taking them in the reverse order elsewhere could deadlock.
  core::MutexLock network(service.last_request_mutex);
  cached = stored_matches(service, key, found);
  if (!cached.ok() || found) return cached;

  wait_for_geocoder_gap(service);
  auto body = service.fetcher->fetch_long(search_url(service.addresses, trimmed, languages));
  // Noted before the result is checked, so a failed request also counts for the next gap.
  service.last_request = service.now();
  if (!body.ok()) return std::move(body).error();
  std::vector<AreaMatch> matches = parse_area_results(core::to_valid_utf8(*body));
  // An answer without usable matches is not stored, so the same query asks the service again.
  if (!matches.empty()) {
    core::MutexLock lock(service.cache_mutex);
    auto stored = cache_put_search(service.cache, key, *body);
    if (!stored.ok()) return std::move(stored).error();
  }
  return matches;
}

std::vector<AreaMatch> parse_area_results(std::string_view body) {
  std::vector<AreaMatch> matches;
  // With exceptions off, malformed JSON comes back as a discarded value and yields no matches.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return matches;
  std::unordered_set<std::string> keys;
  for (const json& element : parsed) {
    auto match = parse_match(element);
    // The first element with a given key wins, in the order of the answer.
    if (!match || keys.contains(match->key) || match->name.empty()) continue;
    keys.insert(match->key);
    matches.push_back(std::move(*match));
  }
  // A total order on the floats keeps a NaN importance from breaking the sort.
  std::stable_sort(matches.begin(), matches.end(), [](const AreaMatch& a, const AreaMatch& b) {
    // The swapped operands sort downwards, 0.9 before 0.4; equal importances keep the answer's
    // order.
    return std::strong_order(b.importance, a.importance) < 0;
  });
  return matches;
}

bool outline_contains(const AreaOutline& outline, double latitude, double longitude) {
  // The negated form also refuses a NaN latitude, for which every comparison is false.
  if (!(latitude >= outline.south && latitude <= outline.north)) return false;
  // A west edge greater than the east one means the box crosses the 180° meridian: from 170 to
  // -170, both 175 and -175 pass and 0 does not.
  if (outline.west <= outline.east) {
    if (!(longitude >= outline.west && longitude <= outline.east)) return false;
  } else if (!(longitude >= outline.west || longitude <= outline.east)) {
    return false;
  }
  if (outline.polygons.empty()) return true;
  for (const GeoPolygon& polygon : outline.polygons) {
    if (polygon.empty() || polygon[0].empty()) continue;
    if (!inside_ring(polygon[0], latitude, longitude)) continue;
    // The first ring is the outer border and later ones are holes. A point in a hole may still lie
    // in another polygon, so the search goes on.
    bool in_hole = false;
    for (std::size_t h = 1; h < polygon.size() && !in_hole; ++h)
      in_hole = !polygon[h].empty() && inside_ring(polygon[h], latitude, longitude);
    if (!in_hole) return true;
  }
  return false;
}

}  // namespace moxel::geo
