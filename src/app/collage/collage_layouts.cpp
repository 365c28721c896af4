/*
 * Builds the fixed list of starting layouts, with cells as fractions of the page. The even ones
 * come from grid(), which works out each cell from its column and row; the uneven ones are written
 * out as x, y, w, h.
 */
#include "app/collage/collage_layouts.hpp"

namespace moxel::app {

namespace {

constexpr float kThird = 1.0F / 3.0F;
constexpr float kTwoThirds = 2.0F / 3.0F;

// Row by row from the top, left to right within a row; the products are taken in 32-bit floats.
CollageTemplate grid(const char* id, const char* label, int columns, int rows, float cell_w, float cell_h) {
  CollageTemplate layout{id, label, {}};
  // For 3 columns, 2 rows, width 1/3 and height 0.5, the last cell has c = 2 and r = 1 and lands
  // at x = 2/3, y = 0.5. The cells fill the page only if the caller passes sizes that match the
  // counts.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      layout.cells.push_back({static_cast<float>(c) * cell_w, static_cast<float>(r) * cell_h, cell_w, cell_h});
  return layout;
}

}  // namespace

std::vector<CollageTemplate> collage_layouts() {
  // Cells written by hand must add up by themselves: in big-top-two-below the top takes 0.6 of the
  // height, and the lower two start at y = 0.6 with the other 0.4.
  return {
      grid("single", "One photo", 1, 1, 1, 1),
      grid("two-across", "Two side by side", 2, 1, 0.5F, 1),
      grid("two-down", "Two one above the other", 1, 2, 1, 0.5F),
      grid("three-across", "Three side by side", 3, 1, kThird, 1),
      grid("three-down", "Three one above the other", 1, 3, 1, kThird),
      grid("grid-2x2", "Four in a grid", 2, 2, 0.5F, 0.5F),
      grid("four-across", "Four side by side", 4, 1, 0.25F, 1),
      {"one-big-two-small", "One big, two small", {{0, 0, 0.5F, 1}, {0.5F, 0, 0.5F, 0.5F}, {0.5F, 0.5F, 0.5F, 0.5F}}},
      {"big-top-two-below",
       "One big on top, two below",
       {{0, 0, 1, 0.6F}, {0, 0.6F, 0.5F, 0.4F}, {0.5F, 0.6F, 0.5F, 0.4F}}},
      {"one-big-three-small",
       "One big, three small",
       {{0, 0, 1, kTwoThirds},
        {0, kTwoThirds, kThird, kThird},
        {kThird, kTwoThirds, kThird, kThird},
        {kTwoThirds, kTwoThirds, kThird, kThird}}},
      grid("grid-3x2", "Six in a grid", 3, 2, kThird, 0.5F),
      grid("grid-3x3", "Nine in a grid", 3, 3, kThird, kThird),
  };
}

}  // namespace moxel::app
