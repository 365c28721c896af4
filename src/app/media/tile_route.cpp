#include "app/media/tile_route.hpp"

#include <string>

#include "core/log.hpp"

namespace moxel::app {

std::optional<std::uint64_t> parse_tile_number(std::string_view text, std::uint64_t most) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > most) return std::nullopt;
  }
  return value;
}

geo::TileReplyFn reply_with_tile(MediaResponder respond, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
  return [respond = std::move(respond), z, x, y](geo::GeoResult<std::string> png) {
    if (png.ok()) {
      // No "Access-Control-Allow-Origin", as for every reply of the loopback server.
      return respond(MediaResponse{
          200, {{"Content-Type", "image/png"}, {"Cache-Control", "public, max-age=86400"}}, std::move(png).value()});
    }
    if (png.error().kind() == geo::GeoError::Kind::BadTile) return respond(empty_response(404));
    core::log_line("[tile] " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ": " +
                   geo::fmt_geo_error(png.error()));
    respond(empty_response(502));
  };
}

void serve_tile(const RouteCall& call, MediaResponder respond) {
  const auto segments = path_segments(call.path);
  if (segments.size() < 4) return respond(empty_response(404));
  const auto z = parse_tile_number(segments[1], 255);
  const auto x = parse_tile_number(segments[2], 4'294'967'295u);
  const auto y = parse_tile_number(segments[3], 4'294'967'295u);
  if (!z || !x || !y) return respond(empty_response(404));
  const auto z8 = static_cast<std::uint8_t>(*z);
  const auto x32 = static_cast<std::uint32_t>(*x);
  const auto y32 = static_cast<std::uint32_t>(*y);
  auto reply = reply_with_tile(std::move(respond), z8, x32, y32);
  if (!call.state->tile_service) return reply(geo::GeoError::io("tile service stopped"));
  // A stored tile is only read, on the request thread, as the grid route reads a made thumbnail:
  // the service's threads are for fetching, and a map asks for dozens of stored tiles at once.
  // The answer is the one the service would give, since a stored tile is served however long
  // the request waited.
  if (geo::tile_in_range(z8, x32, y32))
    if (auto stored = geo::stored_tile(call.state->tile_service->tiles_dir(), z8, x32, y32))
      return reply(std::move(*stored));
  geo::request_tile(*call.state->tile_service, z8, x32, y32, std::move(reply));
}

void add_tile_route(MediaRoutes& routes) { routes.tile = serve_tile; }

}  // namespace moxel::app
