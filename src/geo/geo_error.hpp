// The failure of the geo services and the value-or-failure result that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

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

template <class T>
class [[nodiscard]] GeoResult {
 public:
  GeoResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  GeoResult(GeoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const GeoError& error() const& { return std::get<1>(state_); }
  GeoError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, GeoError> state_;
};

// Success without a value.
struct GeoDone {};
using GeoStatus = GeoResult<GeoDone>;

}  // namespace moxel::geo

#define MOXEL_GEO_ASSIGN_OR_RETURN(lhs, ...) \
  MOXEL_GEO_ASSIGN_IMPL_(MOXEL_GEO_NAME_(moxel_geo_result_, __LINE__), lhs, (__VA_ARGS__))
#define MOXEL_GEO_NAME_INNER_(a, b) a##b
#define MOXEL_GEO_NAME_(a, b) MOXEL_GEO_NAME_INNER_(a, b)
#define MOXEL_GEO_ASSIGN_IMPL_(result, lhs, expr) \
  auto result = (expr);                           \
  if (!result.ok()) return std::move(result).error(); \
  lhs = std::move(result).value()
