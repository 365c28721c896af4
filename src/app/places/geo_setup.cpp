/*
 * Starts the geo and tile services at set-up. Both share one fetcher, and their base addresses are
 * read from the settings once, so a later change of a setting is not picked up here. Both have to
 * start for a GeoServices to come back; a failure of either is returned as an error.
 */
#include "app/places/geo_setup.hpp"

#include <string>
#include <string_view>

#include "core/data_layout.hpp"
#include "core/log.hpp"
#include "app/runtime/settings.hpp"

namespace moxel::app {

namespace {

constexpr unsigned kTileWorkers = 2;

}  // namespace

geo::GeoAddresses geo_addresses_from_settings(const index::LibraryDb& library) {
  geo::GeoAddresses addresses;
  addresses.tiles = setting_text(&library, core::kTileServer);
  addresses.geocoder = setting_text(&library, core::kGeocoder);
  addresses.encyclopedia = setting_text(&library, core::kEncyclopedia);
  return addresses;
}

core::Result<GeoServices> start_geo_services(const std::filesystem::path& data_dir, const index::LibraryDb& library) {
  const geo::GeoAddresses addresses = geo_addresses_from_settings(library);
  std::shared_ptr<geo::GeoFetcher> fetcher = geo::make_geo_agent();
  // Opened before the tile service starts, so a cache failure returns with no tile workers
  // running.
  auto cache = geo::open_geo_cache(core::data_layout::places_db(data_dir));
  if (!cache.ok())
    return core::CoreError::io("The places cache cannot be opened: " + geo::fmt_geo_error(cache.error()));
  GeoServices services;
  services.geo_service = std::make_shared<geo::GeoService>(std::move(cache).value(), fetcher, addresses);
  MOXEL_ASSIGN_OR_RETURN(services.tile_service, geo::start_tile_service(core::data_layout::tiles_folder(data_dir),
                                                                        fetcher, addresses.tiles, kTileWorkers));
  return services;
}

}  // namespace moxel::app
