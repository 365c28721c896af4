#include "index/people/face_clustering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/sort_orders.hpp"
#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using Vectors = std::vector<FaceEmbedding>;
using Clusters = std::vector<FaceCluster>;

using testing::at_angle;

// A unit vector whose similarity to element 0's axis is exactly `cosine` (the other element takes
// the rest), in the plane of elements 0 and `y`.
FaceEmbedding with_cosine(float cosine, std::size_t length, std::size_t y) {
  FaceEmbedding v(length, 0.0f);
  v[0] = cosine;
  v[y] = std::sqrt(1.0f - cosine * cosine);
  return v;
}

using testing::axis;

TEST(FaceClustering, WorkedCases) {
  const float rest = std::sqrt(0.35f);
  struct Case {
    const char* name;
    Vectors faces;
    float threshold;
    std::size_t cap;
    Clusters expected;
  };
  const std::vector<Case> cases = {
      {"no faces", {}, 0.5f, 6000, {}},
      {"one face", {{1, 0}}, 0.5f, 6000, {{0}}},
      {"two alike", {{1, 0}, {1, 0}}, 0.5f, 6000, {{0, 1}}},
      {"two exactly at the threshold", {{1, 0}, with_cosine(0.5f, 2, 1)}, 0.5f, 6000, {{0, 1}}},
      {"two below the threshold", {{1, 0}, with_cosine(0.5f, 2, 1)}, 0.6f, 6000, {{0}, {1}}},
      // 0.95 would pre-group them, but two faces are never more than the smallest limit of 2.
      {"two faces and a cap of 0 are clustered directly", {{1, 0}, with_cosine(0.95f, 2, 1)}, 0.97f, 0, {{0}, {1}}},
      {"three faces and a cap of 0 are pre-grouped",
       {axis(0, 3), with_cosine(0.95f, 3, 1), axis(2, 3)},
       0.97f,
       0,
       {{0, 1}, {2}}},
      {"three faces and a cap of 3 are not",
       {axis(0, 3), with_cosine(0.95f, 3, 1), axis(2, 3)},
       0.97f,
       3,
       {{0}, {1}, {2}}},
      // The pass at 0.9 leaves 3 groups, above the limit of 2; the pass just under 0.85 joins 0.87.
      {"a second pre-grouping pass", {axis(0, 3), with_cosine(0.87f, 3, 1), axis(2, 3)}, 0.95f, 0, {{0, 1}, {2}}},
      // A similarity of exactly 0.9 joins in the first pass, which then leaves 2 groups; had it not,
      // the second pass would have joined face 2 as well (0.858 to the first group's unit sum).
      {"the first pass joins at exactly 0.9",
       {axis(0, 3), with_cosine(0.9f, 3, 1), with_cosine(0.88f, 3, 2)},
       0.99f,
       0,
       {{0, 1}, {2}}},
      // The pass at 0.9 already leaves 2 groups; a second pass would have joined face 2 (0.86 to
      // the first group's unit sum).
      {"one pre-grouping pass when it is enough",
       {axis(0, 3), with_cosine(0.95f, 3, 1), with_cosine(0.87f, 3, 2)},
       0.99f,
       0,
       {{0, 1}, {2}}},
      // The tenth pass runs just under 0.45 and joins a pair at exactly 0.45; there is no eleventh.
      {"the last pass is just under 0.45",
       {axis(0, 4), with_cosine(0.45f, 4, 1), axis(2, 4), axis(3, 4)},
       0.9f,
       0,
       {{0, 1}, {2}, {3}}},
      {"no pass below it",
       {axis(0, 4), with_cosine(0.42f, 4, 1), axis(2, 4), axis(3, 4)},
       0.9f,
       0,
       {{0}, {1}, {2}, {3}}},
      // 0 and 1 merge at cos 45 = 0.707; face 2 then meets them at the mean (cos 100 + cos 55) / 2
      // = 0.2, although it is 0.57 from face 1.
      {"average linkage, just above the mean", {at_angle(0), at_angle(45), at_angle(100)}, 0.19f, 6000, {{0, 1, 2}}},
      {"average linkage, just below the mean", {at_angle(0), at_angle(45), at_angle(100)}, 0.21f, 6000, {{0, 1}, {2}}},
      // Faces 1 and 2 are both exactly 0.8 from face 0: the higher index is its nearest neighbour.
      {"equal similarities go to the higher index",
       {{1, 0, 0}, {0.8f, 0.1f, rest}, {0.8f, 0.1f, -rest}},
       0.7f,
       6000,
       {{0, 2}, {1}}},
      // Pre-groups {0, 3} and {1, 2}; a cluster lists its groups in the order they were started.
      {"pre-groups keep their members together",
       {at_angle(0), at_angle(45), at_angle(55), at_angle(10)},
       0.5f,
       2,
       {{0, 3, 1, 2}}},
      {"pre-groups cut apart", {at_angle(0), at_angle(45), at_angle(55), at_angle(10)}, 0.8f, 2, {{0, 3}, {1, 2}}},
      // Clusters come in the order of their representative: face 1 was absorbed by face 3.
      {"empty embeddings are like nothing", {{}, {1, 0}, {}, {1, 0}}, 0.5f, 6000, {{0}, {2}, {1, 3}}},
      {"empty embeddings at similarity 0", {{}, {1, 0}, {}, {1, 0}}, -0.5f, 6000, {{0, 1, 2, 3}}},
      {"shorter vectors compared over the shorter length", {{1, 0, 0}, {1, 0}, {0, 0, 1}}, 0.5f, 6000, {{0, 1}, {2}}},
      {"shorter vectors pre-grouped", {{1, 0, 0}, {1, 0}, {0, 0, 1}}, 0.5f, 0, {{0, 1}, {2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cluster_faces(c.faces, c.threshold, c.cap), c.expected) << c.name;
}

TEST(FaceClustering, EqualSimilaritiesAcrossManyGroupsGoToTheHighestIndex) {
  // Face 0 is exactly 0.8 from each of faces 1 .. 15, which are 0.64 from one another: face 0's
  // nearest neighbour is face 15, and only that pair merges above 0.75.
  const std::size_t n = 16;
  Vectors faces = {axis(0, n)};
  for (std::size_t k = 1; k < n; ++k) {
    FaceEmbedding face(n, 0.0f);
    face[0] = 0.8f;
    face[k] = 0.6f;
    faces.push_back(face);
  }
  Clusters expected = {{0, 15}};
  for (std::size_t k = 1; k < 15; ++k) expected.push_back({k});
  EXPECT_EQ(cluster_faces(faces, 0.75f, 6000), expected);
}

Clusters sorted(Clusters clusters) {
  for (auto& c : clusters) std::sort(c.begin(), c.end());
  std::sort(clusters.begin(), clusters.end());
  return clusters;
}

TEST(FaceClustering, MergedGroupsMeetOthersAtTheMeanOverAllTheirFaces) {
  // In each of three planes: faces at 0, 10 and 40 degrees merge (0.985, then 0.816); the fourth,
  // at 85 degrees, then meets the three of them at (cos 85 + cos 75 + cos 45) / 3 = 0.351, though
  // halving between the pair and the third face would give 0.440.
  Vectors faces;
  Clusters expected;
  for (std::size_t plane = 0; plane < 3; ++plane) {
    for (double degrees : {0.0, 10.0, 40.0, 85.0}) faces.push_back(at_angle(degrees, 6, 2 * plane, 2 * plane + 1));
    const std::size_t first = 4 * plane;
    expected.push_back({first, first + 1, first + 2});
    expected.push_back({first + 3});
  }
  EXPECT_EQ(sorted(cluster_faces(faces, 0.4f, 6000)), sorted(expected));
  EXPECT_EQ(cluster_faces(faces, 0.34f, 6000).size(), 3u);
}

// `sets` tight groups of `per_set` faces around axes far apart, in shuffled positions.
struct TightSets {
  Vectors faces;
  Clusters sets;  // the positions of each set, ascending
};

TightSets tight_sets(std::size_t sets, std::size_t per_set, std::size_t length) {
  std::mt19937 random(42);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<std::size_t> set_of(sets * per_set);
  for (std::size_t i = 0; i < set_of.size(); ++i) set_of[i] = i % sets;
  std::shuffle(set_of.begin(), set_of.end(), random);
  TightSets made;
  made.sets.resize(sets);
  for (std::size_t p = 0; p < set_of.size(); ++p) {
    FaceEmbedding face = axis(set_of[p] * (length / sets), length);
    for (float& x : face) x += noise(random);
    scale_to_unit_length(face);
    made.faces.push_back(std::move(face));
    made.sets[set_of[p]].push_back(p);
  }
  return made;
}

TEST(FaceClustering, TightFarApartSetsClusterApart) {
  struct Case {
    std::size_t sets, per_set, cap;
    float threshold;
  };
  // Faces of a set are about 0.98 alike, of different sets about 0: any cut between gives the sets,
  // whether the faces are clustered one by one or pre-grouped first.
  const std::vector<Case> cases = {{3, 6, 6000, 0.2f},   {3, 6, 6000, 0.5f}, {3, 6, 6000, 0.9f}, {3, 6, 4, 0.5f},
                                   {10, 20, 6000, 0.5f}, {10, 20, 50, 0.5f}, {10, 20, 50, 0.2f}, {10, 20, 3, 0.5f}};
  for (const Case& c : cases) {
    const TightSets made = tight_sets(c.sets, c.per_set, 32);
    EXPECT_EQ(sorted(cluster_faces(made.faces, c.threshold, c.cap)), sorted(made.sets))
        << c.sets << " sets of " << c.per_set << ", cap " << c.cap << ", threshold " << c.threshold;
  }
  const TightSets made = tight_sets(3, 6, 32);
  EXPECT_EQ(cluster_faces(made.faces, -1.0f, 6000).size(), 1u);
  EXPECT_EQ(cluster_faces(made.faces, 1.5f, 6000).size(), made.faces.size());
}

TEST(FaceClustering, EveryPositionOnceInAnyInput) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  Vectors faces(300, FaceEmbedding(8));
  for (auto& face : faces)
    for (float& x : face) x = value(random);
  for (std::size_t cap : {std::size_t{6000}, std::size_t{20}}) {
    for (float threshold : {0.0f, 0.3f, 0.6f}) {
      std::vector<std::size_t> seen;
      for (const auto& cluster : cluster_faces(faces, threshold, cap))
        seen.insert(seen.end(), cluster.begin(), cluster.end());
      std::sort(seen.begin(), seen.end());
      ASSERT_EQ(seen.size(), faces.size());
      for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    }
  }
}

// The method over the whole g × g matrix, each merge rewriting the survivor's row and column, with
// the clustering's own rules for ties and for the mean of two similarities.
Clusters clusters_over_the_whole_matrix(const Vectors& faces, float threshold) {
  const std::size_t g = faces.size();
  const float gone = -std::numeric_limits<float>::infinity();
  std::vector<float> s(g * g, gone);
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = i + 1; j < g; ++j) {
      const float v = similarity(faces[i], faces[j]);
      s[i * g + j] = s[j * g + i] = std::isnan(v) ? -1.0f : std::clamp(v, -1.0f, 1.0f);
    }
  const auto key = [](float v) { return core::float_total_order_key(v); };
  std::vector<float> weight(g, 1.0f);
  std::vector<bool> alive(g, true);
  struct Merge {
    std::size_t u;
    float similarity;
    std::size_t a;
  };
  std::vector<Merge> merges;
  std::vector<std::size_t> chain;
  for (std::size_t active = g; active > 1;) {
    if (chain.empty())
      chain.push_back(static_cast<std::size_t>(std::find(alive.begin(), alive.end(), true) - alive.begin()));
    const std::size_t t = chain.back();
    std::size_t w = 0;
    for (std::size_t l = 0; l < g; ++l)
      if (key(alive[l] ? s[t * g + l] : gone) >= key(alive[w] ? s[t * g + w] : gone)) w = l;
    if (chain.size() >= 2 && key(s[t * g + chain[chain.size() - 2]]) == key(s[t * g + w])) w = chain[chain.size() - 2];
    if (chain.size() < 2 || w != chain[chain.size() - 2]) {
      chain.push_back(w);
      continue;
    }
    chain.pop_back();
    const std::size_t u = chain.back();
    chain.pop_back();
    merges.push_back({u, s[u * g + t], t});
    const float total = weight[u] + weight[t];
    for (std::size_t l = 0; l < g; ++l) {
      if (!alive[l] || l == u || l == t) continue;
      const float x = s[u * g + l], y = s[t * g + l];
      s[u * g + l] = s[l * g + u] = std::clamp((x * weight[u] + y * weight[t]) / total, std::min(x, y), std::max(x, y));
    }
    weight[u] = total;
    alive[t] = false;
    --active;
  }
  std::vector<std::size_t> order(merges.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return key(merges[x].similarity) > key(merges[y].similarity); });
  std::vector<std::size_t> parent(g);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto root = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  for (std::size_t m : order) {
    if (merges[m].similarity < threshold) break;
    const std::size_t ru = root(merges[m].u), ra = root(merges[m].a);
    if (ru != ra) parent[ra] = ru;
  }
  Clusters by_root(g);
  for (std::size_t k = 0; k < g; ++k) by_root[root(k)].push_back(k);
  Clusters out;
  for (auto& cluster : by_root)
    if (!cluster.empty()) out.push_back(cluster);
  return out;
}

// The matrix keeps each pair once, in tiles: sizes on both sides of a tile's edge cluster as the
// whole matrix does, in half its room.
TEST(FaceClustering, EachPairKeptOnceClustersAsTheWholeMatrix) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const auto random_faces = [&](std::size_t n) {
    Vectors faces(n, FaceEmbedding(16));
    for (auto& face : faces) {
      for (float& x : face) x = value(random);
      scale_to_unit_length(face);
    }
    return faces;
  };
  for (std::size_t n : {std::size_t{2}, std::size_t{5}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                        std::size_t{130}, std::size_t{257}}) {
    const Vectors faces = random_faces(n);
    for (float threshold : {0.0f, 0.2f, 0.4f})
      EXPECT_EQ(cluster_faces(faces, threshold, 6000), clusters_over_the_whole_matrix(faces, threshold))
          << n << " faces at " << threshold;
  }
  constexpr std::size_t kMany = 1500;
  EXPECT_FALSE(cluster_faces(random_faces(kMany), 0.4f, 6000).empty());
  EXPECT_LT(static_cast<double>(last_similarity_matrix_bytes()), 0.6 * kMany * kMany * sizeof(float));
}

// Copies of sign vectors (each element ±1/√7): the copies of one vector are alike at 1 give or take
// an ulp of rounding, and different vectors meet at exact multiples of 1/7, so equal similarities
// abound, also after merges. These three orders once sent the chain back to a group it held, and
// the clustering never ended; reversed, they ended. Each vector's copies are one cluster, whatever
// the order.
TEST(FaceClusteringTies, CopiesOfOneFaceInAnyOrderEndAsOneClusterEach) {
  struct Case {
    std::vector<const char*> vectors;  // the signs of each vector's elements
    const char* order;                 // which vector each face copies
  };
  const std::vector<Case> cases = {
      {{"+------", "+---++-", "+++-+++", "-+-----", "---++--", "--++-+-", "++---+-", "-+-+-++", "-+--++-"},
       "532556084682887584238142200006132356606480215000542225622365"},
      {{"--++-+-", "---+-++", "--++++-", "+-+--++", "+++-+++", "+-+-++-", "-++++-+", "+---+++"},
       "263541715510036561023526237121656775175015613103670523213327237627607"},
      {{"++-+-++", "+++-+++", "+++-+-+", "+-+--+-", "+--+-+-", "+-++-++", "-++++-+", "---+++-", "-++++++"},
       "27336476532250652588415042535020582624318445028481574"},
  };
  const float element = 1.0f / std::sqrt(7.0f);
  for (const Case& c : cases) {
    for (const bool reversed : {false, true}) {
      std::string order = c.order;
      if (reversed) std::reverse(order.begin(), order.end());
      Vectors faces;
      Clusters copies(c.vectors.size());
      for (std::size_t p = 0; p < order.size(); ++p) {
        const auto vector = static_cast<std::size_t>(order[p] - '0');
        FaceEmbedding face;
        for (const char* sign = c.vectors[vector]; *sign != '\0'; ++sign)
          face.push_back(*sign == '+' ? element : -element);
        faces.push_back(std::move(face));
        copies[vector].push_back(p);
      }
      EXPECT_EQ(sorted(cluster_faces(faces, 0.99f, 6000)), sorted(copies)) << c.order << (reversed ? " reversed" : "");
    }
  }
}

TEST(FaceOrdering, BiggestClusterFirstEachWalkedFromItsCentre) {
  // A: five faces in the plane of elements 0 and 1; B and C: three each, in planes of their own.
  const auto a = [](double degrees) { return at_angle(degrees, 6, 0, 1); };
  const auto b = [](double degrees) { return at_angle(degrees, 6, 2, 3); };
  const auto c = [](double degrees) { return at_angle(degrees, 6, 4, 5); };
  const Vectors faces = {c(0), a(20), b(0), a(0), c(20), a(45), b(15), a(10), b(40), c(50), a(35)};
  // A from 20 degrees (its centre) to 10, 0, 35, 45; then C (it holds position 0) from 20 to 0 and
  // 50; then B from 15 to 0 and 40.
  EXPECT_EQ(order_faces_by_cluster(faces, 0.5f, 6000), (std::vector<std::size_t>{1, 7, 3, 10, 5, 4, 0, 9, 6, 2, 8}));
}

TEST(FaceOrdering, TiesAndRemovalOrder) {
  struct Case {
    const char* name;
    Vectors faces;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"no faces", {}, {}},
      {"identical faces: the later one each time", {{1, 0}, {1, 0}, {1, 0}}, {2, 1, 0}},
      {"many identical faces", Vectors(20, FaceEmbedding{1, 0}), {19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                                                  9,  8,  7,  6,  5,  4,  3,  2,  1,  0}},
      // After 25 degrees is taken the last remaining face moves into its place, so of the two
      // identical faces at 33 degrees the one at position 3 is now later in the list.
      {"a taken face is replaced by the last",
       {at_angle(20), at_angle(0), at_angle(25), at_angle(33), at_angle(33)},
       {0, 2, 3, 4, 1}},
      {"empty embeddings appear once", {{}, {1, 0}, {}}, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(order_faces_by_cluster(c.faces, 0.5f, 6000), c.expected) << c.name;
}

}  // namespace
}  // namespace moxel::index
