/*
 * Scores how well a picture fits a description by looking at it through several square views. The
 * description is embedded once as a query vector and the tag labels as contrast vectors; then each
 * picture's views are embedded, each is scored against both, and the best view counts.
 * rank_find_hits finally filters and orders the scores of many pictures. The views borrow their
 * pixels, so the set that owns the canvas and the scaled picture must outlive them.
 */
#include "analysis/focus.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "analysis/tags.hpp"
#include "core/text.hpp"

namespace moxel::analysis {

namespace {

constexpr std::uint32_t kWorkingSide = 896;
constexpr std::uint8_t kCanvas[3] = {124, 116, 104};
constexpr float kHitThreshold = 4.0f;
constexpr std::size_t kMaxHits = 300;

// The crop keeps the whole picture's stride, so stepping down a row lands at the same column of
// the next picture row; no pixels are copied.
RasterView crop_view(const RasterView& picture, std::uint32_t x, std::uint32_t y, std::uint32_t side) {
  return {side, side, picture.stride, picture.pixel(x, y)};
}

// The working picture and the padded canvas that the views borrow from: a crop is a window on the
// working picture, so making the views copies nothing but the canvas.
struct FocusViewSet {
  // Stays empty when the picture is small enough already; the crops then borrow from the caller's
  // picture, which must live as long as the views.
  Raster scaled;
  Raster canvas;
  std::vector<RasterView> views;
};

void focus_view_set(const RasterView& picture, FocusViewSet& set) {
  set.views.clear();
  if (picture.width == 0 || picture.height == 0) return;
  RasterView working = picture;
  if (std::max(picture.width, picture.height) > kWorkingSide) {
    // The smaller factor makes both sides fit: 4000 × 3000 gives 0.224 and so 896 × 672.
    const double factor = std::min(double(kWorkingSide) / picture.width, double(kWorkingSide) / picture.height);
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(picture.width * factor)));
    // A very thin picture would round to zero here: 10000 × 5 gives 0.448 for the height, which is
    // raised to 1.
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(picture.height * factor)));
    set.scaled = resample(picture, w, h, image::ResizeFilter::Triangle);
    working = set.scaled.view();
  }
  const std::uint32_t w = working.width, h = working.height;
  const std::uint32_t side = std::max(w, h);
  const std::size_t row_bytes = std::size_t{side} * 3;
  Raster& canvas = set.canvas;
  canvas.width = canvas.height = side;
  canvas.rgb.resize(row_bytes * side);
  // One row of the canvas colour, copied into the bands the picture leaves free.
  const std::uint32_t px = (side - w) / 2, py = (side - h) / 2;
  std::vector<std::uint8_t> pad(row_bytes);
  for (std::size_t i = 0; i < row_bytes; i += 3) std::copy_n(kCanvas, 3, pad.data() + i);
  for (std::uint32_t r = 0; r < side; ++r) {
    std::uint8_t* out = canvas.rgb.data() + r * row_bytes;
    if (r < py || r >= py + h) {
      std::copy_n(pad.data(), row_bytes, out);
      continue;
    }
    std::copy_n(pad.data(), std::size_t{px} * 3, out);
    std::copy_n(working.pixel(0, r - py), std::size_t{w} * 3, out + std::size_t{px} * 3);
    std::copy_n(pad.data(), std::size_t{side - px - w} * 3, out + std::size_t{px + w} * 3);
  }
  // The view points into the canvas buffer, so it is taken only after the resize and the fill.
  set.views.push_back(canvas.view());
  const std::uint32_t m = std::min(w, h);
  // One of the two slacks is 0 and gives a single offset. For 896 × 672 the crops of 672 start at
  // x 0, 112 and 224, which makes three views.
  for (auto x : view_offsets(w - m))
    for (auto y : view_offsets(h - m)) set.views.push_back(crop_view(working, x, y, m));
  // Half of a one-pixel side would be 0, an empty crop, hence the minimum of 1. For 896 × 672 the
  // side is 336 with three offsets each way, nine views, which brings the total to 13.
  const std::uint32_t a = std::max<std::uint32_t>(m / 2, 1);
  for (auto x : view_offsets(w - a))
    for (auto y : view_offsets(h - a)) set.views.push_back(crop_view(working, x, y, a));
}

// The view's likeness to every contrast. Each is a long sum, so eight running sums keep the adds
// independent of one another: the compiler may not reorder one float sum on its own.
void contrast_likeness(const std::vector<ClipEmbedding>& contrasts, const ClipEmbedding& view,
                       std::vector<float>& out) {
  out.clear();
  for (const auto& contrast : contrasts) {
    const std::size_t n = std::min(contrast.size(), view.size());
    float lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
      for (std::size_t k = 0; k < 8; ++k) lanes[k] += contrast[i + k] * view[i + k];
    float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    // The up to seven values left after the last full block of eight.
    for (; i < n; ++i) sum += contrast[i] * view[i];
    out.push_back(sum);
  }
}

}  // namespace

// Adds the vectors of three wordings and scales the sum to unit length; dividing by three first
// would change nothing, since the scaling cancels it. One failed wording fails the whole query.
core::Result<ClipEmbedding> embed_find_query(SearchModel& model, std::string_view description) {
  const std::string q(core::trim_unicode_space(description));
  ClipEmbedding sum;
  bool first = true;
  for (const std::string& prompt : {"a photo of " + q, "a picture of " + q, q}) {
    auto vector = model.embed_text(prompt);
    if (!vector.ok()) return std::move(vector).error();
    if (first) {
      sum = std::move(*vector);
      first = false;
    } else {
      for (std::size_t i = 0; i < std::min(sum.size(), vector->size()); ++i) sum[i] += (*vector)[i];
    }
  }
  scale_to_unit_length(sum);
  return sum;
}

core::Result<std::vector<ClipEmbedding>> embed_tag_contrasts(SearchModel& model, std::string_view description) {
  const auto q = core::trim_unicode_space(description);
  std::vector<ClipEmbedding> contrasts;
  for (const auto& group : tag_taxonomy()) {
    for (auto label : group.tags) {
      // As a contrast, the description's own label would raise the mean it is measured against.
      if (core::equals_ignoring_ascii_case(label, q)) continue;
      auto vector = model.embed_text("a photo of " + std::string(label));
      if (!vector.ok()) return std::move(vector).error();
      contrasts.push_back(std::move(*vector));
    }
  }
  return contrasts;
}

// The three offsets never decrease, so equal ones are neighbours and std::unique finds them all:
// slack 0 gives {0}, slack 1 gives {0, 1}, slack 224 gives {0, 112, 224}.
std::vector<std::uint32_t> view_offsets(std::uint32_t slack) {
  std::vector<std::uint32_t> offsets = {0, slack / 2, slack};
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  return offsets;
}

// Copies each view row by row into a tightly packed raster of its own, because the set the views
// borrow from ends with this function.
std::vector<Raster> make_focus_views(const RasterView& picture) {
  FocusViewSet set;
  focus_view_set(picture, set);
  std::vector<Raster> views;
  for (const RasterView& view : set.views) {
    Raster out{view.width, view.height, std::vector<std::uint8_t>(std::size_t{view.width} * view.height * 3)};
    for (std::uint32_t r = 0; r < view.height; ++r)
      std::copy_n(view.pixel(0, r), std::size_t{view.width} * 3, out.rgb.data() + std::size_t{r} * view.width * 3);
    views.push_back(std::move(out));
  }
  return views;
}

core::Result<float> best_focus_view_score(SearchModel& model, const ClipEmbedding& query,
                                          const std::vector<ClipEmbedding>& contrasts, const RasterView& picture) {
  // A picture without pixels has no views and returns this value, which rank_find_hits drops as
  // below the threshold.
  float best = -FLT_MAX;
  FocusViewSet set;
  focus_view_set(picture, set);
  std::vector<float> c;
  c.reserve(contrasts.size());
  for (const RasterView& view : set.views) {
    auto v = model.embed_image(view);
    if (!v.ok()) return std::move(v).error();
    float s = dot_common(query, *v);
    // With seven contrasts or fewer the score stays the plain likeness. With more it becomes the
    // number of standard deviations above the mean contrast: likeness 0.30, mean 0.18 and
    // deviation 0.03 give 4.0.
    if (contrasts.size() > 7) {
      const float n = static_cast<float>(contrasts.size());
      contrast_likeness(contrasts, *v, c);
      float total = 0.0f;
      for (float ci : c) total += ci;
      const float mean = total / n;
      float squares = 0.0f;
      for (float ci : c) squares += (ci - mean) * (ci - mean);
      const float deviation = std::sqrt(squares / n);
      // The floor keeps the division finite when all contrasts are equally like the view.
      s = (s - mean) / std::max(deviation, 0.0001f);
    }
    if (s > best) best = s;
  }
  return best;
}

// considered counts the hits before the threshold is applied. The stable sort leaves equal scores
// in the order they came, and the cut comes after it so that the best ones remain.
RankedHits rank_find_hits(const std::vector<FindHit>& hits) {
  RankedHits ranked;
  ranked.considered = hits.size();
  for (const auto& hit : hits)
    if (hit.score >= kHitThreshold) ranked.hits.push_back(hit);
  std::stable_sort(ranked.hits.begin(), ranked.hits.end(),
                   [](const FindHit& a, const FindHit& b) { return total_order_less(b.score, a.score); });
  if (ranked.hits.size() > kMaxHits) ranked.hits.resize(kMaxHits);
  return ranked;
}

}  // namespace moxel::analysis
