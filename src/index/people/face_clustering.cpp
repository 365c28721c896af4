#include "index/people/face_clustering.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <numeric>

#include "core/sort_orders.hpp"

namespace moxel::index {
namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float kFirstPreGroupCut = 0.9f;
constexpr float kPreGroupStep = -0.05f;
constexpr float kLowestPreGroupCut = 0.45f;

constexpr std::size_t kClusterLanes = 8;
using FloatLanes = float __attribute__((vector_size(kClusterLanes * sizeof(float))));
using IntLanes = std::int32_t __attribute__((vector_size(kClusterLanes * sizeof(std::int32_t))));

// The position of the largest value under the total order, the last of equal ones. With `alive`
// (0 for a merged-away group, else all bits set), the values of merged-away groups count as
// negative infinity. Eight lanes each keep their best key and its position; then the lanes meet.
__attribute__((target_clones("avx2", "default"))) std::size_t last_max_position(const float* row,
                                                                                const std::int32_t* alive,
                                                                                std::size_t count) {
  assert(count > 0 && "a row has entries");
  const std::int32_t gone = core::float_total_order_key(kNegativeInfinity);
  std::size_t l = 0;
  std::int32_t best = std::numeric_limits<std::int32_t>::min();
  std::size_t best_at = 0;
  if (count >= kClusterLanes) {
    IntLanes lane_best = IntLanes{} + std::numeric_limits<std::int32_t>::min();
    IntLanes lane_at = IntLanes{};
    IntLanes at = {0, 1, 2, 3, 4, 5, 6, 7};
    for (; l + kClusterLanes <= count; l += kClusterLanes) {
      IntLanes bits;
      IntLanes mask = IntLanes{} - 1;
      std::memcpy(&bits, row + l, sizeof bits);
      if (alive != nullptr) std::memcpy(&mask, alive + l, sizeof mask);
      // core::float_total_order_key, lane by lane: negative floats get their other bits flipped.
      IntLanes k = bits ^ ((bits >> 31) & 0x7FFFFFFF);
      k = (k & mask) | (gone & ~mask);
      const IntLanes take = k >= lane_best;
      lane_best = take ? k : lane_best;
      lane_at = take ? at : lane_at;
      at += static_cast<std::int32_t>(kClusterLanes);
    }
    for (std::size_t lane = 0; lane < kClusterLanes; ++lane) {
      const auto position = static_cast<std::size_t>(lane_at[lane]);
      if (lane_best[lane] > best || (lane_best[lane] == best && position > best_at)) {
        best = lane_best[lane];
        best_at = position;
      }
    }
  }
  for (; l < count; ++l) {
    const std::int32_t k = alive == nullptr || alive[l] != 0 ? core::float_total_order_key(row[l]) : gone;
    if (k >= best) {
      best = k;
      best_at = l;
    }
  }
  return best_at;
}

// The weighted mean of two similarities, kept between them: rounding may carry the mean of two
// equal values an ulp past both, and a merged group more similar to a third than either of its
// parts would let the chain below come back to a group it already holds.
float merged_similarity(float u, float a, float weight_u, float weight_a, float total) {
  return std::clamp((u * weight_u + a * weight_a) / total, std::min(u, a), std::max(u, a));
}

// row_u[l] = `merged_similarity` of row_u[l] and row_a[l], lane by lane.
__attribute__((target_clones("avx2", "default"))) void merge_rows(float* row_u, const float* row_a, std::size_t count,
                                                                  float weight_u, float weight_a) {
  const float total = weight_u + weight_a;
  std::size_t l = 0;
  const FloatLanes wu = FloatLanes{} + weight_u;
  const FloatLanes wa = FloatLanes{} + weight_a;
  const FloatLanes sum = FloatLanes{} + total;
  for (; l + kClusterLanes <= count; l += kClusterLanes) {
    FloatLanes u, a;
    std::memcpy(&u, row_u + l, sizeof u);
    std::memcpy(&a, row_a + l, sizeof a);
    const FloatLanes low = u < a ? u : a;
    const FloatLanes high = u < a ? a : u;
    FloatLanes mean = (u * wu + a * wa) / sum;
    mean = mean < low ? low : mean;
    mean = mean > high ? high : mean;
    std::memcpy(row_u + l, &mean, sizeof mean);
  }
  for (; l < count; ++l) row_u[l] = merged_similarity(row_u[l], row_a[l], weight_u, weight_a, total);
}

// A mean similarity of unit vectors lies in [−1, 1]; rounding takes copies of one face a little
// past 1, and a NaN (a face whose vector holds one) says nothing alike.
float clamped_similarity(float value) { return std::isnan(value) ? -1.0f : std::clamp(value, -1.0f, 1.0f); }

bool all_one_length(std::span<const FaceVector> embeddings) {
  return std::all_of(embeddings.begin(), embeddings.end(),
                     [&](FaceVector e) { return e.size() == embeddings.front().size(); });
}

// A list of vectors to compare one vector with. Packed when every vector has one length, which is
// the normal case; otherwise each similarity is taken pair by pair over the shorter length.
class ComparedVectors {
 public:
  ComparedVectors(bool one_length, std::size_t length) : one_length_(one_length), packed_(length) {}

  std::size_t size() const { return size_; }

  void push_back(std::span<const float> v) {
    if (one_length_) packed_.push_back(v);
    else loose_.emplace_back(v.begin(), v.end());
    ++size_;
  }
  void assign(std::size_t position, std::span<const float> v) {
    if (one_length_) packed_.assign(position, v);
    else loose_[position].assign(v.begin(), v.end());
  }
  void remove_by_moving_last(std::size_t position) {
    if (one_length_) {
      packed_.remove_by_moving_last(position);
    } else {
      loose_[position] = std::move(loose_.back());
      loose_.pop_back();
    }
    --size_;
  }
  // out[j - first] = similarity(query, vector j) for j in [first, size()).
  void similarities(std::span<const float> query, std::size_t first, float* out) const {
    if (one_length_) {
      packed_.similarities(query, first, out);
      return;
    }
    for (std::size_t j = first; j < size_; ++j) out[j - first] = similarity(query, loose_[j]);
  }
  void similarities(const std::array<std::span<const float>, 4>& queries, std::size_t first,
                    const std::array<float*, 4>& out) const {
    if (one_length_) {
      packed_.similarities(queries, first, out);
      return;
    }
    for (std::size_t q = 0; q < 4; ++q) similarities(queries[q], first, out[q]);
  }

 private:
  bool one_length_;
  std::size_t size_ = 0;
  PackedEmbeddings packed_;
  std::vector<FaceEmbedding> loose_;
};

struct Group {
  std::vector<std::size_t> members;  // ascending positions
  FaceEmbedding sum;
};

void add_into(FaceEmbedding& sum, std::span<const float> embedding) {
  const std::size_t n = std::min(sum.size(), embedding.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += embedding[i];
}

// Greedy passes at falling thresholds until they leave at most `limit` groups; each face joins the
// group whose unit-length sum it is most similar to, or starts a group of its own.
// A group that an earlier face of a batch of four (below) changed or started, with the
// representative it has now.
struct Touched {
  std::size_t group;
  FaceEmbedding representative;
};

void note_touched(std::vector<Touched>& touched, std::size_t group, FaceEmbedding representative) {
  const auto same = std::find_if(touched.begin(), touched.end(), [&](const Touched& t) { return t.group == group; });
  if (same != touched.end()) same->representative = std::move(representative);
  else touched.push_back({group, std::move(representative)});
}

std::vector<Group> pre_group(std::span<const FaceVector> embeddings, std::size_t limit, bool one_length) {
  constexpr std::size_t kBatch = 4;
  const std::size_t n = embeddings.size();
  std::array<std::vector<float>, kBatch> scores;
  for (auto& s : scores) s.resize(n);
  // Four faces are compared with the representatives as they stood before the first of them; the
  // groups that the earlier faces of the four changed or started are then compared afresh, so each
  // face sees exactly the representatives of its own turn.
  std::vector<Touched> touched;
  for (float cut = kFirstPreGroupCut;; cut += kPreGroupStep) {
    std::vector<Group> groups;
    ComparedVectors representatives(one_length, embeddings.front().size());
    for (std::size_t first = 0; first < n; first += kBatch) {
      const std::size_t batch = std::min(kBatch, n - first);
      if (!groups.empty()) {
        if (batch == kBatch)
          representatives.similarities(
              {embeddings[first], embeddings[first + 1], embeddings[first + 2], embeddings[first + 3]}, 0,
              {scores[0].data(), scores[1].data(), scores[2].data(), scores[3].data()});
        else
          for (std::size_t k = 0; k < batch; ++k)
            representatives.similarities(embeddings[first + k], 0, scores[k].data());
      }
      touched.clear();
      for (std::size_t k = 0; k < batch; ++k) {
        const std::size_t f = first + k;
        const FaceVector face = embeddings[f];
        float* face_scores = scores[k].data();
        for (const Touched& t : touched) face_scores[t.group] = similarity(face, t.representative);
        if (!groups.empty()) {
          const std::size_t best = last_max_position(face_scores, nullptr, groups.size());
          if (face_scores[best] >= cut) {
            Group& group = groups[best];
            add_into(group.sum, face);
            group.members.push_back(f);
            FaceEmbedding representative = group.sum;
            scale_to_unit_length(representative);
            representatives.assign(best, representative);
            note_touched(touched, best, std::move(representative));
            continue;
          }
        }
        groups.push_back({{f}, FaceEmbedding(face.begin(), face.end())});
        representatives.push_back(face);
        touched.push_back({groups.size() - 1, groups.back().sum});
      }
    }
    if (groups.size() <= limit || cut <= kLowestPreGroupCut) return groups;
  }
}

struct FreeMatrix {
  void operator()(float* matrix) const { std::free(matrix); }
};
using Matrix = std::unique_ptr<float[], FreeMatrix>;

// A large matrix is read along rows and, when rows are brought up to date, down columns: on huge
// pages those column reads do not each cost a page-table walk.
Matrix allocate_matrix(std::size_t entries) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t bytes = std::max<std::size_t>(1, entries * sizeof(float));
  if (bytes < kHugePage) {
    void* memory = std::malloc(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return Matrix(static_cast<float*>(memory));
  }
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  madvise(memory, rounded, MADV_HUGEPAGE);  // only advice: without it the matrix works the same
  return Matrix(static_cast<float*>(memory));
}

#ifdef MOXEL_TEST_SEAMS
thread_local std::size_t last_matrix_bytes = 0;
#endif

// The mean pair similarities between g groups, each pair held once: the upper triangle in square
// tiles, row-major inside a tile. A row of the full matrix is read as the row parts of the tiles
// right of the diagonal and the column parts of those above it; both stay inside a tile's few
// pages, so half the memory of the full matrix costs the searches little.
class SimilarityTriangle {
 public:
  static constexpr std::size_t kTile = 64;

  explicit SimilarityTriangle(std::size_t g) : g_(g), tiles_((g + kTile - 1) / kTile), entries_(allocate_entries()) {}

  std::size_t size() const { return g_; }

  // Row t of the full matrix into `out` (g entries), negative infinity at t itself.
  void read_row(std::size_t t, float* out) const {
    const std::size_t bt = t / kTile, rt = t % kTile;
    for (std::size_t b = 0; b < bt; ++b) {
      const float* tile = tile_at(b, bt);
      float* to = out + b * kTile;
      for (std::size_t r = 0; r < kTile; ++r) to[r] = tile[r * kTile + rt];
    }
    const float* diagonal = tile_at(bt, bt);
    for (std::size_t c = 0; c < rt; ++c) out[bt * kTile + c] = diagonal[c * kTile + rt];
    out[t] = kNegativeInfinity;
    for (std::size_t c = rt + 1; c < width(bt); ++c) out[bt * kTile + c] = diagonal[rt * kTile + c];
    for (std::size_t b = bt + 1; b < tiles_; ++b)
      std::memcpy(out + b * kTile, tile_at(bt, b) + rt * kTile, width(b) * sizeof(float));
  }

  // Row t of the full matrix from `in`; the entry at t itself is not kept.
  void write_row(std::size_t t, const float* in) {
    const std::size_t bt = t / kTile, rt = t % kTile;
    for (std::size_t b = 0; b < bt; ++b) {
      float* tile = tile_at(b, bt);
      const float* from = in + b * kTile;
      for (std::size_t r = 0; r < kTile; ++r) tile[r * kTile + rt] = from[r];
    }
    float* diagonal = tile_at(bt, bt);
    for (std::size_t c = 0; c < rt; ++c) diagonal[c * kTile + rt] = in[bt * kTile + c];
    write_right_of_diagonal(t, in);
  }

  // The entries of row t right of the diagonal, from in[t + 1] on (what lies left of it is ignored).
  void write_right_of_diagonal(std::size_t t, const float* in) {
    const std::size_t bt = t / kTile, rt = t % kTile;
    float* diagonal = tile_at(bt, bt);
    for (std::size_t c = rt + 1; c < width(bt); ++c) diagonal[rt * kTile + c] = in[bt * kTile + c];
    for (std::size_t b = bt + 1; b < tiles_; ++b)
      std::memcpy(tile_at(bt, b) + rt * kTile, in + b * kTile, width(b) * sizeof(float));
  }

 private:
  // The entries of block b (the last block may be partly filled).
  std::size_t width(std::size_t b) const { return std::min(kTile, g_ - b * kTile); }
  // Tiles (b, c) with b <= c, block row after block row.
  std::size_t tile_index(std::size_t b, std::size_t c) const { return b * (2 * tiles_ - b + 1) / 2 + (c - b); }
  float* tile_at(std::size_t b, std::size_t c) { return entries_.get() + tile_index(b, c) * kTile * kTile; }
  const float* tile_at(std::size_t b, std::size_t c) const { return entries_.get() + tile_index(b, c) * kTile * kTile; }
  Matrix allocate_entries() const {
    const std::size_t entries = tiles_ * (tiles_ + 1) / 2 * kTile * kTile;
#ifdef MOXEL_TEST_SEAMS
    last_matrix_bytes = entries * sizeof(float);
#endif
    return allocate_matrix(entries);
  }

  std::size_t g_;
  std::size_t tiles_;
  Matrix entries_;
};

// The mean pair similarities of the groups. Rows are computed four at a time from the column right
// of the first one's diagonal; what lands left of a row's diagonal is not kept.
SimilarityTriangle similarity_matrix(std::span<const std::span<const float>> sums, std::span<const std::size_t> sizes,
                                     bool one_length) {
  const std::size_t g = sums.size();
  SimilarityTriangle matrix(g);
  ComparedVectors compared(one_length, sums.front().size());
  for (const auto& sum : sums) compared.push_back(sum);
  std::array<std::vector<float>, 4> rows;
  for (auto& row : rows) row.resize(g);
  const auto keep = [&](std::size_t i, std::vector<float>& row) {
    for (std::size_t j = i + 1; j < g; ++j)
      row[j] = clamped_similarity(
          row[j] / static_cast<float>(static_cast<std::uint64_t>(sizes[i]) * static_cast<std::uint64_t>(sizes[j])));
    matrix.write_right_of_diagonal(i, row.data());
  };
  std::size_t i = 0;
  for (; i + 4 <= g; i += 4) {
    compared.similarities(
        {sums[i], sums[i + 1], sums[i + 2], sums[i + 3]}, i + 1,
        {rows[0].data() + i + 1, rows[1].data() + i + 1, rows[2].data() + i + 1, rows[3].data() + i + 1});
    for (std::size_t k = 0; k < 4; ++k) keep(i + k, rows[k]);
  }
  for (; i < g; ++i) {
    compared.similarities(sums[i], i + 1, rows[0].data() + i + 1);
    keep(i, rows[0]);
  }
  return matrix;
}

struct Merge {
  std::size_t survivor;
  float similarity;
  std::size_t absorbed;
};

// Average linkage by reciprocal nearest-neighbour chains: follow nearest neighbours from the
// lowest active group until two groups are each other's nearest, merge them, and go on from the
// chain that is left. Gives the g − 1 merges in the order they happen. Each pair's similarity is
// held once, so a merge that rewrites the survivor's row rewrites its column with it; the entries
// of merged-away groups are masked as negative infinity when a row is searched.
std::vector<Merge> agglomerate(SimilarityTriangle& matrix, std::span<const std::size_t> sizes) {
  const std::size_t g = matrix.size();
  std::vector<Merge> merges;
  merges.reserve(g > 0 ? g - 1 : 0);
  std::vector<float> weights(sizes.begin(), sizes.end());
  std::vector<std::int32_t> alive(g, -1);
  std::vector<std::size_t> chain;
  std::size_t lowest_active = 0;
  std::vector<float> row_top(g), row_u(g);

  for (std::size_t active_count = g; active_count > 1;) {
    if (chain.empty()) {
      while (!alive[lowest_active]) ++lowest_active;
      chain.push_back(lowest_active);
    }
    assert(!chain.empty() && "the chain is not empty");
    const std::size_t top = chain.back();
    matrix.read_row(top, row_top.data());
    std::size_t nearest = last_max_position(row_top.data(), alive.data(), g);
    // Among equal similarities the higher index is the nearest, except that the group below on the
    // chain keeps its tie: the similarities along the chain then rise strictly, so the chain never
    // comes back to a group it holds and every walk along it ends in a merge.
    if (chain.size() >= 2 &&
        core::float_total_order_key(row_top[chain[chain.size() - 2]]) == core::float_total_order_key(row_top[nearest]))
      nearest = chain[chain.size() - 2];
    if (chain.size() < 2 || nearest != chain[chain.size() - 2]) {
      chain.push_back(nearest);
      continue;
    }
    const std::size_t absorbed = top;
    chain.pop_back();
    const std::size_t survivor = chain.back();
    chain.pop_back();
    matrix.read_row(survivor, row_u.data());
    merges.push_back({survivor, row_u[absorbed], absorbed});

    const float weight_u = weights[survivor];
    const float weight_a = weights[absorbed];
    // Entries of merged-away groups come out as anything; the mask hides them.
    merge_rows(row_u.data(), row_top.data(), g, weight_u, weight_a);
    matrix.write_row(survivor, row_u.data());
    weights[survivor] += weight_a;
    alive[absorbed] = 0;
    --active_count;
  }
  return merges;
}

std::size_t find_set(std::vector<std::size_t>& parent, std::size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

#ifdef MOXEL_TEST_SEAMS
std::size_t last_similarity_matrix_bytes() { return last_matrix_bytes; }
#endif

std::vector<FaceCluster> cluster_faces(std::span<const FaceEmbedding> embeddings, float threshold, std::size_t cap) {
  return cluster_faces(face_vectors_of(embeddings), threshold, cap);
}

std::vector<FaceCluster> cluster_faces(std::span<const FaceVector> embeddings, float threshold, std::size_t cap) {
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  const std::size_t limit = std::max<std::size_t>(cap, 2);
  const bool one_length = all_one_length(embeddings);

  std::vector<Group> groups;
  std::vector<std::span<const float>> sums;
  std::vector<std::size_t> sizes;
  if (n > limit) {
    groups = pre_group(embeddings, limit, one_length);
    for (const Group& group : groups) {
      sums.emplace_back(group.sum);
      sizes.push_back(group.members.size());
    }
  } else {
    sums.assign(embeddings.begin(), embeddings.end());
    sizes.assign(n, 1);
  }
  const std::size_t g = sums.size();

  std::vector<Merge> merges;
  {
    SimilarityTriangle matrix = similarity_matrix(sums, sizes, one_length);
    merges = agglomerate(matrix, sizes);
  }

  std::vector<core::Scored<std::size_t>> by_similarity;
  by_similarity.reserve(merges.size());
  for (std::size_t m = 0; m < merges.size(); ++m) by_similarity.push_back({m, merges[m].similarity});
  core::sort_scored_desc(by_similarity);
  std::vector<std::size_t> parent(g);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (const auto& entry : by_similarity) {
    const Merge& merge = merges[entry.item];
    if (merge.similarity < threshold) break;
    const std::size_t root_u = find_set(parent, merge.survivor);
    const std::size_t root_a = find_set(parent, merge.absorbed);
    if (root_u != root_a) parent[root_a] = root_u;
  }

  std::vector<FaceCluster> by_root(g);
  for (std::size_t k = 0; k < g; ++k) {
    FaceCluster& cluster = by_root[find_set(parent, k)];
    if (groups.empty()) cluster.push_back(k);
    else cluster.insert(cluster.end(), groups[k].members.begin(), groups[k].members.end());
  }
  std::vector<FaceCluster> clusters;
  for (FaceCluster& cluster : by_root)
    if (!cluster.empty()) clusters.push_back(std::move(cluster));
  return clusters;
}

std::vector<std::size_t> order_faces_by_cluster(std::span<const FaceEmbedding> embeddings, float threshold,
                                                std::size_t cap) {
  return order_faces_by_cluster(face_vectors_of(embeddings), threshold, cap);
}

std::vector<std::size_t> order_faces_by_cluster(std::span<const FaceVector> embeddings, float threshold,
                                                std::size_t cap) {
  std::vector<FaceCluster> clusters = cluster_faces(embeddings, threshold, cap);
  std::vector<std::size_t> lowest(clusters.size());
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    assert(!clusters[c].empty() && "a member");
    lowest[c] = *std::min_element(clusters[c].begin(), clusters[c].end());
  }
  std::vector<std::size_t> order(clusters.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (clusters[a].size() != clusters[b].size()) return clusters[a].size() > clusters[b].size();
    return lowest[a] < lowest[b];
  });

  const bool one_length = embeddings.empty() || all_one_length(embeddings);
  const std::size_t length = embeddings.empty() ? 0 : embeddings.front().size();
  std::vector<std::size_t> result;
  result.reserve(embeddings.size());
  std::vector<float> scores;
  for (std::size_t c : order) {
    const FaceCluster& cluster = clusters[c];
    scores.resize(cluster.size());

    ComparedVectors members(one_length, length);
    for (std::size_t p : cluster) members.push_back(embeddings[p]);
    const FaceEmbedding mean = mean_unit_vector(embeddings, cluster);
    members.similarities(mean, 0, scores.data());
    const std::size_t first = last_max_position(scores.data(), nullptr, cluster.size());

    std::vector<std::size_t> remaining;
    remaining.reserve(cluster.size() - 1);
    for (std::size_t i = 0; i < cluster.size(); ++i)
      if (i != first) remaining.push_back(cluster[i]);
    // The first face leaves the compared list the way it was built: in cluster order without it.
    ComparedVectors compared(one_length, length);
    for (std::size_t p : remaining) compared.push_back(embeddings[p]);

    std::size_t last = cluster[first];
    result.push_back(last);
    while (!remaining.empty()) {
      compared.similarities(embeddings[last], 0, scores.data());
      const std::size_t next = last_max_position(scores.data(), nullptr, remaining.size());
      last = remaining[next];
      result.push_back(last);
      remaining[next] = remaining.back();
      remaining.pop_back();
      compared.remove_by_moving_last(next);
    }
  }
  return result;
}

}  // namespace moxel::index
