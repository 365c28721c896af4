#include "index/people/face_vectors.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using Vectors = std::vector<FaceEmbedding>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

using testing::at_angle;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(FaceSimilarity, SumsProductsOverTheShorterLengthInIndexOrder) {
  struct Case {
    const char* name;
    FaceEmbedding a, b;
    float expected;
  };
  const std::vector<Case> cases = {
      {"dot product", {1, 2, 3}, {4, 5, 6}, 32},
      {"shorter length", {1, 2, 3}, {4, 5}, 14},
      {"either empty", {}, {4, 5}, 0},
      {"both empty", {}, {}, 0},
      // One term at a time: 1e8 + 1 rounds back to 1e8, so the sum ends at 0, where a reordered
      // or wider sum would give 1.
      {"sequential 32-bit sum", {1e8f, 1, -1e8f}, {1, 1, 1}, 0},
      {"not normalised", {2, 0}, {3, 0}, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(similarity(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(similarity(c.b, c.a), c.expected) << c.name;
  }
}

TEST(FaceSimilarity, MeanUnitVector) {
  struct Case {
    const char* name;
    Vectors embeddings;
    FaceEmbedding expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, {}},
      {"one vector scaled", {{3, 4}}, {0.6f, 0.8f}},
      {"sum then scale", {{1, 0}, {0, 1}, {1, 0}, {0, 1}}, {1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f)}},
      {"sum to zero stays zero", {{1, -2}, {-1, 2}}, {0, 0}},
      {"first of length zero", {{}, {1, 2}}, {}},
      {"longer one cut at the first's length", {{0, 3}, {4, 0, 100}}, {0.8f, 0.6f}},
      {"shorter one adds only its own length", {{0, 0, 4}, {3}}, {0.6f, 0, 0.8f}},
  };
  for (const Case& c : cases) {
    const FaceEmbedding mean = mean_unit_vector(c.embeddings);
    ASSERT_EQ(mean.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < mean.size(); ++i) EXPECT_FLOAT_EQ(mean[i], c.expected[i]) << c.name << " element " << i;
  }
  const Vectors faces = {{1, 0}, {5, 5}, {0, 2}};
  const std::vector<std::size_t> positions = {2, 0};
  EXPECT_EQ(mean_unit_vector(faces, positions), mean_unit_vector(Vectors{faces[2], faces[0]}));
}

// Faces 0 .. central-1 point one way and carry their position in a third element that the
// first face, two elements long, keeps out of every similarity to the mean; the rest are outliers.
Vectors numbered_faces(std::size_t central, std::size_t outliers) {
  Vectors faces;
  for (std::size_t i = 0; i < central + outliers; ++i) {
    FaceEmbedding face = i < central ? FaceEmbedding{1, 0} : FaceEmbedding{0, 1};
    if (i > 0) face.push_back(static_cast<float>(i));
    faces.push_back(std::move(face));
  }
  return faces;
}

std::vector<std::size_t> numbers_of(const Vectors& faces) {
  std::vector<std::size_t> numbers;
  for (const auto& face : faces) numbers.push_back(face.size() > 2 ? static_cast<std::size_t>(face[2]) : 0);
  return numbers;
}

TEST(FaceTrimming, KeepsTheMostCentralShareThenThinsEvenly) {
  struct Case {
    std::size_t faces;
    std::size_t kept;
  };
  for (const Case c : {Case{9, 9}, Case{10, 9}, Case{20, 17}, Case{236, 200}, Case{1000, 200}})
    EXPECT_EQ(trim_and_thin_embeddings(numbered_faces(c.faces, 0)).size(), c.kept) << c.faces << " faces";

  // 20 faces: the 3 outliers go, the rest keep their order.
  std::vector<std::size_t> first_seventeen(17);
  for (std::size_t i = 0; i < 17; ++i) first_seventeen[i] = i;
  EXPECT_EQ(numbers_of(trim_and_thin_embeddings(numbered_faces(17, 3))), first_seventeen);

  // 1000 faces keep 850, thinned to every 4.25th: 0, 4, 8, 12, 17, 21, …, 845.
  const std::vector<std::size_t> thinned = numbers_of(trim_and_thin_embeddings(numbered_faces(850, 150)));
  ASSERT_EQ(thinned.size(), 200u);
  EXPECT_EQ(std::vector<std::size_t>(thinned.begin(), thinned.begin() + 6),
            (std::vector<std::size_t>{0, 4, 8, 12, 17, 21}));
  EXPECT_EQ(thinned.back(), 845u);

  // 236 faces keep 201, of which positions 0 .. 199 stay.
  const std::vector<std::size_t> kept = numbers_of(trim_and_thin_embeddings(numbered_faces(201, 35)));
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.back(), 199u);
}

std::vector<std::int64_t> ids_of(const std::vector<ScoredPerson>& ranked) {
  std::vector<std::int64_t> ids;
  ids.reserve(ranked.size());
  for (const auto& r : ranked) ids.push_back(r.person_id);
  return ids;
}

TEST(FaceScoring, RanksPeopleByTheMeanOfTheirBestSimilarities) {
  const FaceEmbedding face = {1, 0};
  // Similarities to `face` are the first elements.
  const std::vector<PersonEmbeddings> candidates = {
      {1, {{0.9f, 0}, {0.1f, 0}, {0.5f, 0}, {0.7f, 0}}},  // best three 0.9, 0.7, 0.5: 0.7
      {2, {{0.6f, 0}}},                                   // fewer than k: 0.6
      {3, {}},                                            // no embeddings: skipped
      {4, {{0.95f, 0}, {0.95f, 0}}},                      // 0.95
      {5, {{0.6f, 0}}},                                   // ties with 2, comes after it
      {6, {{1.0f, 0}}},                                   // excluded
  };
  const std::vector<std::int64_t> excluded = {6, 99};
  const std::vector<ScoredPerson> ranked = rank_people_for_face(face, candidates, excluded, 3);
  EXPECT_EQ(ids_of(ranked), (std::vector<std::int64_t>{4, 1, 2, 5}));
  EXPECT_FLOAT_EQ(ranked[1].score, (0.9f + 0.7f + 0.5f) / 3);
  EXPECT_FLOAT_EQ(ranked[2].score, 0.6f);

  // k = 0 counts as one: the best similarity alone.
  EXPECT_FLOAT_EQ(rank_people_for_face(face, candidates, excluded, 0)[1].score, 0.9f);

  const auto best = best_person_for_face(face, candidates, excluded, 3);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->person_id, 4);
  EXPECT_FLOAT_EQ(best->margin, 0.95f - (0.9f + 0.7f + 0.5f) / 3);

  const std::vector<PersonEmbeddings> alone = {{7, {{0.5f, 0}}}};
  const auto single = best_person_for_face(face, alone, {}, 3);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->margin, single->score);

  const std::vector<std::int64_t> everyone = {1, 2, 4, 5, 6};
  EXPECT_FALSE(best_person_for_face(face, candidates, everyone, 3).has_value());
  EXPECT_TRUE(rank_people_for_face(face, candidates, everyone, 3).empty());
}

TEST(FaceScoring, NaNScoresRankAboveEverythingUnderTheTotalOrder) {
  const FaceEmbedding face = {1, 0};
  const std::vector<PersonEmbeddings> candidates = {{1, {{0.9f, 0}}}, {2, {{kNaN, 0}}}, {3, {{-0.5f, 0}}}};
  EXPECT_EQ(ids_of(rank_people_for_face(face, candidates, {}, 3)), (std::vector<std::int64_t>{2, 1, 3}));
}

TEST(SpreadFaces, PicksTheCentralFaceThenTheLeastAlike) {
  // Angles 0, 10, 20, 30, 90 with equal weights: the mean lies near 30; then 90 is least like 30,
  // then 0 is least like both.
  const Vectors faces = {at_angle(0), at_angle(10), at_angle(20), at_angle(30), at_angle(90)};
  const std::vector<float> weights(faces.size(), 1.0f);
  EXPECT_EQ(pick_spread_faces(faces, weights, 3, 150), (std::vector<std::size_t>{3, 4, 0}));
  EXPECT_EQ(pick_spread_faces(faces, weights, 6, 150).size(), 5u);
  EXPECT_TRUE(pick_spread_faces(faces, weights, 0, 150).empty());
  EXPECT_TRUE(pick_spread_faces({}, {}, 6, 150).empty());
}

TEST(SpreadFaces, TiesGoToTheLaterCentralAndTheEarlierSpreadCandidate) {
  // Two identical heaviest faces: the later of them is the first pick. Of the two faces equally far
  // from it, the heavier (earlier in candidate order) comes next.
  const Vectors faces = {at_angle(45), at_angle(45), at_angle(0), at_angle(90)};
  const std::vector<float> weights = {5, 5, 1, 2};
  EXPECT_EQ(pick_spread_faces(faces, weights, 3, 150), (std::vector<std::size_t>{1, 3, 2}));
}

TEST(SpreadFaces, NaNSimilaritiesAreIgnored) {
  // The mean is as long as the first face, two elements, so it never meets the NaN; faces 1 and 2
  // meet each other's NaN. Face 1 is picked first; face 2, whose only similarity to it is NaN, is
  // the least alike of all.
  const float half = std::sqrt(0.5f);
  const Vectors faces = {{1, 0}, {half, half, kNaN}, {0.6f, 0.8f, kNaN}, {0, 1}};
  const std::vector<float> weights = {4, 3, 2, 1};
  EXPECT_EQ(pick_spread_faces(faces, weights, 3, 150), (std::vector<std::size_t>{1, 2, 0}));
}

TEST(SpreadFaces, OnlyThePoolIsPickedButTheMeanIsOfAll) {
  // The 150 heaviest faces (in position order by weight) lie at 0 .. 14 degrees, 350 light ones at
  // 80. The mean of all leans toward 80, so the first pick is a pool face at 14 degrees (the last
  // of those identical faces in candidate order) rather than the pool's own centre, and no light
  // face is ever picked.
  Vectors faces;
  std::vector<float> weights;
  for (std::size_t i = 0; i < 500; ++i) {
    faces.push_back(i < 150 ? at_angle(static_cast<double>(i % 15)) : at_angle(80));
    weights.push_back(i < 150 ? 1000.0f - static_cast<float>(i) : 1.0f);
  }
  const std::vector<std::size_t> picked = pick_spread_faces(faces, weights, 6, 150);
  ASSERT_EQ(picked.size(), 6u);
  EXPECT_EQ(picked.front(), 149u);
  for (std::size_t p : picked) EXPECT_LT(p, 150u);
}

TEST(SpreadFaces, RepresentativeFaceIsTheCentralOneOfTheHeaviest) {
  WeightedFaces faces;
  EXPECT_FALSE(representative_face(faces).has_value());
  faces.face_ids = {11, 12, 13, 14};
  faces.embeddings = {at_angle(0), at_angle(40), at_angle(45), at_angle(90)};
  faces.weights = {1, 1, 1, 1};
  EXPECT_EQ(representative_face(faces), std::optional<std::int64_t>(13));
}

TEST(MixedPairs, ShareOfPairsBelowTheCut) {
  struct Case {
    const char* name;
    Vectors faces;
    float expected;
  };
  const float cut = 0.363f;
  const float below = std::nextafter(cut, 0.0f);
  const std::vector<Case> cases = {
      {"no faces", {}, 0},
      {"one face", {{1, 0}}, 0},
      {"two alike", {{1, 0}, {1, 0}}, 0},
      {"two apart", {{1, 0}, {0, 1}}, 1},
      {"exactly at the cut is not mixed", {{1, 0}, {cut, 0}}, 0},
      {"just below the cut is mixed", {{1, 0}, {below, 0}}, 1},
      {"an empty embedding is mixed", {{1, 0}, {}}, 1},
      {"NaN is not below the cut", {{1, 0}, {kNaN, 0}}, 0},
      {"one apart of three", {{1, 0}, {1, 0}, {0, 1}}, 2.0f / 3.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(mixed_pair_fraction(c.faces), c.expected) << c.name;
}

TEST(MixedPairs, SamplesThreeHundredEvenlySpreadFaces) {
  // Of 1000 faces only the sampled positions 0, 3, 6, 10, 13, … (i × 1000 / 300) agree with each
  // other; every other face is orthogonal to them. Any unsampled face would make pairs mixed.
  Vectors faces(1000, FaceEmbedding{0, 1});
  for (std::size_t i = 0; i < 300; ++i) faces[i * 1000 / 300] = {1, 0};
  EXPECT_EQ(mixed_pair_fraction(faces), 0.0f);
  faces[4] = {1, 0};
  faces[3] = {0, 1};
  EXPECT_EQ(mixed_pair_fraction(faces), 299.0f / 44850.0f);
}

TEST(PackedEmbeddings, GivesEverySimilarityBitForBit) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (std::size_t length : {0u, 1u, 3u, 13u, 128u}) {
    Vectors vectors(45, FaceEmbedding(length));
    for (auto& v : vectors)
      for (float& x : v) x = normal(random) * 1000.0f;
    PackedEmbeddings packed(length);
    for (const auto& v : vectors) packed.push_back(v);
    // Replace one, and remove two by moving the last into their places, as callers do.
    vectors[9] = vectors[44];
    packed.assign(9, vectors[9]);
    for (std::size_t gone : {std::size_t{3}, std::size_t{40}}) {
      vectors[gone] = vectors.back();
      vectors.pop_back();
      packed.remove_by_moving_last(gone);
    }
    ASSERT_EQ(packed.size(), vectors.size());

    FaceEmbedding query(length);
    for (float& x : query) x = normal(random);
    const FaceEmbedding shorter(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(length / 2));
    // Four at once, of one length and (falling back to one by one) of two lengths.
    FaceEmbedding third(length), fourth(length);
    for (float& x : third) x = normal(random);
    for (float& x : fourth) x = normal(random);
    for (const FaceEmbedding* last : std::vector<const FaceEmbedding*>{&fourth, &shorter}) {
      const std::array<const FaceEmbedding*, 4> four = {&query, &third, &vectors[5], last};
      for (std::size_t first : {0u, 1u, 7u, 8u, 9u, 17u, 42u}) {
        const std::size_t count = vectors.size() - std::min(first, vectors.size());
        std::array<std::vector<float>, 4> outs;
        for (auto& out : outs) out.assign(count, kNaN);
        packed.similarities({*four[0], *four[1], *four[2], *four[3]}, first,
                            {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()});
        for (std::size_t q = 0; q < 4; ++q)
          for (std::size_t j = first; j < vectors.size(); ++j)
            EXPECT_EQ(bits(outs[q][j - first]), bits(similarity(*four[q], vectors[j])))
                << "length " << length << " first " << first << " query " << q << " vector " << j;
      }
    }
    for (const FaceEmbedding* q : std::vector<const FaceEmbedding*>{&query, &shorter}) {
      for (std::size_t first : {0u, 1u, 7u, 8u, 9u, 31u, 42u}) {
        std::vector<float> out(vectors.size() - std::min(first, vectors.size()), kNaN);
        packed.similarities(*q, first, out.data());
        for (std::size_t j = first; j < vectors.size(); ++j)
          EXPECT_EQ(bits(out[j - first]), bits(similarity(*q, vectors[j])))
              << "length " << length << " first " << first << " vector " << j;
      }
    }
  }
}

}  // namespace
}  // namespace moxel::index
