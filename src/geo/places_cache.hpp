// The places cache `places.db`: remembered reverse-geocoding answers and area searches, keyed by
// position cell or query and by the languages asked. Rows never expire.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_record.hpp"
#include "geo/geo_error.hpp"
#include "index/sqlite.hpp"

namespace moxel::geo {

// GCC 12 takes a moved CachedPlace that holds no name for one that may, and warns that the name's
// optionals are read unset; the variant's index says which one is there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct PlaceName {
  std::optional<std::string> landmark;
  std::optional<std::string> locality;
  friend bool operator==(const PlaceName&, const PlaceName&) = default;

  static constexpr std::string_view json_name = "PlaceName";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("landmark", &PlaceName::landmark),
                      core::json_field("locality", &PlaceName::locality)};
  }
};
#pragma GCC diagnostic pop

struct LanguageChoice {
  std::string accept_language;  // up to three tags joined with ","; "en" when none is usable
  std::string wiki_language;    // 2 or 3 lower-case letters; "en" when the first tag gives none
};

LanguageChoice normalise_languages(std::string_view language_text);
// Four decimals, rounded to nearest; "-0.0000" becomes "0.0000".
std::string format_coordinate(double value);
std::string place_cell(double latitude, double longitude);
std::string place_key(double latitude, double longitude, const LanguageChoice& languages);

// Opens (creating when missing) and makes sure of both tables. A file that cannot be opened as the
// cache is moved aside to `places.db.bad-N` (the first free N from 1), logged once, and a new
// cache is made in its place; only a cache that cannot be made at all is a failure.
GeoResult<index::Connection> open_geo_cache(const std::filesystem::path& path);

struct NotCached {};
struct CachedNothing {};
using CachedPlace = std::variant<NotCached, CachedNothing, PlaceName>;

GeoResult<CachedPlace> cache_get_place(index::Connection& cache, const std::string& key);
// None stores that the position has no name.
GeoStatus cache_put_place(index::Connection& cache, const std::string& key, const std::optional<PlaceName>& name);
GeoResult<std::optional<std::string>> cache_get_search(index::Connection& cache, const std::string& key);
GeoStatus cache_put_search(index::Connection& cache, const std::string& key, std::string_view body);

}  // namespace moxel::geo
