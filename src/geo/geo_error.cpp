/*
 * Turns a geo failure into one line of text, adding the payload for network and io errors and
 * z/x/y for a bad tile.
 */
#include "geo/geo_error.hpp"

namespace moxel::geo {

std::string fmt_geo_error(const GeoError& error) {
  switch (error.kind()) {
    case GeoError::Kind::Network: return "network: " + error.text_;
    case GeoError::Kind::Io: return "io: " + error.text_;
    case GeoError::Kind::BadTile:
      return "bad tile " + std::to_string(error.z_) + "/" + std::to_string(error.x_) + "/" + std::to_string(error.y_);
    case GeoError::Kind::Superseded: return "superseded by a newer lookup";
  }
  return {};
}

}  // namespace moxel::geo
