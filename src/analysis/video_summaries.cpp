/*
 * Reduces per-frame results to one vector and a list of face indices, using nothing but the
 * arguments. The two functions are independent of each other.
 */
#include "analysis/video_summaries.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/sort_orders.hpp"
#include "index/people/face_vectors.hpp"

namespace moxel::analysis {

std::optional<ClipEmbedding> video_vector(const std::vector<ClipEmbedding>& frame_vectors) {
  if (frame_vectors.empty()) return std::nullopt;
  const std::size_t length = frame_vectors.front().size();
  ClipEmbedding sum(length, 0.0f);
  for (const ClipEmbedding& frame : frame_vectors) {
    if (frame.size() != length) continue;
    for (std::size_t i = 0; i < length; ++i) sum[i] += frame[i];
  }
  float squares = 0.0f;
  for (float v : sum) squares += v * v;
  // Without this the division below would be by zero, as when two opposite vectors cancel out.
  if (length == 0 || squares == 0.0f) return std::nullopt;
  const float norm = std::sqrt(squares);
  for (float& v : sum) v /= norm;
  return sum;
}

std::vector<std::size_t> distinct_video_faces(std::span<const VideoFaceCandidate> candidates) {
  std::vector<std::size_t> ranked(candidates.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  // Box area times score: 0.2 × 0.3 at score 0.9 gives 0.054. Ties keep input order through the
  // stable sort.
  auto key = [&](std::size_t i) { return (candidates[i].w * candidates[i].score) * candidates[i].h; };
  std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
    return core::float_total_order_key(key(a)) > core::float_total_order_key(key(b));
  });
  std::vector<std::size_t> chosen;
  for (std::size_t i : ranked) {
    const auto& face = candidates[i].embedding;
    // Compared with chosen faces only, so a rejected face cannot rule out another.
    const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](std::size_t k) {
      return index::similarity(face, candidates[k].embedding) >= kSameVideoFace;
    });
    if (!seen) chosen.push_back(i);
  }
  // Back from rank order to input order.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace moxel::analysis
