// The one way the places subsystem reaches the public map services: two GET operations that differ
// only in their time limit, and the base addresses of the three services.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/setting_keys.hpp"
#include "geo/geo_error.hpp"

namespace moxel::geo {

// Scheme and host of each service, no path. The encyclopedia's holds "{lang}" where a request puts
// the language code of the edition it asks.
struct GeoAddresses {
  std::string tiles = std::string(core::kTileServer.fallback);
  std::string geocoder = std::string(core::kGeocoder.fallback);
  std::string encyclopedia = std::string(core::kEncyclopedia.fallback);
};

// "Moxel/0.3.1 (+project address)".
inline constexpr const char* kGeoUserAgent = "Moxel/0.3.1 (+https://moxel.app)";

class GeoFetcher {
 public:
  virtual ~GeoFetcher() = default;
  // The body of a GET within 5 s; a transport failure or a status of 400 or above is `Network`.
  virtual GeoResult<std::string> fetch(const std::string& url) = 0;
  // The same within 30 s.
  virtual GeoResult<std::string> fetch_long(const std::string& url) = 0;
};

// The overall limit of each agent's requests: the whole exchange, from name resolution to the
// body's last byte.
struct GeoAgentLimits {
  std::chrono::milliseconds quick;
  std::chrono::milliseconds patient;
};
inline constexpr GeoAgentLimits kGeoAgentLimits{std::chrono::seconds(5), std::chrono::seconds(30)};

// The web fetcher: a quick and a patient HTTP agent built once and kept for the process. Building
// them does not touch the network.
std::shared_ptr<GeoFetcher> make_geo_agent(GeoAgentLimits limits = kGeoAgentLimits);

}  // namespace moxel::geo
