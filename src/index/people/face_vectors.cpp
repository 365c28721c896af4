/*
 * Does arithmetic on float vectors in memory: dot products, means scaled to unit length, ranking,
 * sampling, and a block layout for comparing many vectors at once. The plain loop in `similarity`
 * sets the reference result; the vector kernels repeat its order of additions in each lane, so
 * PackedEmbeddings gives the same numbers. Rankings and picks order floats through
 * core/sort_orders.hpp, which keeps ties repeatable. The free functions keep no state, while
 * PackedEmbeddings owns one buffer that its edits and its queries address by the same block and
 * lane formula.
 */
#include "index/people/face_vectors.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/sort_orders.hpp"

namespace moxel::index {
namespace {

// Must equal the private kLanes of PackedEmbeddings: the class lays out the buffer with its own
// constant and these kernels walk it with this one.
constexpr std::size_t kLanes = 8;
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// out[b * 8 + lane] = the dot product of the query's first `terms` elements with lane `lane` of
// block b. Four blocks run side by side so the additions of one lane, which must stay in index
// order, overlap with those of the others. No fused multiply-add: each product is rounded before
// it is added, exactly as in `similarity`.
__attribute__((target_clones("avx2", "default"))) void block_dots(const float* query, std::size_t terms,
                                                                  std::size_t length, const float* blocks,
                                                                  std::size_t block_count, float* out) {
  // Floats per block, from `length` and not from `terms`: a query cut short still has to step over
  // whole blocks. With length 128 a block is 1024 floats.
  const std::size_t stride = length * kLanes;
  std::size_t b = 0;
  // Written as b + 4 <= block_count because block_count - 4 would wrap round for fewer than four
  // blocks.
  for (; b + 4 <= block_count; b += 4) {
    const float* p = blocks + b * stride;
    Lanes s0{}, s1{}, s2{}, s3{};
    for (std::size_t i = 0; i < terms; ++i) {
      const float x = query[i];
      const Lanes q = {x, x, x, x, x, x, x, x};
      Lanes v0, v1, v2, v3;
      // Copied with memcpy because the buffer is only sure to be aligned for floats, while reading
      // through a Lanes pointer would demand the alignment of the whole vector.
      std::memcpy(&v0, p + i * kLanes, sizeof(Lanes));
      std::memcpy(&v1, p + stride + i * kLanes, sizeof(Lanes));
      std::memcpy(&v2, p + 2 * stride + i * kLanes, sizeof(Lanes));
      std::memcpy(&v3, p + 3 * stride + i * kLanes, sizeof(Lanes));
      s0 += q * v0;
      s1 += q * v1;
      s2 += q * v2;
      s3 += q * v3;
    }
    std::memcpy(out + b * kLanes, &s0, sizeof(Lanes));
    std::memcpy(out + (b + 1) * kLanes, &s1, sizeof(Lanes));
    std::memcpy(out + (b + 2) * kLanes, &s2, sizeof(Lanes));
    std::memcpy(out + (b + 3) * kLanes, &s3, sizeof(Lanes));
  }
  // Takes the up to three blocks left over: of 6 blocks, 0 to 3 went through the loop above and 4
  // and 5 are done here.
  for (; b < block_count; ++b) {
    const float* p = blocks + b * stride;
    Lanes s{};
    for (std::size_t i = 0; i < terms; ++i) {
      const float x = query[i];
      const Lanes q = {x, x, x, x, x, x, x, x};
      Lanes v;
      std::memcpy(&v, p + i * kLanes, sizeof(Lanes));
      s += q * v;
    }
    std::memcpy(out + b * kLanes, &s, sizeof(Lanes));
  }
}

// The same for four queries at once: out[q][b * 8 + lane]. Each loaded block serves all four,
// which keeps a pass over many embeddings from waiting on memory.
__attribute__((target_clones("avx2", "default"))) void block_dots4(const float* const* queries, std::size_t terms,
                                                                   std::size_t length, const float* blocks,
                                                                   std::size_t block_count, float* const* out) {
  const std::size_t stride = length * kLanes;
  const float* q0 = queries[0];
  const float* q1 = queries[1];
  const float* q2 = queries[2];
  const float* q3 = queries[3];
  std::size_t b = 0;
  for (; b + 2 <= block_count; b += 2) {
    const float* p = blocks + b * stride;
    // Eight running sums, named by query and then block: s21 is query 2 against the second block
    // of the pair.
    Lanes s00{}, s01{}, s10{}, s11{}, s20{}, s21{}, s30{}, s31{};
    for (std::size_t i = 0; i < terms; ++i) {
      Lanes v0, v1;
      std::memcpy(&v0, p + i * kLanes, sizeof(Lanes));
      std::memcpy(&v1, p + stride + i * kLanes, sizeof(Lanes));
      const float x0 = q0[i], x1 = q1[i], x2 = q2[i], x3 = q3[i];
      const Lanes a0 = {x0, x0, x0, x0, x0, x0, x0, x0};
      const Lanes a1 = {x1, x1, x1, x1, x1, x1, x1, x1};
      const Lanes a2 = {x2, x2, x2, x2, x2, x2, x2, x2};
      const Lanes a3 = {x3, x3, x3, x3, x3, x3, x3, x3};
      s00 += a0 * v0;
      s01 += a0 * v1;
      s10 += a1 * v0;
      s11 += a1 * v1;
      s20 += a2 * v0;
      s21 += a2 * v1;
      s30 += a3 * v0;
      s31 += a3 * v1;
    }
    std::memcpy(out[0] + b * kLanes, &s00, sizeof(Lanes));
    std::memcpy(out[0] + (b + 1) * kLanes, &s01, sizeof(Lanes));
    std::memcpy(out[1] + b * kLanes, &s10, sizeof(Lanes));
    std::memcpy(out[1] + (b + 1) * kLanes, &s11, sizeof(Lanes));
    std::memcpy(out[2] + b * kLanes, &s20, sizeof(Lanes));
    std::memcpy(out[2] + (b + 1) * kLanes, &s21, sizeof(Lanes));
    std::memcpy(out[3] + b * kLanes, &s30, sizeof(Lanes));
    std::memcpy(out[3] + (b + 1) * kLanes, &s31, sizeof(Lanes));
  }
  // An odd last block goes through the single-query kernel, which adds in the same order, so its
  // values don't depend on which path ran.
  for (; b < block_count; ++b)
    for (std::size_t q = 0; q < 4; ++q)
      block_dots(queries[q], terms, length, blocks + b * stride, 1, out[q] + b * kLanes);
}

// Shared by the overloads of mean_unit_vector; the accessor lets a full list and a list of
// positions use one loop without copying vectors. The first embedding fixes the length: longer
// ones are cut, shorter ones add nothing to the tail.
template <class EmbeddingAt>
FaceEmbedding mean_unit_vector_of(std::size_t count, EmbeddingAt embedding_at) {
  // Needed before embedding_at(0), which has nothing to read when the list is empty.
  if (count == 0) return {};
  FaceEmbedding mean(embedding_at(0).size(), 0.0f);
  for (std::size_t k = 0; k < count; ++k) add_to_sum(mean, embedding_at(k));
  scale_to_unit_length(mean);
  return mean;
}

}  // namespace

// Equals the cosine only when both vectors have unit length. Float addition is not associative, so
// changing the order of the terms can change the last bits and break the match with the packed
// kernels.
float similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void add_to_sum(std::span<float> sum, std::span<const float> embedding) {
  const std::size_t n = std::min(embedding.size(), sum.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += embedding[i];
}

void scale_to_unit_length(std::span<float> vector) {
  float squares = 0.0f;
  for (float x : vector) squares += x * x;
  // The negated test also catches NaN, which `squares <= 0` would let through to the division. For
  // {3, 4} the sum is 25 and the result {0.6, 0.8}.
  if (!(squares > 0.0f)) return;
  const float root = std::sqrt(squares);
  for (float& x : vector) x /= root;
}

FaceEmbedding mean_unit_vector(std::span<const FaceEmbedding> embeddings) {
  // The explicit reference return type matters: a plain lambda would return by value and copy
  // every vector.
  return mean_unit_vector_of(embeddings.size(), [&](std::size_t k) -> const FaceEmbedding& { return embeddings[k]; });
}

FaceEmbedding mean_unit_vector(std::span<const FaceVector> embeddings, std::span<const std::size_t> positions) {
  return mean_unit_vector_of(positions.size(), [&](std::size_t k) { return embeddings[positions[k]]; });
}

FaceEmbedding mean_unit_vector(std::span<const FaceEmbedding> embeddings, std::span<const std::size_t> positions) {
  return mean_unit_vector(face_vectors_of(embeddings), positions);
}

std::vector<FaceVector> face_vectors_of(std::span<const FaceEmbedding> embeddings) {
  // The views borrow the floats of `embeddings`; destroying or resizing one of those vectors
  // leaves its view dangling.
  return {embeddings.begin(), embeddings.end()};
}

std::vector<FaceEmbedding> trim_and_thin_embeddings(std::vector<FaceEmbedding> embeddings) {
  constexpr std::size_t kTrimFrom = 10;
  constexpr std::size_t kMostKept = 200;
  if (embeddings.size() >= kTrimFrom) {
    // The mean includes the outliers that are about to go, and must be taken before any embedding
    // is moved out.
    const FaceEmbedding mean = mean_unit_vector(embeddings);
    std::vector<core::Scored<std::size_t>> central;
    central.reserve(embeddings.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) central.push_back({i, similarity(embeddings[i], mean)});
    core::sort_scored_desc(central);
    const float share = 0.85f * static_cast<float>(embeddings.size());
    // Rounds up, so 10 faces give 8.5 and keep 9, dropping one.
    const std::size_t kept = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(share)));
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < kept && i < central.size(); ++i) positions.push_back(central[i].item);
    // Back to input order after the sort by closeness; the thinning below spreads its picks over
    // that order.
    std::sort(positions.begin(), positions.end());
    std::vector<FaceEmbedding> trimmed;
    trimmed.reserve(positions.size());
    for (std::size_t p : positions) trimmed.push_back(std::move(embeddings[p]));
    embeddings = std::move(trimmed);
  }
  // Tests the size after trimming: 236 faces trim to 201 and are then thinned, while 235 trim to
  // 200 and stay.
  if (embeddings.size() > kMostKept) {
    // The step is above 1, so no index comes up twice and each vector is moved from once. With 250
    // left the step is 1.25, giving 0, 1, 2, 3, 5 and so on up to 248.
    const float step = static_cast<float>(embeddings.size()) / static_cast<float>(kMostKept);
    std::vector<FaceEmbedding> thinned;
    thinned.reserve(kMostKept);
    for (std::size_t i = 0; i < kMostKept; ++i)
      thinned.push_back(std::move(embeddings[static_cast<std::size_t>(static_cast<float>(i) * step)]));
    embeddings = std::move(thinned);
  }
  return embeddings;
}

std::vector<ScoredPerson> rank_people_for_face(std::span<const float> face,
                                               std::span<const PersonEmbeddings> candidates,
                                               std::span<const std::int64_t> excluded, std::size_t k) {
  std::vector<core::Scored<std::int64_t>> scored;
  std::vector<float> similarities;
  for (const PersonEmbeddings& candidate : candidates) {
    // A person without embeddings has no best similarity to average, and the partial sort below
    // would run past the end of the empty list.
    if (candidate.face_embeddings.empty()) continue;
    if (std::find(excluded.begin(), excluded.end(), candidate.person_id) != excluded.end()) continue;
    similarities.clear();
    for (const FaceEmbedding& e : candidate.face_embeddings) similarities.push_back(similarity(face, e));
    // A k of 0 counts as 1, and a k above the number of faces averages them all: 0.9, 0.7 and 0.2
    // score 0.8 for k = 2 and 0.6 for k = 5.
    const std::size_t best = std::max<std::size_t>(1, std::min(k, similarities.size()));
    // Equal keys are equal bit patterns, so which of several equal values comes first cannot
    // change the sum.
    std::partial_sort(similarities.begin(), similarities.begin() + static_cast<std::ptrdiff_t>(best),
                      similarities.end(),
                      [](float a, float b) { return core::float_total_order_key(a) > core::float_total_order_key(b); });
    float sum = 0.0f;
    for (std::size_t i = 0; i < best; ++i) sum += similarities[i];
    scored.push_back({candidate.person_id, sum / static_cast<float>(best)});
  }
  core::sort_scored_desc(scored);
  std::vector<ScoredPerson> ranked;
  ranked.reserve(scored.size());
  for (const auto& s : scored) ranked.push_back({s.item, s.score});
  return ranked;
}

std::optional<PersonMatch> best_person_for_face(std::span<const float> face,
                                                std::span<const PersonEmbeddings> candidates,
                                                std::span<const std::int64_t> excluded, std::size_t k) {
  const std::vector<ScoredPerson> ranked = rank_people_for_face(face, candidates, excluded, k);
  if (ranked.empty()) return std::nullopt;
  // Excluded people never entered the ranking, so they can't narrow the margin as runner-up.
  // Scores of 0.8 and 0.5 give 0.3.
  const float margin = ranked.size() == 1 ? ranked[0].score : ranked[0].score - ranked[1].score;
  return PersonMatch{ranked[0].person_id, ranked[0].score, margin};
}

std::vector<std::size_t> pick_spread_faces(std::span<const FaceEmbedding> embeddings, std::span<const float> weights,
                                           std::size_t count, std::size_t pool) {
  assert(weights.size() == embeddings.size());
  const std::size_t n = embeddings.size();
  if (n == 0 || count == 0) return {};

  std::vector<core::Scored<std::size_t>> heaviest;
  heaviest.reserve(n);
  for (std::size_t i = 0; i < n; ++i) heaviest.push_back({i, weights[i]});
  core::sort_scored_desc(heaviest);
  const FaceEmbedding mean = mean_unit_vector(embeddings);

  // The pool grows to `count` when smaller, then is capped by the number of faces: count 200, pool
  // 150 and 500 faces give 200 candidates, all of them wanted.
  const std::size_t candidates = std::min(std::max(pool, count), n);
  const std::size_t wanted = std::min(count, candidates);
  std::vector<std::size_t> picked;
  picked.reserve(wanted);
  std::vector<bool> taken(candidates, false);

  std::size_t first = 0;
  std::int32_t first_key = std::numeric_limits<std::int32_t>::min();
  for (std::size_t c = 0; c < candidates; ++c) {
    const std::int32_t k = core::float_total_order_key(similarity(embeddings[heaviest[c].item], mean));
    // On equal keys the later candidate wins, which is one no heavier than the earlier.
    if (c == 0 || k >= first_key) {
      first = c;
      first_key = k;
    }
  }
  picked.push_back(heaviest[first].item);
  taken[first] = true;

  // The closeness of a candidate is its highest similarity to any picked face; keeping it up to
  // date pick by pick gives the same maximum as recomputing it.
  std::vector<float> closeness(candidates, -std::numeric_limits<float>::infinity());
  std::size_t last = first;
  while (picked.size() < wanted) {
    for (std::size_t c = 0; c < candidates; ++c) {
      if (taken[c]) continue;
      const float s = similarity(embeddings[heaviest[c].item], embeddings[heaviest[last].item]);
      // A NaN similarity is left out of the maximum, so the candidate keeps its value from earlier
      // picks, or minus infinity if it has none.
      if (!std::isnan(s) && core::float_total_order_key(s) > core::float_total_order_key(closeness[c]))
        closeness[c] = s;
    }
    std::size_t next = candidates;
    for (std::size_t c = 0; c < candidates; ++c) {
      if (taken[c]) continue;
      // `candidates` stands for none yet. Fewer than `wanted` are picked here, so an untaken
      // candidate exists and `next` ends up valid. The strict comparison leaves ties with the
      // earlier, heavier-sorted one.
      if (next == candidates ||
          core::float_total_order_key(closeness[c]) < core::float_total_order_key(closeness[next]))
        next = c;
    }
    picked.push_back(heaviest[next].item);
    taken[next] = true;
    last = next;
  }
  return picked;
}

std::optional<std::int64_t> representative_face(const WeightedFaces& faces) {
  constexpr std::size_t kPool = 150;
  const std::vector<std::size_t> picked = pick_spread_faces(faces.embeddings, faces.weights, 1, kPool);
  if (picked.empty()) return std::nullopt;
  // Relies on the lists of WeightedFaces running in parallel: a position among the embeddings is
  // used as one among the ids.
  return faces.face_ids[picked.front()];
}

float mixed_pair_fraction(std::span<const FaceEmbedding> embeddings) {
  return mixed_pair_fraction(face_vectors_of(embeddings));
}

std::vector<std::size_t> mixed_sample_positions(std::size_t count) {
  constexpr std::size_t kMostSampled = 300;
  const std::size_t sampled = std::min(count, kMostSampled);
  std::vector<std::size_t> positions(sampled);
  // Multiplying before dividing spreads the rounding: 1000 faces give 0, 3, 6, 10 up to 996, where
  // a fixed step of 3 would stop at 897. Up to 300 faces this is just i, and for none the loop
  // never divides.
  for (std::size_t i = 0; i < sampled; ++i) positions[i] = i * count / sampled;
  return positions;
}

float mixed_pair_fraction(std::span<const FaceVector> embeddings) {
  constexpr float kMismatch = 0.363f;
  const std::size_t n = embeddings.size();
  // Also keeps the pair count below from being 0 as a divisor.
  if (n < 2) return 0.0f;
  const std::vector<std::size_t> positions = mixed_sample_positions(n);
  const std::size_t sampled = positions.size();
  std::uint64_t mixed = 0;
  for (std::size_t i = 0; i < sampled; ++i)
    for (std::size_t j = i + 1; j < sampled; ++j)
      if (similarity(embeddings[positions[i]], embeddings[positions[j]]) < kMismatch) ++mixed;
  // Each unordered pair counts once: 4 faces make 6 pairs, so 2 mismatches give a third; 300 make
  // 44850.
  const std::uint64_t pairs = static_cast<std::uint64_t>(sampled) * (sampled - 1) / 2;
  return static_cast<float>(mixed) / static_cast<float>(pairs);
}

void PackedEmbeddings::clear() {
  size_ = 0;
  lanes_.clear();
}

void PackedEmbeddings::push_back(std::span<const float> embedding) {
  // A full last block, or none yet, opens a new zeroed one: the ninth embedding starts block 1.
  // Unfilled lanes are computed by the kernels but not handed out.
  if (size_ % kLanes == 0) lanes_.resize(lanes_.size() + length_ * kLanes, 0.0f);
  // Raised first, because `assign` requires a position below size_.
  ++size_;
  assign(size_ - 1, embedding);
}

void PackedEmbeddings::assign(std::size_t position, std::span<const float> embedding) {
  assert(position < size_ && embedding.size() == length_);
  // Position 10 with length 128 starts at float 1024 + 2, and its following elements are 8 floats
  // apart.
  float* lane = block(position) + position % kLanes;
  const std::size_t n = std::min(embedding.size(), length_);
  for (std::size_t i = 0; i < n; ++i) lane[i * kLanes] = embedding[i];
}

// Changes the order of the embeddings, so a list kept in step with them must make the same move.
void PackedEmbeddings::remove_by_moving_last(std::size_t position) {
  assert(position < size_);
  const std::size_t last = size_ - 1;
  if (position != last) {
    float* to = block(position) + position % kLanes;
    const float* from = block(last) + last % kLanes;
    for (std::size_t i = 0; i < length_; ++i) to[i * kLanes] = from[i * kLanes];
  }
  --size_;
  // Drops the last block once its only embedding is gone, as when 9 become 8. Otherwise the
  // vacated lane keeps old values until push_back overwrites it.
  if (size_ % kLanes == 0) lanes_.resize(lanes_.size() - length_ * kLanes);
}

void PackedEmbeddings::similarities(const std::array<std::span<const float>, 4>& queries, std::size_t first,
                                    const std::array<float*, 4>& out) const {
  if (first >= size_) return;
  const std::size_t terms = std::min(queries[0].size(), length_);
  for (const auto& query : queries) {
    // The four-query kernel takes one `terms` for all, so queries that clip to different lengths
    // are run one by one.
    if (std::min(query.size(), length_) != terms) {
      for (std::size_t q = 0; q < 4; ++q) similarities(queries[q], first, out[q]);
      return;
    }
  }
  const float* const query_data[4] = {queries[0].data(), queries[1].data(), queries[2].data(), queries[3].data()};
  const std::size_t block_floats = length_ * kLanes;
  const float* data = lanes_.data();
  float partial[4][kLanes];
  float* const partial_out[4] = {partial[0], partial[1], partial[2], partial[3]};
  const auto copy_partial = [&](std::size_t& j, std::size_t end) {
    for (; j < end; ++j)
      for (std::size_t q = 0; q < 4; ++q) out[q][j - first] = partial[q][j % kLanes];
  };
  std::size_t j = first;
  // Handles a start inside a block, or a block that isn't full. With 21 embeddings and first = 3,
  // this gives 3 to 7, the whole-block step 8 to 15 and the last step 16 to 20.
  if (j % kLanes != 0 || size_ - j < kLanes) {
    const std::size_t b = j / kLanes;
    block_dots4(query_data, terms, length_, data + b * block_floats, 1, partial_out);
    copy_partial(j, std::min(size_, (b + 1) * kLanes));
  }
  const std::size_t whole = (size_ - j) / kLanes;
  if (whole > 0) {
    float* const body[4] = {out[0] + (j - first), out[1] + (j - first), out[2] + (j - first), out[3] + (j - first)};
    // Writes eight floats per block directly, which fits since each of these blocks is full and
    // `out` has room for size() - first results.
    block_dots4(query_data, terms, length_, data + (j / kLanes) * block_floats, whole, body);
    j += whole * kLanes;
  }
  if (j < size_) {
    block_dots4(query_data, terms, length_, data + (j / kLanes) * block_floats, 1, partial_out);
    copy_partial(j, size_);
  }
}

void PackedEmbeddings::similarities(std::span<const float> query, std::size_t first, float* out) const {
  // Also keeps the unsigned size_ - j below from wrapping round.
  if (first >= size_) return;
  const std::size_t terms = std::min(query.size(), length_);
  const std::size_t block_floats = length_ * kLanes;
  const float* data = lanes_.data();
  float partial[kLanes];
  std::size_t j = first;
  // A block that begins before `first` or ends after the last embedding goes through `partial`;
  // whole blocks are written straight into `out`.
  if (j % kLanes != 0 || size_ - j < kLanes) {
    const std::size_t b = j / kLanes;
    block_dots(query.data(), terms, length_, data + b * block_floats, 1, partial);
    const std::size_t end = std::min(size_, (b + 1) * kLanes);
    for (; j < end; ++j) out[j - first] = partial[j % kLanes];
  }
  const std::size_t whole = (size_ - j) / kLanes;
  if (whole > 0) {
    block_dots(query.data(), terms, length_, data + (j / kLanes) * block_floats, whole, out + (j - first));
    j += whole * kLanes;
  }
  if (j < size_) {
    block_dots(query.data(), terms, length_, data + (j / kLanes) * block_floats, 1, partial);
    for (; j < size_; ++j) out[j - first] = partial[j % kLanes];
  }
}

}  // namespace moxel::index
