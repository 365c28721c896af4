// Area search: the areas a place name stands for, each with its box and, where the geocoder has
// one, its outline; and the test whether a position lies inside such an area.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/geo_service.hpp"

namespace moxel::geo {

using GeoPoint = std::array<double, 2>;  // longitude, latitude, as GeoJSON has them
using GeoRing = std::vector<GeoPoint>;
using GeoPolygon = std::vector<GeoRing>;  // the outer ring first, then holes

struct AreaOutline {
  std::vector<GeoPolygon> polygons;  // may be empty: the box alone describes the area
  double south = 0, north = 0, west = 0, east = 0;
};

struct AreaMatch {
  std::string key;  // "osm_type/osm_id"
  std::string name;
  std::string label;
  std::string kind;
  AreaOutline outline;
  double importance = 0;
};

GeoResult<std::vector<AreaMatch>> search_areas(GeoService& service, std::string_view query,
                                               std::string_view language_text);
std::string search_url(const GeoAddresses& addresses, std::string_view trimmed_query, const LanguageChoice& languages);
// Never fails: an unusable answer gives no matches. Highest importance first.
std::vector<AreaMatch> parse_area_results(std::string_view body);
bool outline_contains(const AreaOutline& outline, double latitude, double longitude);

}  // namespace moxel::geo
