/*
 * Keeps place names and the bodies of area searches in one SQLite file and builds the keys for the
 * names. Opening tries the file as it is, renames it away if it cannot be opened or given its
 * tables, and then tries once more. The get and put functions work on a bare connection without
 * locking, so the caller must hold the mutex that guards it. Place keys join the rounded position
 * with the cleaned language list, so nearby positions and equivalent language texts meet in one
 * row.
 */
#include "geo/places_cache.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"

namespace moxel::geo {

namespace {

constexpr int kCacheOpenFlags = 0x8006;  // READWRITE | CREATE | NOMUTEX: GeoService guards it

// The found column tells a remembered "no name" from a name; landmark and locality may each be
// null because either can be missing. IF NOT EXISTS lets the batch run at every opening.
constexpr std::string_view kSchema = R"(CREATE TABLE IF NOT EXISTS places (
                key TEXT PRIMARY KEY,
                found INTEGER NOT NULL,
                landmark TEXT,
                locality TEXT,
                fetched_at INTEGER NOT NULL
            );
            CREATE TABLE IF NOT EXISTS searches (
                key TEXT PRIMARY KEY,
                body BLOB NOT NULL,
                fetched_at INTEGER NOT NULL
            ))";

GeoError cache_error(const core::CoreError& error) { return GeoError::io(error.detail()); }

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 is stored as 0 rather than as a negative time.
  return secs < 0 ? 0 : secs;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_language_tag(std::string_view tag) {
  // The length counts the whole tag: "zh-Hant" with 7 characters passes, "zh-Hant-TW" with 10 does
  // not. The strict character set matters because reverse_url joins the tags to its query without
  // escaping them.
  if (tag.size() < 2 || tag.size() > 8 || !is_ascii_letter(tag[0])) return false;
  for (const char c : tag)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') return false;
  return true;
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

GeoResult<index::Connection> open_and_shape(const std::filesystem::path& path) {
  auto opened = index::Connection::open(path.string(), kCacheOpenFlags);
  if (!opened.ok()) return cache_error(opened.error());
  index::Connection connection = std::move(opened).value();
  // SQLite may open a file that is no database without complaint and fail only at the first
  // statement, so creating the tables is part of the test whether the file is usable.
  if (auto shaped = connection.execute_batch(kSchema); !shaped.ok()) return cache_error(shaped.error());
  return connection;
}

}  // namespace

LanguageChoice normalise_languages(std::string_view language_text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  // "de-AT;q=0.9, en" gives the tags "de-AT" and "en", hence "de-AT,en" and the wiki language
  // "de". Unusable parts are skipped and do not count towards the three. A start equal to the size
  // yields one empty part, after which comma + 1 ends the loop.
  while (start <= language_text.size() && tags.size() < 3) {
    std::size_t comma = language_text.find(',', start);
    if (comma == std::string_view::npos) comma = language_text.size();
    std::string_view part = language_text.substr(start, comma - start);
    if (auto semi = part.find(';'); semi != std::string_view::npos) part = part.substr(0, semi);
    part = trim_ascii_space(part);
    if (is_language_tag(part)) tags.emplace_back(part);
    start = comma + 1;
  }
  LanguageChoice choice{"en", "en"};
  if (tags.empty()) return choice;
  choice.accept_language.clear();
  for (std::size_t i = 0; i < tags.size(); ++i) choice.accept_language += (i ? "," : "") + tags[i];
  // Without a hyphen find returns npos, and substr then takes the whole tag.
  const std::string_view first = std::string_view(tags[0]).substr(0, tags[0].find('-'));
  bool letters = first.size() == 2 || first.size() == 3;
  for (const char c : first) letters = letters && is_ascii_letter(c);
  if (letters) {
    choice.wiki_language.clear();
    // Setting bit 0x20 lowers an ASCII letter; it holds only because the loop above admitted
    // nothing but letters.
    for (const char c : first) choice.wiki_language += static_cast<char>(c | 0x20);
  }
  return choice;
}

std::string format_coordinate(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string out(text);
  // A value such as -0.00003 prints with a minus sign; dropping it keeps both sides of zero in the
  // same cell.
  if (out == "-0.0000") return "0.0000";
  return out;
}

std::string place_cell(double latitude, double longitude) {
  return format_coordinate(latitude) + "," + format_coordinate(longitude);
}

// Position 48.85837, 2.29448 with "de,en" gives "48.8584,2.2945|de,en". The order of the tags is
// part of the key, so "en,de" has a row of its own.
std::string place_key(double latitude, double longitude, const LanguageChoice& languages) {
  return place_cell(latitude, longitude) + "|" + languages.accept_language;
}

GeoResult<index::Connection> open_geo_cache(const std::filesystem::path& path) {
  auto first = open_and_shape(path);
  if (first.ok()) return first;
  std::error_code ec;
  // With no file at the path there is nothing to move aside, and a second try would meet the same
  // obstacle.
  if (!std::filesystem::exists(path, ec)) return first;
  // The cache holds nothing that cannot be fetched again, so a damaged one is set aside, not fatal.
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = path;
    aside += ".bad-" + std::to_string(n);
    const int moved = core::rename_no_replace(path, aside);
    // Only a taken name leads to the next number, which keeps earlier set-aside files. Another
    // rename failure ends the attempt with the first error.
    if (moved == EEXIST) continue;
    if (moved != 0) return first;
    core::log_line("[places] " + path.string() + " could not be opened (" + fmt_geo_error(first.error()) +
                   "); moved aside to " + aside.string() + " and started a new cache");
    // A second failure goes to the caller as it is, so a cache that cannot be made does not loop.
    return open_and_shape(path);
  }
  return first;
}

GeoResult<CachedPlace> cache_get_place(index::Connection& cache, const std::string& key) {
  auto row = index::query_row<std::int64_t, std::optional<std::string>, std::optional<std::string>>(
      cache, "SELECT found, landmark, locality FROM places WHERE key = ?1", {key});
  if (!row.ok()) return cache_error(row.error());
  // A missing row calls for a request, whereas a row with found 0 is itself the answer.
  if (!*row) return CachedPlace(NotCached{});
  auto& [found, landmark, locality] = **row;
  if (found != 1) return CachedPlace(CachedNothing{});
  return CachedPlace(PlaceName{std::move(landmark), std::move(locality)});
}

GeoStatus cache_put_place(index::Connection& cache, const std::string& key, const std::optional<PlaceName>& name) {
  constexpr std::string_view kSql =
      "INSERT OR REPLACE INTO places (key, found, landmark, locality, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5)";
  // REPLACE overwrites a row of the same key, so storing twice leaves the newer answer.
  auto stored = name ? index::run_sql(cache, kSql, {key, 1, name->landmark, name->locality, now_seconds()})
                     : index::run_sql(cache, kSql, {key, 0, nullptr, nullptr, now_seconds()});
  if (!stored.ok()) return cache_error(stored.error());
  return GeoDone{};
}

GeoResult<std::optional<std::string>> cache_get_search(index::Connection& cache, const std::string& key) {
  const index::SqlValue args[] = {key};
  auto stmt = index::prepare_bound(cache, "SELECT body FROM searches WHERE key = ?1", args);
  if (!stmt.ok()) return cache_error(stmt.error());
  auto more = (*stmt)->step();
  if (!more.ok()) return cache_error(more.error());
  // No row is a success with an empty optional, distinct from a stored body of zero length.
  if (!*more) return std::optional<std::string>();
  auto bytes = (*stmt)->read_blob(0);
  if (!bytes.ok()) return cache_error(bytes.error());
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

GeoStatus cache_put_search(index::Connection& cache, const std::string& key, std::string_view body) {
  // Bound as a blob so that the body is kept byte for byte, whatever its encoding.
  index::Blob blob{std::vector<std::uint8_t>(body.begin(), body.end())};
  auto stored = index::run_sql(cache, "INSERT OR REPLACE INTO searches (key, body, fetched_at) VALUES (?1, ?2, ?3)",
                               {key, std::move(blob), now_seconds()});
  if (!stored.ok()) return cache_error(stored.error());
  return GeoDone{};
}

}  // namespace moxel::geo
