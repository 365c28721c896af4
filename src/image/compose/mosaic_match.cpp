#include "image/compose/mosaic_match.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace moxel::image {

namespace {

float linear_channel(std::uint8_t c) {
  const float v = static_cast<float>(c) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float lab_f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; }

// IEEE 754 total order of single-precision values as an integer key.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

// The cells placed before a cell that lie within `r` of it (the rows above and the cells to its left).
std::uint64_t cells_in_reach(std::uint64_t r, std::uint64_t cols) {
  return r * std::min(2 * r + 1, cols) + std::min(r, cols - 1);
}

}  // namespace

std::uint32_t starting_spacing(std::size_t tiles, std::uint32_t cols, std::uint32_t gap) {
  if (cols == 0) cols = 1;
  auto s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(tiles)));
  s = s > 0 ? s - 1 : 0;
  s = std::min<std::uint64_t>(s, gap);
  // Likeness comes first: the tiles a cell must pass over for the spacing may be at most a quarter
  // of them, so each cell still picks from three quarters. A spacing that leaves only a handful to
  // choose from repeats one fixed pattern over the page, whatever the target looks like.
  while (s > 0 && cells_in_reach(s, cols) * 4 > tiles) --s;
  return static_cast<std::uint32_t>(s);
}

LabColour srgb_to_lab(Rgb colour) {
  const float r = linear_channel(colour[0]);
  const float g = linear_channel(colour[1]);
  const float b = linear_channel(colour[2]);
  const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
  const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

void build_tile_tree(std::span<const LabColour> colours, std::span<std::uint32_t> indices, unsigned axis) {
  const std::size_t m = indices.size();
  if (m < 2) return;
  const std::size_t mid = m / 2;
  // A strict order (ties by index), so the partition is the same whatever nth_element does inside.
  const auto lower = [&](std::uint32_t i, std::uint32_t j) {
    const auto ki = total_order_key(colours[i][axis]), kj = total_order_key(colours[j][axis]);
    return ki != kj ? ki < kj : i < j;
  };
  std::nth_element(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(mid), indices.end(), lower);
  const unsigned next = (axis + 1) % 3;
  build_tile_tree(colours, indices.first(mid), next);
  build_tile_tree(colours, indices.subspan(mid + 1), next);
}

void nearest_tile(std::span<const LabColour> colours, std::span<const std::uint32_t> tree, unsigned axis,
                  const LabColour& query, const SpacingState& spacing, NearestRecord& best) {
  const std::size_t m = tree.size();
  if (m == 0) return;
  const std::size_t mid = m / 2;
  const std::uint32_t t = tree[mid];
  const LabColour& p = colours[t];
  bool eligible = true;
  if (spacing.r >= 1) {
    for (const auto& [ux, uy] : spacing.placements[t]) {
      const auto dx = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(ux) - spacing.cx));
      const auto dy = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(uy) - spacing.cy));
      if (std::max(dx, dy) <= spacing.r) {
        eligible = false;
        break;
      }
    }
  }
  if (eligible) {
    const float da = p.a - query.a, dl = p.L - query.L, db = p.b - query.b;
    float d = da * da;
    d += dl * dl;
    d += db * db;
    if (!best.found || d < best.distance || (d == best.distance && t < best.tile)) best = {true, d, t};
  }
  const float diff = query[axis] - p[axis];
  const auto lower_part = tree.first(mid);
  const auto upper_part = tree.subspan(mid + 1);
  const auto near = diff < 0 ? lower_part : upper_part;
  const auto far = diff < 0 ? upper_part : lower_part;
  const unsigned next = (axis + 1) % 3;
  nearest_tile(colours, near, next, query, spacing, best);
  if (!best.found || best.distance >= diff * diff) nearest_tile(colours, far, next, query, spacing, best);
}

TileAssignment assign_tiles(std::span<const Rgb> cell_colours, std::uint32_t cols, std::span<const Rgb> tile_colours,
                            std::uint32_t gap) {
  if (tile_colours.empty() || cell_colours.empty()) return {};
  std::vector<LabColour> tiles(tile_colours.size());
  std::transform(tile_colours.begin(), tile_colours.end(), tiles.begin(), srgb_to_lab);
  std::vector<std::uint32_t> tree(tiles.size());
  std::iota(tree.begin(), tree.end(), 0u);
  build_tile_tree(tiles, tree, 0);
  std::vector<LabColour> cells(cell_colours.size());
  std::transform(cell_colours.begin(), cell_colours.end(), cells.begin(), srgb_to_lab);
  if (cols == 0) cols = 1;

  std::uint32_t r = starting_spacing(tiles.size(), cols, gap);

  TileAssignment result;
  result.cells.resize(cells.size());
  for (;;) {
    SpacingState spacing;
    spacing.r = r;
    if (r >= 1) spacing.placements.assign(tiles.size(), {});
    bool complete = true;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      spacing.cx = static_cast<std::uint32_t>(i % cols);
      spacing.cy = static_cast<std::uint32_t>(i / cols);
      NearestRecord best;
      nearest_tile(tiles, tree, 0, cells[i], spacing, best);
      if (!best.found) {
        complete = false;
        break;
      }
      if (r >= 1) {
        auto& list = spacing.placements[best.tile];
        // Rows are visited in order: an entry more than r rows behind is out of reach for good.
        std::erase_if(list, [&](const auto& at) { return spacing.cy - at[1] > r; });
        list.push_back({spacing.cx, spacing.cy});
      }
      result.cells[i] = best.tile;
    }
    if (complete) {
      result.gap_used = r;
      return result;
    }
    --r;
  }
}

}  // namespace moxel::image
