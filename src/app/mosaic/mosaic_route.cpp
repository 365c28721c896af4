/*
 * Answers a request for one pyramid tile of the built mosaic. The path is cut at its slashes, the
 * pieces that are numbers become level, column and row, and the tile's bytes are read from the
 * state's mosaic folder; a wrong count of numbers or a failed read gives a 404.
 */
#include "app/mosaic/mosaic_route.hpp"

#include <charconv>

#include "app/mosaic/mosaic_state.hpp"
#include "image/compose/mosaic_pyramid.hpp"

namespace moxel::app {

namespace {

std::optional<std::uint32_t> unsigned_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A value past 32 bits, such as 4294967296, fails here and is dropped like a word, which leaves
  // its path one number short.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

void serve_mosaic(const RouteCall& call, const MediaResponder& respond, const MosaicState& mosaic) {
  const auto numbers = mosaic_path_numbers(call.path);
  if (numbers.size() != 3) return respond(empty_response(404));
  auto bytes = image::read_mosaic_tile(mosaic.mosaic_dir, numbers[0], numbers[1], numbers[2]);
  if (!bytes) return respond(empty_response(404));
  // A new build shows at once at an unchanged address, so nothing is cached. No open
  // Access-Control-Allow-Origin: the front end is same-origin.
  respond(MediaResponse{200, {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}}, std::move(*bytes)});
}

}  // namespace

std::vector<std::uint32_t> mosaic_path_numbers(std::string_view path) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  // With "/mosaic/3/1/2" the word is dropped and 3, 1, 2 remain. The last piece sets start to size
  // + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (auto value = unsigned_piece(path.substr(start, end - start))) numbers.push_back(*value);
    start = end + 1;
  }
  return numbers;
}

void add_mosaic_route(MediaRoutes& routes) { routes.mosaic = route_using<const MosaicState>(serve_mosaic); }

}  // namespace moxel::app
