// The built mosaic's pyramid tiles on the `moxel` scheme: /mosaic/{z}/{x}/{y}.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/runtime/media_route.hpp"

namespace moxel::app {

// The path's pieces that read as unsigned 32-bit decimals ("+" allowed, leading zeros too), in
// order; every other piece is left out.
std::vector<std::uint32_t> mosaic_path_numbers(std::string_view path);

// The route, which reads the built mosaic's folder.
void add_mosaic_route(MediaRoutes& routes);

}  // namespace moxel::app
