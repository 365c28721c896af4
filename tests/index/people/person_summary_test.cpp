// A person's centroid, face count and mixed score, kept from its running sum and its faces' places,
// against the same worked out from all of its faces in face order, after every kind of change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "index/statement_costs.hpp"
#include "people_fixture.hpp"

namespace moxel::index::testing {
namespace {

// Compared without tolerance, the centroid by its stored bytes, so a kept sum that adds the same
// faces in another order counts as wrong.
struct Summary {
  std::vector<std::uint8_t> centroid;
  std::int64_t n = 0;
  double mixed = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

class PersonSummaryTest : public PeopleTest {
 protected:
  // Eight elements that no sum of them rounds alike in another order; two of them far apart as
  // often as not.
  FaceEmbedding embedding() {
    // The angle grows by 1.0 from element to element, and draws_ carries on from vector to vector:
    // the first vector starts at sin(0.7), the second at sin(6.3). Each run gets the same values.
    FaceEmbedding v(8);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<float>(std::sin(0.7 * static_cast<double>(++draws_) + 0.3 * static_cast<double>(i)));
    scale_to_unit_length(v);
    return v;
  }
  std::int64_t join(std::int64_t person) { return face({embedding(), person}); }

  // The reference side works out the three values from the embeddings as they are now. ORDER BY id
  // matters, since a float sum depends on the order of its terms.
  Summary straight(std::int64_t person) {
    ConnectionGuard guard(db());
    auto stmt = guard->prepare("SELECT embedding FROM faces WHERE person_id = ?1 ORDER BY id");
    EXPECT_TRUE(stmt.ok() && stmt->bind_values({person}).ok());
    std::vector<FaceEmbedding> vectors;
    while (*stmt->step()) vectors.push_back(blob_to_f32s(*stmt->read_blob(0)));
    return {f32s_to_blob(mean_unit_vector(vectors)).bytes, static_cast<std::int64_t>(vectors.size()),
            static_cast<double>(mixed_pair_fraction(vectors))};
  }
  // The kept side is read from the person's row as it stands, so recompute must have run since the
  // last change to the person's faces.
  Summary stored(std::int64_t person) {
    ConnectionGuard guard(db());
    auto stmt = guard->prepare("SELECT centroid, n, mixed FROM people WHERE id = ?1");
    EXPECT_TRUE(stmt.ok() && stmt->bind_values({person}).ok() && *stmt->step());
    return {*stmt->read_blob(0), *stmt->read_i64(1), *stmt->read_f64(2)};
  }
  // What summing up the person costs, in SQLite's steps.
  std::int64_t recompute_steps(std::int64_t person) {
    sqlite3* raw = nullptr;
    {
      ConnectionGuard guard(db());
      raw = guard->raw();
    }
    StatementCostRecorder recorder;
    recorder.watch(raw);
    recompute(person);
    return recorder.total().vm_steps;
  }

  int draws_ = 0;
};

TEST_F(PersonSummaryTest, TheKeptSummaryIsTheOneOfAllFacesAfterEveryChange) {
  const auto a = person("A", true);
  const auto b = person(std::nullopt, false);
  const auto c = person("C", true);
  std::vector<std::int64_t> faces_of_a;
  faces_of_a.reserve(310);
  // A gets more faces than the mixed score's sample of 300, while b and c start well under it.
  for (int i = 0; i < 310; ++i) faces_of_a.push_back(join(a));
  for (int i = 0; i < 20; ++i) join(b);
  for (int i = 0; i < 5; ++i) join(c);
  const auto run = [&](const std::string& text) { sql(text); };
  const auto id = [](std::int64_t value) { return std::to_string(value); };
  // Set by the step that adds the face and read by later ones, so the lambdas capture it by
  // reference and the steps must run in their order.
  std::int64_t moving = 0;

  struct Step {
    const char* change;
    std::function<void()> make;
    std::vector<std::int64_t> people;  // summed up again afterwards, as the program does
  };
  const std::vector<Step> steps = {
      {"first summaries from all faces", [] {}, {a, b, c}},
      {"new faces after all of a person's",
       [&] {
         for (int i = 0; i < 4; ++i) join(a);
       },
       {a}},
      {"a face moves to a person whose faces are newer",
       [&] { run("UPDATE faces SET person_id = " + id(b) + " WHERE id = " + id(faces_of_a[7])); },
       {a, b}},
      {"a new face joins one person", [&] { moving = join(c); }, {c}},
      {"and moves on to another, after all of its faces",
       [&] { run("UPDATE faces SET person_id = " + id(a) + " WHERE id = " + id(moving)); },
       {c, a}},
      {"one person merged into another",
       [&] { run("UPDATE faces SET person_id = " + id(a) + " WHERE person_id = " + id(b)); },
       {a}},
      {"a face's photo removed",
       [&] {
         run("DELETE FROM photos WHERE id = (SELECT photo_id FROM faces WHERE id = " + id(faces_of_a[100]) + ")");
       },
       {a}},
      {"a face's embedding written again",
       [&] {
         // The ids and the number of faces stay as they were and just the content of one embedding
         // changes, which a check of ids or counts alone would not notice.
         run("UPDATE faces SET embedding = (SELECT embedding FROM faces WHERE id = " + id(faces_of_a[3]) +
             ") WHERE id = " + id(faces_of_a[200]));
       },
       {a}},
      {"a face taken off its person",
       [&] { run("UPDATE faces SET person_id = NULL WHERE id = " + id(faces_of_a[0])); },
       {a}},
      {"the newest face removed", [&] { run("DELETE FROM faces WHERE id = " + id(moving)); }, {a}},
      {"a face joins after the removed one", [&] { join(a); }, {a}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.make();
    for (const auto person : step.people) {
      recompute(person);
      EXPECT_EQ(stored(person), straight(person)) << "person " << person;
    }
  }
  // One face at a time past the mixed score's sample of 300: the sampled places move with each.
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE("face " + std::to_string(i) + " joins a small person");
    // c is back at five faces here, since the one that joined has moved on, so the loop takes it
    // to 305 and across the sample's limit.
    join(c);
    recompute(c);
    ASSERT_EQ(stored(c), straight(c));
  }
  // A person left without faces keeps what it had.
  const Summary before = stored(c);
  // straight() would count 0 faces now, so the comparison is with the summary read before the
  // removal.
  run("DELETE FROM faces WHERE person_id = " + id(c));
  recompute(c);
  EXPECT_EQ(stored(c), before);
}

TEST_F(PersonSummaryTest, AFaceJoiningALargePersonCostsWhatOneJoiningASmallerOneDoes) {
  const auto smaller = person("S", true);
  const auto larger = person("L", true);
  for (int i = 0; i < 320; ++i) join(smaller);
  for (int i = 0; i < 1600; ++i) join(larger);
  // Both are summed up before the single joins, so that each measured recompute has one new face
  // to take in.
  recompute(smaller);
  recompute(larger);
  join(smaller);
  join(larger);
  const auto small_cost = recompute_steps(smaller);
  const auto large_cost = recompute_steps(larger);
  // L has five times the faces of S, so reading them all again would go far beyond the 10 percent
  // allowed. Both are larger than the sample of 300, which therefore weighs the same on each side.
  EXPECT_LT(large_cost, small_cost + small_cost / 10) << small_cost << " against " << large_cost;
  EXPECT_EQ(stored(larger), straight(larger));
}

}  // namespace
}  // namespace moxel::index::testing
