// The `tile` route of the `moxel` scheme: map tiles by zoom, column and row, answered by the tile
// service from its disk cache or fetched once from the tile server.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/runtime/media_route.hpp"
#include "geo/tile_service.hpp"

namespace moxel::app {

void add_tile_route(MediaRoutes& routes);

void serve_tile(const RouteCall& call, MediaResponder respond);

// An unsigned decimal: an optional "+", then digits only, at most `most`.
std::optional<std::uint64_t> parse_tile_number(std::string_view text, std::uint64_t most);

// The one-shot answer of a tile request as the route's response.
geo::TileReplyFn reply_with_tile(MediaResponder respond, std::uint8_t z, std::uint32_t x, std::uint32_t y);

}  // namespace moxel::app
