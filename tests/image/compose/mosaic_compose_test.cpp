// The mosaic's picture work: colour matching under the spacing rule, sizes and grids, the blend,
// signatures, the draft, the full build with its callbacks, and the stored tile pyramid.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <set>

#include "fixtures.hpp"
#include "image/compose/mosaic_full.hpp"
#include "image/compose/mosaic_match.hpp"
#include "image/compose/mosaic_pyramid.hpp"
#include "image/compose/mosaic_render.hpp"
#include "image/photo_decode.hpp"

namespace moxel::image {
namespace {

using testing::flat_rgb;
using testing::gradient_rgb;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_jpeg;

using testing::pixel;

// Compares two colours channel by channel; a difference equal to the tolerance still passes. Exact
// equality would be too strict for photos that went through lossy JPEG encoding before being read
// back.
bool near(Rgb a, Rgb b, int tolerance) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int{a[k]} - int{b[k]}) > tolerance) return false;
  return true;
}

TEST(MosaicMatchTest, LabOfBlackAndWhite) {
  const LabColour white = srgb_to_lab({255, 255, 255});
  EXPECT_NEAR(white.L, 100.0f, 0.01f);
  // The matrix rows are rounded, so white lands a hundredth off the neutral axis.
  EXPECT_NEAR(white.a, 0.0f, 0.02f);
  EXPECT_NEAR(white.b, 0.0f, 0.02f);
  const LabColour black = srgb_to_lab({0, 0, 0});
  // EXPECT_FLOAT_EQ against zero leaves room for just a few of the tiniest float steps, so a and b
  // of black must be practically exact, while L may be off by 1e-4.
  EXPECT_NEAR(black.L, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(black.a, 0.0f);
  EXPECT_FLOAT_EQ(black.b, 0.0f);
}

// Runs small grids whose answers can be checked by hand. Cells are in row order, gap is the
// spacing asked for and gap_used the one the matcher reports, which may be smaller. The expected
// numbers are indices into tiles, so swapping two tiles in a case changes its answer.
TEST(MosaicMatchTest, HandWorkedAssignments) {
  const Rgb k{0, 0, 0}, w{255, 255, 255}, r{250, 10, 10}, g{10, 240, 20}, grey{128, 128, 128};
  const auto sixteen = [](Rgb c) { return std::vector<Rgb>(16, c); };
  struct Case {
    const char* what;
    std::vector<Rgb> cells;
    std::uint32_t cols;
    std::vector<Rgb> tiles;
    std::uint32_t gap;
    std::vector<std::uint32_t> expected;
    std::uint32_t gap_used;
  };
  // Sixteen equal tiles are the fewest that keep a spacing of 1, since its four earlier neighbours
  // are then exactly a quarter of them. With three grey cells in a row, cell 0 takes tile 0, cell
  // 1 touches it and takes tile 1, and cell 2 is two columns away and takes tile 0 again.
  const Case cases[] = {
      {"one tile: the first pass fails at the second cell", {k, w, k, w, k, w}, 3, {grey}, 5, {0, 0, 0, 0, 0, 0}, 0},
      {"gap 0: the plain nearest, repeats allowed", {k, w, k, w}, 2, {w, k}, 0, {1, 0, 1, 0}, 0},
      {"nearest by colour", {r, g, w, k}, 4, {k, g, w, r}, 0, {3, 1, 2, 0}, 0},
      {"equal tiles: the lower index unless it is too close", {grey, grey, grey}, 3, sixteen(grey), 1, {0, 1, 0}, 1},
      {"two columns away is far enough; the spacing keeps three quarters to choose from",
       {grey, grey, grey, grey},
       4,
       sixteen(grey),
       3,
       {0, 1, 0, 1},
       1},
      {"fewer than 16 tiles: repeats may touch rather than the colour be wrong",
       {grey, grey, grey, grey},
       2,
       {grey, grey},
       1,
       {0, 0, 0, 0},
       0},
      {"a diagonal neighbour is too close", {grey, grey, grey, grey}, 2, sixteen(grey), 1, {0, 1, 2, 3}, 1},
      {"no cells", {}, 3, {grey}, 1, {}, 0},
      {"no tiles", {grey}, 1, {}, 1, {}, 0},
      {"a columns value of 0 counts as 1", {k, k}, 0, sixteen(k), 1, {0, 1}, 1},
  };
  for (const Case& c : cases) {
    const TileAssignment a = assign_tiles(c.cells, c.cols, c.tiles, c.gap);
    EXPECT_EQ(a.cells, c.expected) << c.what;
    EXPECT_EQ(a.gap_used, c.gap_used) << c.what;
  }
}

// Checks the matcher's nearest search against a plain scan over the tiles, which is slow but easy
// to trust as a reference.
TEST(MosaicMatchTest, TheTreeFindsExactlyTheNearestWithTheLowestIndexOnTies) {
  // The fixed seed repeats the same colours on each run with a given standard library, so a
  // failing cell can be reproduced.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> channel(0, 255);
  // A coarse palette gives many equal colours, so ties are tested too.
  std::vector<Rgb> tiles(300), cells(500);
  // Dividing by 64 and multiplying back leaves four values per channel: 0, 64, 128 and 192. That
  // makes at most 64 different colours for 300 tiles, so duplicates are certain.
  for (auto& t : tiles)
    t = {std::uint8_t(channel(random) / 64 * 64), std::uint8_t(channel(random) / 64 * 64),
         std::uint8_t(channel(random) / 64 * 64)};
  for (auto& c : cells)
    c = {std::uint8_t(channel(random)), std::uint8_t(channel(random)), std::uint8_t(channel(random))};
  // With spacing 0 no tile is ruled out by its neighbours, so the result depends on colour and
  // index alone.
  const TileAssignment a = assign_tiles(cells, 25, tiles, 0);
  ASSERT_EQ(a.cells.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const LabColour q = srgb_to_lab(cells[i]);
    std::uint32_t best = 0;
    float best_d = 0;
    for (std::uint32_t t = 0; t < tiles.size(); ++t) {
      const LabColour p = srgb_to_lab(tiles[t]);
      // Float rounding depends on the order of the additions. Summing a, then L, then b is part of
      // the comparison: another order could settle a near tie differently.
      float d = (p.a - q.a) * (p.a - q.a);
      d += (p.L - q.L) * (p.L - q.L);
      d += (p.b - q.b) * (p.b - q.b);
      // The strict comparison keeps the first tile among equal distances, which is the
      // lowest-index rule under test. The check for t == 0 gives best_d its first real value.
      if (t == 0 || d < best_d) best = t, best_d = d;
    }
    ASSERT_EQ(a.cells[i], best) << "cell " << i;
  }
}

// Replays the matching by brute force: each cell's tile must be the nearest (lowest index on ties)
// of those not placed within `spacing` cells before it.
void expect_nearest_allowed(const std::vector<Rgb>& cells, std::uint32_t cols, const std::vector<Rgb>& tiles,
                            const TileAssignment& a, std::uint32_t spacing) {
  // This check keeps the loops below from reading past a.cells. A failed ASSERT returns from this
  // helper only, so the calling test carries on after it.
  ASSERT_EQ(a.cells.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const LabColour q = srgb_to_lab(cells[i]);
    std::optional<std::uint32_t> best;
    float best_d = 0;
    for (std::uint32_t t = 0; t < tiles.size(); ++t) {
      bool allowed = true;
      // Only earlier cells count, because the matching is replayed in row order. With spacing 1 on
      // 10 columns, cell 11 (row 1, column 1) is compared against cells 0, 1, 2 and 10.
      for (std::size_t j = 0; j < i && allowed; ++j) {
        // The casts to a signed type come before the subtraction; unsigned positions would wrap
        // round when the earlier cell lies further left. The larger of dx and dy is the distance,
        // so diagonal neighbours count as one cell away.
        const auto dx = std::abs(static_cast<long>(j % cols) - static_cast<long>(i % cols));
        const auto dy = std::abs(static_cast<long>(j / cols) - static_cast<long>(i / cols));
        allowed = !(a.cells[j] == t && spacing >= 1 && std::max(dx, dy) <= static_cast<long>(spacing));
      }
      if (!allowed) continue;
      const LabColour p = srgb_to_lab(tiles[t]);
      float d = (p.a - q.a) * (p.a - q.a);
      d += (p.L - q.L) * (p.L - q.L);
      d += (p.b - q.b) * (p.b - q.b);
      if (!best || d < best_d) best = t, best_d = d;
    }
    // An empty best means the spacing ruled out every tile for this cell. The reported spacing
    // must therefore leave a choice everywhere, or the check stops here.
    ASSERT_TRUE(best) << "cell " << i;
    ASSERT_EQ(a.cells[i], *best) << "cell " << i;
  }
}

// Straight-line distance in Lab, the CIE 1976 colour difference. The root matters here because the
// values are averaged and held against a limit in ΔE; for merely ranking tiles the squared
// distance is enough.
float delta_e(Rgb x, Rgb y) {
  const LabColour p = srgb_to_lab(x), q = srgb_to_lab(y);
  return std::sqrt((p.L - q.L) * (p.L - q.L) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

TEST(MosaicMatchTest, AHundredTilesKeepThreeQuartersOfThemToChooseFrom) {
  std::vector<Rgb> tiles;
  tiles.reserve(100);
  // The casts lose nothing: at i = 99 the channels are 198, 57 and 99. Each tile has its own
  // colour, so a repeat in the result is a repeated tile and not a lookalike.
  for (int i = 0; i < 100; ++i) tiles.push_back({std::uint8_t(i * 2), std::uint8_t(255 - i * 2), std::uint8_t(i)});
  // Equal cells all want the same tile, which leaves the spacing as the sole cause of variety in
  // the result.
  const std::vector<Rgb> cells(100, Rgb{100, 100, 100});
  // Spacing 3 on 10 columns passes over 24 tiles; 4 would pass over 40 of the 100.
  const TileAssignment a = assign_tiles(cells, 10, tiles, 20);
  EXPECT_EQ(a.gap_used, 3u);
  expect_nearest_allowed(cells, 10, tiles, a, 3);
  // Deterministic.
  EXPECT_EQ(assign_tiles(cells, 10, tiles, 20).cells, a.cells);
  // The wanted spacing is never exceeded.
  EXPECT_EQ(assign_tiles(cells, 10, tiles, 2).gap_used, 2u);
}

// Checks the spacing the matcher begins with: it is capped by the wanted gap and by how many tiles
// the neighbours would use up. For 10,000 tiles the quarter that may be passed over is 2,500;
// spacing 34 takes 2 × 34² + 2 × 34 = 2,380, while 35 would take 2,520. With 15 tiles the quarter
// is 3.75, less than the 4 that spacing 1 needs, so the answer is 0.
TEST(MosaicMatchTest, StartingSpacing) {
  struct Case {
    std::size_t tiles;
    std::uint32_t cols, gap, expected;
  };
  // (tiles, columns, wanted, started at): cells within reach of spacing r on wide grids are 2r² + 2r.
  const Case cases[] = {{1, 13, 8, 0},   {15, 13, 8, 0},         {16, 13, 8, 1},      {37, 13, 8, 1}, {48, 13, 8, 2},
                        {240, 21, 8, 5}, {10'000, 100, 200, 34}, {10'000, 100, 5, 5}, {37, 13, 0, 0}, {37, 1, 8, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(starting_spacing(c.tiles, c.cols, c.gap), c.expected) << c.tiles << " tiles, " << c.cols << " columns";
}

// A 13 × 20 page of a grey tower against a sky that pales toward the horizon, over green ground,
// made from 37 plain tiles around the colour wheel with "no repeats within 8": the page shows the
// target, each cell's tile is the nearest one the spacing allows, and the page drawn from the tiles
// is on average within 25 ΔE (CIE 1976) of the target's cells: about 23 at spacing 1, where the
// plain nearest tiles, repeats side by side, give about 9 (the six blues of the wheel must take
// turns in the sky).
TEST(MosaicMatchTest, APageOfFewTilesResemblesItsTarget) {
  constexpr std::uint32_t kCols = 13, kRows = 20, kSide = 12;
  DecodedPicture target = flat_rgb(kCols * kSide, kRows * kSide, 0, 0, 0);
  for (std::uint32_t y = 0; y < target.height; ++y)
    for (std::uint32_t x = 0; x < target.width; ++x) {
      // Integer division gives each pixel the row and column of its 12 by 12 block, so each block
      // is one flat colour and its mean below is that colour exactly.
      const std::uint32_t row = y / kSide, col = x / kSide;
      Rgb c{static_cast<std::uint8_t>(60 + row * 6), static_cast<std::uint8_t>(120 + row * 4), 225};  // sky
      if (col >= 5 && col <= 7 && row >= 4) c = {128, 126, 122};                                      // tower
      // The order of these assignments decides what lies in front: ground comes last and covers
      // the foot of the tower in rows 17 to 19.
      if (row >= 17) c = {70, 140, 55};                                                               // ground
      std::copy(c.begin(), c.end(), target.samples.begin() + (std::size_t{y} * target.width + x) * 3);
    }
  const std::vector<Rgb> cells = cell_colours(target, kCols, kRows);

  std::vector<Rgb> tiles;
  for (int i = 0; i < 36; ++i) {
    // Converts hue, saturation 0.8 and lightness to RGB: twelve hues 30 degrees apart at each of
    // three lightnesses. c is the spread between the strongest and weakest channel, x the channel
    // in between and m the lift added to all three. For i = 12, hue 0 and lightness 0.5 give c =
    // 0.8, x = 0 and m = 0.1, so the tile is (229, 25, 25) after the cast cuts off the fractions.
    const float h = static_cast<float>(i % 12) * 30.0f, l = std::array{0.3f, 0.5f, 0.72f}[i / 12],
                c = (1 - std::abs(2 * l - 1)) * 0.8f;
    const float x = c * (1 - std::abs(std::fmod(h / 60.0f, 2.0f) - 1)), m = l - c / 2;
    const std::array<float, 3> rgb = h < 60    ? std::array{c, x, 0.f}
                                     : h < 120 ? std::array{x, c, 0.f}
                                     : h < 180 ? std::array{0.f, c, x}
                                     : h < 240 ? std::array{0.f, x, c}
                                     : h < 300 ? std::array{x, 0.f, c}
                                               : std::array{c, 0.f, x};
    tiles.push_back({static_cast<std::uint8_t>((rgb[0] + m) * 255), static_cast<std::uint8_t>((rgb[1] + m) * 255),
                     static_cast<std::uint8_t>((rgb[2] + m) * 255)});
  }
  // A neutral tile close to the tower's (128, 126, 122); the 36 tiles before it are all strongly
  // coloured.
  tiles.push_back({128, 128, 128});

  // A quarter of 37 tiles is 9.25. Spacing 1 passes over 4 tiles and spacing 2 would pass over 12,
  // so the wanted 8 comes down to 1.
  const TileAssignment a = assign_tiles(cells, kCols, tiles, 8);
  EXPECT_EQ(a.gap_used, 1u);
  expect_nearest_allowed(cells, kCols, tiles, a, a.gap_used);

  // The page drawn from the tiles, read back cell by cell.
  std::vector<std::vector<std::uint8_t>> grids;
  grids.reserve(tiles.size());
  for (const Rgb& t : tiles) grids.push_back(signature_from_image(flat_rgb(24, 24, t[0], t[1], t[2])).tiny);
  std::vector<const std::vector<std::uint8_t>*> grid_of;
  grid_of.reserve(grids.size());
  // grid_of points into grids, so grids must be complete before this loop and must not grow or go
  // away until the draft is drawn.
  for (const auto& g : grids) grid_of.push_back(&g);
  const DecodedPicture page = render_draft(cells, kCols, kRows, a.cells, grid_of, 0, kSide);
  const std::vector<Rgb> drawn = cell_colours(page, kCols, kRows);
  float error = 0, plain = 0;
  // This second assignment ignores spacing and serves the failure message alone: it shows how much
  // of the error comes from the palette itself and how much from keeping repeats apart.
  const TileAssignment nearest = assign_tiles(cells, kCols, tiles, 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    error += delta_e(drawn[i], cells[i]);
    plain += delta_e(tiles[nearest.cells[i]], cells[i]);
  }
  error /= static_cast<float>(cells.size());
  plain /= static_cast<float>(cells.size());
  EXPECT_LT(error, 25.0f) << "the plain nearest tiles are " << plain << " ΔE off";
  // No column pattern: the tower stands apart from the sky beside it and the ground below it.
  EXPECT_NE(a.cells[10 * kCols + 1], a.cells[10 * kCols + 6]);
  // A cell's index is row × kCols + column, so this compares row 10 with row 18 in column 6, tower
  // against ground.
  EXPECT_NE(a.cells[10 * kCols + 6], a.cells[18 * kCols + 6]);
}

TEST(MosaicRenderTest, SizesGridsAndDraftCells) {
  // Cell counts are rounded down: 2480 / 118 is 21.02 and 3508 / 118 is 29.7, giving 21 by 29. A
  // cell larger than the page still yields a grid of one.
  EXPECT_EQ(mosaic_grid(2480, 3508, 118), std::pair(21u, 29u));
  EXPECT_EQ(mosaic_grid(100, 100, 500), std::pair(1u, 1u));
  EXPECT_EQ(draft_cell_px(50, 100), 12u);
  // The draft's cell size stays between these two results at the extremes: 2 pixels for a very
  // wide grid and 24 for a small one. At 50 by 100 cells, 12 pixels each make a draft of 600 by
  // 1200.
  EXPECT_EQ(draft_cell_px(1000, 10), 2u);
  EXPECT_EQ(draft_cell_px(10, 10), 24u);
  EXPECT_EQ(cell_rect(1, 3, 1, 1000, 10), (CellRect{333, 0, 333, 10}));
  // Cell edges are rounded down from the exact thirds: 0, 333, 666 and 1000. The last cell is one
  // pixel wider, so the cells cover the page without a gap or an overlap.
  EXPECT_EQ(cell_rect(2, 3, 1, 1000, 10), (CellRect{666, 0, 334, 10}));
  // 232 is 8 pixels for each of the 29 rows, the longer side of the grid. For the 2 by 2 grid that
  // would be 16, which is raised to 64; the last case stops at 16384.
  EXPECT_EQ(target_decode_side(21, 29, 1), 232u);
  EXPECT_EQ(target_decode_side(2, 2, 1), 64u);
  EXPECT_EQ(target_decode_side(1000, 10, 9), 16384u);
}

TEST(MosaicRenderTest, BlendPullsTheMeanTowardTheCell) {
  struct Case {
    float blend;
    Rgb tile, target, expected;
  };
  // NaN fails every ordered comparison, so an ordinary clamp lets it through; the expected result
  // is that it counts as no blend. Values above 1 and below 0 count as 1 and 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{0.5f, {100, 100, 100}, {200, 0, 100}, {150, 50, 100}},
                        Case{1.5f, {100, 100, 100}, {200, 0, 100}, {200, 0, 100}},
                        Case{-1, {100, 100, 100}, {200, 0, 100}, {100, 100, 100}},
                        Case{nan, {100, 100, 100}, {200, 0, 100}, {100, 100, 100}}}) {
    DecodedPicture tile = flat_rgb(4, 4, c.tile[0], c.tile[1], c.tile[2]);
    blend_toward(tile, c.target, c.blend);
    EXPECT_EQ(pixel(tile, 3, 3), c.expected) << c.blend;
  }
  // Detail stays and the result stops at the ends of the range.
  DecodedPicture two{2, 1, PixelLayout::Rgb8, {250, 250, 250, 10, 10, 10}};
  // One shift serves the whole tile, which is what keeps its detail: 10 + 125 gives 135, and 250 +
  // 125 = 375 is cut to 255 where a bare 8-bit value would wrap round.
  blend_toward(two, {255, 255, 255}, 1);
  EXPECT_EQ(pixel(two, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(two, 1, 0), (Rgb{135, 135, 135}));  // mean 130, shift 125
}

TEST(MosaicRenderTest, SignaturesAndCellColours) {
  // 300 × 100: the left and right thirds red and blue, the centre square green.
  DecodedPicture wide = flat_rgb(300, 100, 255, 0, 0);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 100; x < 300; ++x) {
      const std::size_t at = (std::size_t{y} * 300 + x) * 3;
      wide.samples[at] = 0;
      wide.samples[at + 1] = x < 200 ? 200 : 0;
      wide.samples[at + 2] = x < 200 ? 0 : 255;
    }
  const TileColours sig = signature_from_image(wide);
  ASSERT_EQ(sig.tiny.size(), 432u);
  // Pure green proves that the signature is taken from the centre square, columns 100 to 199. Any
  // red or blue from the sides would show up in the average.
  EXPECT_EQ(sig.avg, (Rgb{0, 200, 0}));
  const TileColours one = signature_from_image(flat_rgb(1, 1, 9, 99, 199));
  EXPECT_EQ(one.avg, (Rgb{9, 99, 199}));
  // The tiny grid is 12 × 12 pixels of 3 bytes, hence 432. Even a one-pixel photo must fill it, so
  // the far corner is read here.
  EXPECT_EQ(pixel(DecodedPicture{12, 12, PixelLayout::Rgb8, one.tiny}, 11, 11), (Rgb{9, 99, 199}));

  // Each cell's colour is the rounded mean of its block.
  DecodedPicture sample = flat_rgb(16, 8, 10, 20, 30);
  for (std::uint32_t y = 0; y < 8; ++y)
    sample.samples[(std::size_t{y} * 16 + 15) * 3] = 73;  // one column of the right cell
  const auto colours = cell_colours(sample, 2, 1);
  EXPECT_EQ(colours[0], (Rgb{10, 20, 30}));
  EXPECT_EQ(colours[1], (Rgb{18, 20, 30}));  // (7 × 10 + 73) / 8 = 17.875
}

TEST(MosaicRenderTest, TheDraftDrawsEachCellsGridAndShortGridsBlack) {
  const std::vector<std::uint8_t> red(432, 0), full_blue = [] {
    std::vector<std::uint8_t> g(432, 0);
    // Starting at 2 and stepping by 3 sets the blue byte of each pixel.
    for (std::size_t i = 2; i < g.size(); i += 3) g[i] = 255;
    return g;
  }();
  // One byte short of a full grid and filled with white, so any attempt to draw it would stand out
  // against the black that is expected.
  std::vector<std::uint8_t> short_grid(431, 255);
  const std::vector<const std::vector<std::uint8_t>*> grids{&full_blue, &short_grid};
  const std::vector<Rgb> cells{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // Each entry picks a grid: cells 0 and 2 share the blue one and the middle cell gets the short
  // one.
  const std::vector<std::uint32_t> assignment{0, 1, 0};
  const DecodedPicture draft = render_draft(cells, 3, 1, assignment, grids, 0, 10);
  EXPECT_EQ(draft.width, 30u);
  EXPECT_EQ(draft.height, 10u);
  EXPECT_EQ(pixel(draft, 5, 5), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel(draft, 15, 5), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(draft, 25, 5), (Rgb{0, 0, 255}));
  // JPEG qualities beyond the range are brought into it.
  EXPECT_TRUE(jpeg_bytes(draft, 0).ok());
  EXPECT_TRUE(jpeg_bytes(draft, 250).ok());
}

// Gives each test three flat JPEG photos and a 3 by 2 grid on a 90 by 40 page. The callbacks note
// what the build reports in the members below and answer from cancel_after_ and substitute_, which
// a test sets beforehand. The notes pile up over several builds in one test, so a test that counts
// again must clear them first.
class FullMosaicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      paths_.push_back(folder_ / ("tile" + std::to_string(i) + ".jpg"));
      write_jpeg(paths_.back(), flat_rgb(40, 30, colours_[i][0], colours_[i][1], colours_[i][2]));
    }
  }
  // The callbacks hold a pointer to the fixture and change its members without a lock, so they
  // rely on the build not calling them at the same time from several threads.
  FullMosaicCallbacks callbacks() {
    FullMosaicCallbacks c;
    c.progress = [this](std::uint64_t done, std::uint64_t total) {
      progress_.push_back({done, total});
      // Returning false asks the build to stop. With cancel_after_ unset the answer is always
      // true; with 0 even the opening report stops it.
      return !(cancel_after_ && done >= *cancel_after_);
    };
    c.substitute = [this](std::uint32_t failed) -> std::optional<std::uint32_t> {
      substituted_.push_back(failed);
      // An empty answer means there is no replacement, and the build then fails naming the photo.
      return substitute_;
    };
    c.preview = [this](const DecodedPicture&) { ++previews_; };
    return c;
  }
  FullMosaicInput input(const std::vector<std::uint32_t>& assignment) {
    // The list a caller passes in braces is gone at the end of its statement. The copy in the
    // fixture lives as long as the test, so the returned input can be changed and used in later
    // statements.
    assignment_ = assignment;
    return FullMosaicInput{cells_, 3, 2, assignment_, paths_, 90, 40, 0, 2};
  }

  TempFolder folder_;
  const std::vector<Rgb> colours_{{200, 30, 30}, {30, 200, 30}, {30, 30, 200}};
  std::vector<std::filesystem::path> paths_;
  std::vector<Rgb> cells_ = std::vector<Rgb>(6, Rgb{0, 0, 0});
  std::vector<std::uint32_t> assignment_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
  std::vector<std::uint32_t> substituted_;
  std::optional<std::uint32_t> substitute_;
  std::optional<std::uint64_t> cancel_after_;
  int previews_ = 0;
};

TEST_F(FullMosaicTest, EveryCellShowsItsPhotoOneJobPerPhoto) {
  auto page = render_full(input({0, 1, 2, 2, 1, 0}), callbacks());
  ASSERT_TRUE(page.ok()) << page.error().detail();
  EXPECT_EQ(page->width, 90u);
  EXPECT_EQ(page->height, 40u);
  const std::uint32_t order[] = {0, 1, 2, 2, 1, 0};
  for (std::uint32_t cell = 0; cell < 6; ++cell) {
    const CellRect r = cell_rect(cell, 3, 2, 90, 40);
    // Reads the middle of each cell, away from neighbouring photos. The tolerance of 6 absorbs the
    // JPEG loss.
    EXPECT_TRUE(near(pixel(*page, r.x + r.w / 2, r.y + r.h / 2), colours_[order[cell]], 6)) << cell;
  }
  EXPECT_EQ(progress_.front(), (std::pair<std::uint64_t, std::uint64_t>(0, 3)));
  EXPECT_EQ(progress_.back(), (std::pair<std::uint64_t, std::uint64_t>(3, 3)));
  // Progress counts photos, not cells: six cells use three photos, so the reports run 0, 1, 2, 3.
  EXPECT_EQ(progress_.size(), 4u);
  EXPECT_GE(previews_, 2);
}

TEST_F(FullMosaicTest, AVanishedPhotoIsReplacedOrNamed) {
  std::filesystem::remove(paths_[1]);
  substitute_ = 2;
  auto page = render_full(input({0, 1, 0, 1, 0, 1}), callbacks());
  ASSERT_TRUE(page.ok()) << page.error().detail();
  // Three cells use the missing photo, yet the replacement is asked for once.
  EXPECT_EQ(substituted_, std::vector<std::uint32_t>{1});
  const CellRect r = cell_rect(1, 3, 2, 90, 40);
  EXPECT_TRUE(near(pixel(*page, r.x + 5, r.y + 5), colours_[2], 6));

  // With no replacement on offer, the same missing file must now end the build.
  substitute_.reset();
  auto failed = render_full(input({0, 1, 0, 1, 0, 1}), callbacks());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Image);
  EXPECT_TRUE(failed.error().detail().starts_with("tile1.jpg could not be read: ")) << failed.error().detail();
}

TEST_F(FullMosaicTest, CancellingAndTooLargePages) {
  cancel_after_ = 0;
  auto cancelled = render_full(input({0, 1, 2, 0, 1, 2}), callbacks());
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().detail(), "Cancelled.");
  EXPECT_EQ(previews_, 1);  // only the blank one
  // Now the opening report passes and the build is stopped once the first photo is done.
  cancel_after_ = 1;
  previews_ = 0;
  EXPECT_EQ(render_full(input({0, 1, 2, 0, 1, 2}), callbacks()).error().detail(), "Cancelled.");

  FullMosaicInput huge = input({0, 0, 0, 0, 0, 0});
  huge.page_w = 16385;
  // The earlier builds left reports behind. Clearing them lets the last check prove that an
  // oversized page is refused before any progress is reported.
  progress_.clear();
  EXPECT_EQ(render_full(huge, callbacks()).error().detail(),
            "That page would be 16385 by 40 pixels; the longest side can be at most 16384. Choose a smaller page or "
            "a lower resolution.");
  EXPECT_TRUE(progress_.empty());
}

TEST(MosaicPyramidTest, LevelsAndTheirTiles) {
  // Each further level halves the page until it fits one 256-pixel tile. A side of 256 fits at
  // once, 257 needs one halving, and 1000 goes to 500 and then 250, which makes three levels.
  EXPECT_EQ(pyramid_levels(256, 100), 1u);
  EXPECT_EQ(pyramid_levels(1000, 600), 3u);
  EXPECT_EQ(pyramid_levels(257, 257), 2u);

  TempFolder folder;
  const auto dir = folder / "mosaic";
  auto info = write_tile_pyramid(gradient_rgb(1000, 600), dir, 300,
                                 [](const PyramidInfo& p) { return "levels " + std::to_string(p.levels); });
  ASSERT_TRUE(info.ok()) << info.error().detail();
  EXPECT_EQ(*info, (PyramidInfo{1000, 600, 300, 3}));
  // Level 2 is the full size: 1000 by 600 needs 4 by 3 tiles. Level 1 is 500 by 300 and needs 2 by
  // 2, level 0 is 250 by 150 and needs one. The loops run one step past each edge to check that no
  // tile exists there.
  for (auto [z, cols, rows] : {std::tuple{2u, 4u, 3u}, {1u, 2u, 2u}, {0u, 1u, 1u}})
    for (std::uint32_t x = 0; x <= cols; ++x)
      for (std::uint32_t y = 0; y <= rows; ++y)
        EXPECT_EQ(read_mosaic_tile(dir, z, x, y).has_value(), x < cols && y < rows) << z << "/" << x << "/" << y;
  EXPECT_FALSE(read_mosaic_tile(dir, 9, 0, 0));
  auto full = decode_photo(dir / "full.png");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->width, 1000u);
  const auto record = read_bytes(dir / kMosaicRecordFile);
  EXPECT_EQ(std::string(record.begin(), record.end()), "levels 3");
  // A tile at the edge is padded with the background colour.
  auto edge = read_mosaic_tile(dir, 0, 0, 0);
  auto tile = decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(edge->data()), edge->size()));
  ASSERT_TRUE(tile.ok());
  EXPECT_EQ(tile->width, 256u);
  // The level 0 picture covers 250 by 150 pixels of its tile, so pixel (255, 255) lies in the
  // padding.
  EXPECT_TRUE(near(pixel(to_rgb8(*tile), 255, 255), {43, 43, 47}, 4));
}

TEST(MosaicPyramidTest, ANewBuildReplacesTheOldWholeAndAFailedOneLeavesIt) {
  TempFolder folder;
  const auto dir = folder / "mosaic";
  ASSERT_TRUE(write_tile_pyramid(flat_rgb(300, 300, 10, 10, 10), dir, 72).ok());
  EXPECT_TRUE(read_mosaic_tile(dir, 1, 1, 1));
  // A leftover from an interrupted build is cleared first.
  std::filesystem::create_directories(folder / "mosaic.new" / "junk");
  ASSERT_TRUE(write_tile_pyramid(flat_rgb(100, 100, 10, 10, 10), dir, 72).ok());
  // The old page had two levels and the new one has one. This tile would survive if the new files
  // were merely written over the old folder.
  EXPECT_FALSE(read_mosaic_tile(dir, 1, 1, 1));
  EXPECT_TRUE(read_mosaic_tile(dir, 0, 0, 0));
  EXPECT_FALSE(std::filesystem::exists(folder / "mosaic.new"));
  EXPECT_FALSE(std::filesystem::exists(folder / "mosaic.old"));

  // A build whose record cannot be written fails and leaves the previous mosaic in place.
  const auto before = read_bytes(dir / "full.png");
  auto failed = write_tile_pyramid(flat_rgb(600, 600, 200, 10, 10), dir, 72, [&](const PyramidInfo&) {
    // A directory that already has the record's name stops the record from being written as a
    // file, which makes the build fail at a late step, after the record's text has been asked for.
    std::filesystem::create_directories(folder / "mosaic.new" / kMosaicRecordFile);
    return std::string("x");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(read_bytes(dir / "full.png"), before);
  // A 600-pixel page has three levels and the 300-pixel one just two, so a tile at level 2 could
  // come only from the failed build.
  EXPECT_FALSE(read_mosaic_tile(dir, 2, 0, 0));
  EXPECT_FALSE(std::filesystem::exists(folder / "mosaic.new"));
}

TEST(MosaicPyramidTest, SavingCopiesAPngAndReencodesTheOthers) {
  TempFolder folder;
  const auto dir = folder / "mosaic";
  ASSERT_TRUE(write_tile_pyramid(gradient_rgb(64, 48), dir, 150).ok());
  ASSERT_TRUE(write_mosaic_file(dir, folder / "copy.PNG", 150, 90).ok());
  // Equal bytes prove a plain copy, and the upper-case ending shows that the file type is
  // recognised regardless of case.
  EXPECT_EQ(read_bytes(folder / "copy.PNG"), read_bytes(dir / "full.png"));
  ASSERT_TRUE(write_mosaic_file(dir, folder / "copy.jpg", 150, 90).ok());
  EXPECT_EQ(decode_photo(folder / "copy.jpg")->width, 64u);
  EXPECT_EQ(write_mosaic_file(dir, folder / "copy.bmp", 150, 90).error().detail(),
            "Save the mosaic as a .png, .jpg, .gif or .webp file.");
  std::filesystem::remove(dir / "full.png");
  // Other formats are made from full.png, so without it the save has to report failure.
  EXPECT_FALSE(write_mosaic_file(dir, folder / "again.jpg", 150, 90).ok());
}

}  // namespace
}  // namespace moxel::image
