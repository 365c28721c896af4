#include "index/people/face_clustering.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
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

std::int32_t key(float value) { return core::float_total_order_key(value); }

// The position of the largest value under the total order; the last of equal ones.
std::size_t last_max_position(const float* values, std::size_t count) {
  assert(count > 0 && "a row has entries");
  std::int32_t best = std::numeric_limits<std::int32_t>::min();
  for (std::size_t i = 0; i < count; ++i) best = std::max(best, key(values[i]));
  std::size_t i = count;
  while (key(values[--i]) != best) {
  }
  return i;
}

bool all_one_length(std::span<const FaceEmbedding> embeddings) {
  return std::all_of(embeddings.begin(), embeddings.end(),
                     [&](const FaceEmbedding& e) { return e.size() == embeddings.front().size(); });
}

// A list of vectors to compare one vector with. Packed when every vector has one length, which is
// the normal case; otherwise each similarity is taken pair by pair over the shorter length.
class ComparedVectors {
 public:
  ComparedVectors(bool one_length, std::size_t length) : one_length_(one_length), packed_(length) {}

  std::size_t size() const { return size_; }

  void push_back(std::span<const float> v) {
    if (one_length_)
      packed_.push_back(v);
    else
      loose_.emplace_back(v.begin(), v.end());
    ++size_;
  }
  void assign(std::size_t position, std::span<const float> v) {
    if (one_length_)
      packed_.assign(position, v);
    else
      loose_[position].assign(v.begin(), v.end());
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
std::vector<Group> pre_group(std::span<const FaceEmbedding> embeddings, std::size_t limit, bool one_length) {
  std::vector<float> scores(embeddings.size());
  FaceEmbedding representative;
  for (float cut = kFirstPreGroupCut;; cut += kPreGroupStep) {
    std::vector<Group> groups;
    ComparedVectors representatives(one_length, embeddings.front().size());
    for (std::size_t f = 0; f < embeddings.size(); ++f) {
      const FaceEmbedding& face = embeddings[f];
      if (!groups.empty()) {
        representatives.similarities(face, 0, scores.data());
        const std::size_t best = last_max_position(scores.data(), groups.size());
        if (scores[best] >= cut) {
          Group& group = groups[best];
          add_into(group.sum, face);
          group.members.push_back(f);
          representative = group.sum;
          scale_to_unit_length(representative);
          representatives.assign(best, representative);
          continue;
        }
      }
      groups.push_back({{f}, face});
      representatives.push_back(face);
    }
    if (groups.size() <= limit || cut <= kLowestPreGroupCut) return groups;
  }
}

// The g × g matrix of mean pair similarities between groups, row-major, negative infinity on the
// diagonal. Only the upper triangle is computed; the lower one is mirrored in tiles to stay in cache.
std::unique_ptr<float[]> similarity_matrix(std::span<const std::span<const float>> sums,
                                           std::span<const std::size_t> sizes, bool one_length) {
  const std::size_t g = sums.size();
  std::unique_ptr<float[]> matrix(new float[g * g]);
  ComparedVectors compared(one_length, sums.front().size());
  for (const auto& sum : sums) compared.push_back(sum);
  for (std::size_t i = 0; i < g; ++i) {
    float* row = matrix.get() + i * g;
    row[i] = kNegativeInfinity;
    compared.similarities(sums[i], i + 1, row + i + 1);
    for (std::size_t j = i + 1; j < g; ++j)
      row[j] /= static_cast<float>(static_cast<std::uint64_t>(sizes[i]) * static_cast<std::uint64_t>(sizes[j]));
  }
  constexpr std::size_t kTile = 64;
  for (std::size_t ti = 0; ti < g; ti += kTile)
    for (std::size_t tj = ti; tj < g; tj += kTile)
      for (std::size_t i = ti; i < std::min(ti + kTile, g); ++i)
        for (std::size_t j = std::max(tj, i + 1); j < std::min(tj + kTile, g); ++j)
          matrix[j * g + i] = matrix[i * g + j];
  return matrix;
}

struct Merge {
  std::size_t survivor;
  float similarity;
  std::size_t absorbed;
};

// Average linkage by reciprocal nearest-neighbour chains: follow nearest neighbours from the
// lowest active group until two groups are each other's nearest, merge them, and go on from the
// chain that is left. Gives the g − 1 merges in the order they happen.
std::vector<Merge> agglomerate(float* matrix, std::size_t g, std::span<const std::size_t> sizes) {
  std::vector<Merge> merges;
  merges.reserve(g > 0 ? g - 1 : 0);
  std::vector<float> weights(sizes.begin(), sizes.end());
  std::vector<char> active(g, 1);
  std::vector<std::size_t> chain;
  std::size_t lowest_active = 0;
  for (std::size_t active_count = g; active_count > 1;) {
    if (chain.empty()) {
      while (!active[lowest_active]) ++lowest_active;
      chain.push_back(lowest_active);
    }
    assert(!chain.empty() && "the chain is not empty");
    const std::size_t top = chain.back();
    const std::size_t nearest = last_max_position(matrix + top * g, g);
    if (chain.size() < 2 || nearest != chain[chain.size() - 2]) {
      chain.push_back(nearest);
      continue;
    }
    const std::size_t absorbed = top;
    chain.pop_back();
    const std::size_t survivor = chain.back();
    chain.pop_back();
    float* row_u = matrix + survivor * g;
    float* row_a = matrix + absorbed * g;
    merges.push_back({survivor, row_u[absorbed], absorbed});

    const float weight_u = weights[survivor];
    const float weight_a = weights[absorbed];
    const float total = weight_u + weight_a;
    // Merged-away groups hold negative infinity in both rows, so updating the whole row leaves them
    // at negative infinity; only the two merged entries need setting afterwards.
    for (std::size_t l = 0; l < g; ++l) row_u[l] = (row_u[l] * weight_u + row_a[l] * weight_a) / total;
    row_u[survivor] = kNegativeInfinity;
    row_u[absorbed] = kNegativeInfinity;
    for (std::size_t l = 0; l < g; ++l) {
      if (active[l]) matrix[l * g + survivor] = row_u[l];
      matrix[l * g + absorbed] = kNegativeInfinity;
      row_a[l] = kNegativeInfinity;
    }
    weights[survivor] += weight_a;
    active[absorbed] = 0;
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

std::vector<FaceCluster> cluster_faces(std::span<const FaceEmbedding> embeddings, float threshold, std::size_t cap) {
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
    for (const FaceEmbedding& e : embeddings) sums.emplace_back(e);
    sizes.assign(n, 1);
  }
  const std::size_t g = sums.size();

  std::vector<Merge> merges;
  {
    std::unique_ptr<float[]> matrix = similarity_matrix(sums, sizes, one_length);
    merges = agglomerate(matrix.get(), g, sizes);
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
    if (groups.empty())
      cluster.push_back(k);
    else
      cluster.insert(cluster.end(), groups[k].members.begin(), groups[k].members.end());
  }
  std::vector<FaceCluster> clusters;
  for (FaceCluster& cluster : by_root)
    if (!cluster.empty()) clusters.push_back(std::move(cluster));
  return clusters;
}

std::vector<std::size_t> order_faces_by_cluster(std::span<const FaceEmbedding> embeddings, float threshold,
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
    const std::size_t first = last_max_position(scores.data(), cluster.size());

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
      const std::size_t next = last_max_position(scores.data(), remaining.size());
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
