// The geocoding service: reverse geocoding with landmarks over the places cache, with all network
// look-ups of the process one at a time and geocoder requests at least `min_gap` apart.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/held_mutex.hpp"
#include "geo/geo_fetcher.hpp"
#include "geo/places_cache.hpp"

namespace moxel::geo {

struct GeoService {
  GeoService(index::Connection cache_connection, std::shared_ptr<GeoFetcher> geo_fetcher,
             GeoAddresses service_addresses)
      : cache(std::move(cache_connection)), fetcher(std::move(geo_fetcher)), addresses(std::move(service_addresses)) {}

  core::HeldMutex cache_mutex;  // held for one statement; never while waiting for the network lock
  index::Connection cache MOXEL_GUARDED_BY(cache_mutex);
  std::shared_ptr<GeoFetcher> fetcher;
  GeoAddresses addresses;
  // The network lock: held by one look-up or search for all of its requests; taken before
  // `cache_mutex`. `last_request` is when the last geocoder request returned.
  core::HeldMutex last_request_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_request MOXEL_GUARDED_BY(last_request_mutex);
  std::atomic<std::uint64_t> generation{0};
  std::chrono::nanoseconds min_gap{std::chrono::seconds(1) + std::chrono::nanoseconds(100'000'000)};
  // The clock the gap is kept by, and the wait that keeps it: a test puts in a clock of its own.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::nanoseconds)> pause = [](std::chrono::nanoseconds wait) {
    std::this_thread::sleep_for(wait);
  };
};

// None when the position is out of range, not finite, or neither name could be found.
GeoResult<std::optional<PlaceName>> lookup_place(GeoService& service, double latitude, double longitude,
                                                 std::string_view language_text);
// The interactive form: a later call makes this one answer `Superseded` if it has not yet reached
// the network.
GeoResult<std::optional<PlaceName>> lookup_place_latest(GeoService& service, double latitude, double longitude,
                                                        std::string_view language_text);
GeoResult<std::optional<PlaceName>> lookup_place_with(GeoService& service, double latitude, double longitude,
                                                      std::string_view language_text, bool latest);

GeoResult<std::string> fetch_geosearch(GeoService& service, double latitude, double longitude,
                                       std::string_view language_code);
std::string reverse_url(const GeoAddresses& addresses, double latitude, double longitude,
                        const LanguageChoice& languages);
std::string geosearch_url(const GeoAddresses& addresses, double latitude, double longitude,
                          std::string_view language_code);

std::optional<std::string> parse_locality(std::string_view body);
std::optional<std::string> parse_landmark(std::string_view body);

// Holds the network lock and waits out the rest of `min_gap` since the last geocoder request.
void wait_for_geocoder_gap(GeoService& service) MOXEL_REQUIRES(service.last_request_mutex);

}  // namespace moxel::geo
