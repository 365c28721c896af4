// Set-up's geo and tile steps: the one fetcher, the geocoding service over `places.db` and the
// tile service over the data folder's `tiles` folder, with the services' base addresses taken from
// the settings (`geo.tile_server`, `geo.geocoder`, `geo.encyclopedia`; the public servers when unset).
#pragma once

#include <filesystem>
#include <memory>

#include "app/runtime/state_services.hpp"
#include "core/core_error.hpp"
#include "geo/geo_service.hpp"
#include "geo/tile_service.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

geo::GeoAddresses geo_addresses_from_settings(const index::LibraryDb& library);

// A cache that cannot be made at all, or a tile thread the system cannot give, stops set-up.
core::Result<GeoServices> start_geo_services(const std::filesystem::path& data_dir, const index::LibraryDb& library);

}  // namespace moxel::app
