// The failure of the geo services: its kind tells a lost connection from a bad tile or a lookup
// a newer one replaced, which the callers answer differently.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/core_error.hpp"

namespace moxel::geo {

class GeoError {
 public:
  enum class Kind : std::uint8_t { Network, Io, BadTile, Superseded };

  static GeoError network(std::string text) { return GeoError(Kind::Network, std::move(text)); }
  static GeoError io(std::string text) { return GeoError(Kind::Io, std::move(text)); }
  static GeoError bad_tile(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    GeoError e(Kind::BadTile, {});
    e.z_ = z;
    e.x_ = x;
    e.y_ = y;
    return e;
  }
  static GeoError superseded() { return GeoError(Kind::Superseded, {}); }

  Kind kind() const { return kind_; }
  // The payload text of `Network` and `Io`.
  const std::string& text() const { return text_; }

  friend bool operator==(const GeoError&, const GeoError&) = default;

 private:
  GeoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::uint8_t z_ = 0;
  std::uint32_t x_ = 0, y_ = 0;
  friend std::string fmt_geo_error(const GeoError& error);
};

// What users and logs see: "network: …", "io: …", "bad tile z/x/y", "superseded by a newer lookup".
std::string fmt_geo_error(const GeoError& error);

// A value or a GeoError, through the back end's one result template.
template <class T>
using GeoResult = core::Result<T, GeoError>;

// Success without a value.
struct GeoDone {};
using GeoStatus = GeoResult<GeoDone>;

}  // namespace moxel::geo
