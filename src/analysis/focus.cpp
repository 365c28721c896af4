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

Raster crop(const RasterView& picture, std::uint32_t x, std::uint32_t y, std::uint32_t side) {
  Raster out{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 3)};
  for (std::uint32_t r = 0; r < side; ++r)
    std::copy_n(picture.pixel(x, y + r), std::size_t{side} * 3, out.rgb.data() + std::size_t{r} * side * 3);
  return out;
}

}  // namespace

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
      if (core::equals_ignoring_ascii_case(label, q)) continue;
      auto vector = model.embed_text("a photo of " + std::string(label));
      if (!vector.ok()) return std::move(vector).error();
      contrasts.push_back(std::move(*vector));
    }
  }
  return contrasts;
}

std::vector<std::uint32_t> view_offsets(std::uint32_t slack) {
  std::vector<std::uint32_t> offsets = {0, slack / 2, slack};
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  return offsets;
}

std::vector<Raster> make_focus_views(const RasterView& picture) {
  std::vector<Raster> views;
  if (picture.width == 0 || picture.height == 0) return views;
  Raster scaled;
  RasterView working = picture;
  if (std::max(picture.width, picture.height) > kWorkingSide) {
    const double factor = std::min(double(kWorkingSide) / picture.width, double(kWorkingSide) / picture.height);
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(picture.width * factor)));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(picture.height * factor)));
    scaled = resample(picture, w, h, image::ResizeFilter::Triangle);
    working = scaled.view();
  }
  const std::uint32_t w = working.width, h = working.height;
  const std::uint32_t side = std::max(w, h);
  Raster canvas{side, side, {}};
  canvas.rgb.reserve(std::size_t{side} * side * 3);
  for (std::size_t i = 0; i < std::size_t{side} * side; ++i) canvas.rgb.insert(canvas.rgb.end(), kCanvas, kCanvas + 3);
  const std::uint32_t px = (side - w) / 2, py = (side - h) / 2;
  for (std::uint32_t r = 0; r < h; ++r)
    std::copy_n(working.pixel(0, r), std::size_t{w} * 3, canvas.rgb.data() + (std::size_t{py + r} * side + px) * 3);
  views.push_back(std::move(canvas));
  const std::uint32_t m = std::min(w, h);
  for (auto x : view_offsets(w - m))
    for (auto y : view_offsets(h - m)) views.push_back(crop(working, x, y, m));
  const std::uint32_t a = std::max<std::uint32_t>(m / 2, 1);
  for (auto x : view_offsets(w - a))
    for (auto y : view_offsets(h - a)) views.push_back(crop(working, x, y, a));
  return views;
}

core::Result<float> best_focus_view_score(SearchModel& model, const ClipEmbedding& query,
                                          const std::vector<ClipEmbedding>& contrasts, const RasterView& picture) {
  float best = -FLT_MAX;
  for (const auto& view : make_focus_views(picture)) {
    auto v = model.embed_image(view.view());
    if (!v.ok()) return std::move(v).error();
    float s = dot_common(query, *v);
    if (contrasts.size() > 7) {
      const float n = static_cast<float>(contrasts.size());
      std::vector<float> c;
      c.reserve(contrasts.size());
      float total = 0.0f;
      for (const auto& contrast : contrasts) {
        c.push_back(dot_common(contrast, *v));
        total += c.back();
      }
      const float mean = total / n;
      float squares = 0.0f;
      for (float ci : c) squares += (ci - mean) * (ci - mean);
      const float deviation = std::sqrt(squares / n);
      s = (s - mean) / std::max(deviation, 0.0001f);
    }
    if (s > best) best = s;
  }
  return best;
}

RankedHits rank_find_hits(std::vector<FindHit> hits) {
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
