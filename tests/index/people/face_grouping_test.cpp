#include "index/people/face_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "people_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

using test_support::StatementCost;
using testing::axis;
using testing::FaceSpec;

class GroupingTest : public testing::PeopleTest {
 protected:
  GroupingOutcome group() {
    auto outcome = group_unconfirmed_faces(db());
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().detail());
    return outcome.ok() ? *outcome : GroupingOutcome::GaveUp;
  }
  // `count` look-alike faces, each on a photo of its own unless `photo` is given.
  std::vector<std::int64_t> faces_on(std::size_t axis_index, int count, std::optional<std::int64_t> person = {},
                                     std::optional<std::int64_t> photo_id = {}) {
    std::vector<std::int64_t> ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i) ids.push_back(face({axis(axis_index), person, false, photo_id}));
    return ids;
  }
  std::vector<std::optional<std::int64_t>> people_of(const std::vector<std::int64_t>& faces) {
    std::vector<std::optional<std::int64_t>> out;
    out.reserve(faces.size());
    for (std::int64_t f : faces) out.push_back(person_of(f));
    return out;
  }
  static bool all_same_person(const std::vector<std::optional<std::int64_t>>& people) {
    return people.front() && std::all_of(people.begin(), people.end(), [&](auto p) { return p == people.front(); });
  }
};

// The analysis asks its regrouping to stop as the program ends: the faces stay as they were, and
// the next regrouping, not stopped, groups them.
TEST_F(GroupingTest, AStoppedRegroupingWritesNothing) {
  const auto faces = faces_on(0, 3);
  const std::atomic<bool> stopped{true};
  auto outcome = group_unconfirmed_faces(db(), &stopped);
  ASSERT_TRUE(outcome.ok()) << outcome.error().detail();
  EXPECT_EQ(*outcome, GroupingOutcome::Stopped);
  EXPECT_EQ(people_of(faces), std::vector<std::optional<std::int64_t>>(3));
  const std::atomic<bool> going{false};
  outcome = group_unconfirmed_faces(db(), &going);
  ASSERT_TRUE(outcome.ok()) << outcome.error().detail();
  EXPECT_EQ(*outcome, GroupingOutcome::Done);
  EXPECT_TRUE(all_same_person(people_of(faces)));
}

// A regrouping reads every unconfirmed face, with its vector, as often as a few hundred faces come
// in: each read runs in the order of an index, never through a sort that holds them all again.
TEST_F(GroupingTest, ARegroupingReadsTheFacesWithoutASort) {
  const std::int64_t ann = confirmed_person("Ann", axis(0), 3);
  const std::int64_t unnamed = person(std::nullopt, false);
  const auto faces = faces_on(1, 3, unnamed);
  faces_on(2, 3);
  sql("INSERT INTO face_rejections VALUES (" + std::to_string(faces[0]) + ", " + std::to_string(ann) + ")");
  sqlite3* raw = nullptr;
  {
    ConnectionGuard guard(db());
    raw = guard->raw();
  }
  test_support::StatementCostRecorder recorder;
  recorder.watch(raw);
  EXPECT_EQ(group(), GroupingOutcome::Done);
  for (const auto& [text, cost] : recorder.costs()) EXPECT_EQ(cost.sorts, 0) << text;
}

// What one regrouping's statements cost, by the start of their text.
std::map<std::string, StatementCost> regrouping_costs(const LibraryDb& db, ConfirmedPeopleCache* confirmed) {
  sqlite3* raw = nullptr;
  {
    ConnectionGuard guard(db);
    raw = guard->raw();
  }
  test_support::StatementCostRecorder recorder;
  recorder.watch(raw);
  auto outcome = group_unconfirmed_faces(db, nullptr, confirmed);
  EXPECT_TRUE(outcome.ok());
  return recorder.costs();
}

StatementCost cost_of(const std::map<std::string, StatementCost>& costs, std::string_view start) {
  for (const auto& [text, cost] : costs)
    if (text.starts_with(start)) return cost;
  return {};
}

constexpr std::string_view kCandidates =
    "SELECT f.id, f.embedding, f.person_id, f.photo_id, f.art IS 1, f.unsure_rank\n";
constexpr std::string_view kConfirmedFaces = "SELECT f.person_id, f.embedding FROM faces f JOIN people p";

// The faces of confirmed people, most of a sorted library, are no candidates: a regrouping never
// visits them, and with the confirmed people kept between regroupings it reads their faces again
// only once they changed.
TEST_F(GroupingTest, ARegroupingVisitsOnlyTheFacesItMayMove) {
  const std::int64_t ann = confirmed_person("Ann", axis(0), 3);
  faces_on(1, 3, person(std::nullopt, false));
  faces_on(2, 3);
  ConfirmedPeopleCache kept;
  const auto few = regrouping_costs(db(), &kept);
  for (int i = 0; i < 300; ++i) face({axis(0), ann, false});
  const auto many = regrouping_costs(db(), &kept);
  // Visiting Ann's 300 new faces would take a few steps each.
  EXPECT_GT(cost_of(few, kCandidates).vm_steps, 0);
  EXPECT_LT(cost_of(many, kCandidates).vm_steps, cost_of(few, kCandidates).vm_steps + 300);
  EXPECT_EQ(cost_of(few, kConfirmedFaces).runs, 1);
  EXPECT_EQ(cost_of(many, kConfirmedFaces).runs, 0) << "Ann's confirmed faces have not changed";
  face({axis(0), ann, true});
  EXPECT_EQ(cost_of(regrouping_costs(db(), &kept), kConfirmedFaces).runs, 1) << "Ann has a new confirmed face";
}

// Unsorted faces keep their ranks from one regrouping to the next unless the order moved: a
// regrouping with nothing new writes none of them again, and one after a new unsorted face writes
// only the ranks that moved.
TEST_F(GroupingTest, ARegroupingWritesOnlyTheUnsureRanksThatMoved) {
  std::vector<std::int64_t> loose;
  loose.reserve(6);
  for (std::size_t a = 0; a < 6; ++a) loose.push_back(face({axis(a)}));
  constexpr std::string_view kRank = "UPDATE faces SET unsure_rank = ?2 WHERE id = ?1";
  EXPECT_EQ(cost_of(regrouping_costs(db(), nullptr), kRank).runs, 6);
  std::vector<std::int64_t> ranks;
  ranks.reserve(loose.size());
  for (std::int64_t f : loose) ranks.push_back(value("SELECT unsure_rank FROM faces WHERE id = " + std::to_string(f)));
  EXPECT_EQ(cost_of(regrouping_costs(db(), nullptr), kRank).runs, 0);
  for (std::size_t i = 0; i < loose.size(); ++i)
    EXPECT_EQ(value("SELECT unsure_rank FROM faces WHERE id = " + std::to_string(loose[i])), ranks[i]);
  face({axis(6)});
  EXPECT_LT(cost_of(regrouping_costs(db(), nullptr), kRank).runs, 7);
}

// A regrouping's cost grows with the library's faces: its start and its end are each one line of
// the log, with how many faces and people it worked on and how long it took.
TEST_F(GroupingTest, ARegroupingLogsItsStartAndItsEndWithItsSizeAndTime) {
  confirmed_person("Ann", axis(0), 3);
  faces_on(1, 3);
  faces_on(2, 4);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(group(), GroupingOutcome::Done);
  std::istringstream logged(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(logged, line);)
    if (line.starts_with("[people] ")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  // The confirmed person's own faces are no candidates; the two look-alike sets become two people.
  EXPECT_EQ(lines[0], "[people] regrouping faces: 7 faces, 1 people");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[people\] regrouped faces: 7 faces, 3 people, \d+ ms)")))
      << lines[1];
}

TEST_F(GroupingTest, LookAlikeFacesBecomeGroupsByFacesAndPhotos) {
  struct Case {
    const char* name;
    int faces;
    bool one_photo;
    bool grouped;
  };
  const Case cases[] = {
      {"three faces on three photos (first pass)", 3, false, true},
      {"three faces of one photo", 3, true, false},
      {"two faces on two photos (second pass)", 2, false, true},
      {"two faces of one photo", 2, true, false},
      {"a single face", 1, false, false},
  };
  std::vector<std::vector<std::int64_t>> sets;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    sets.push_back(
        faces_on(i, cases[i].faces, std::nullopt, cases[i].one_photo ? std::optional(photo()) : std::nullopt));
  EXPECT_EQ(group(), GroupingOutcome::Done);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto people = people_of(sets[i]);
    if (cases[i].grouped) {
      EXPECT_TRUE(all_same_person(people)) << cases[i].name;
      EXPECT_EQ(value("SELECT confirmed FROM people WHERE id = " + std::to_string(people.front().value_or(0))), 0);
    } else {
      for (auto p : people) EXPECT_EQ(p, std::nullopt) << cases[i].name;
      // Leftovers are ranked for the unsorted list.
      EXPECT_NE(maybe_value("SELECT unsure_rank FROM faces WHERE id = " + std::to_string(sets[i][0])), std::nullopt)
          << cases[i].name;
    }
  }
}

TEST_F(GroupingTest, AGroupKeepsThePersonHoldingHalfOfIt) {
  const std::int64_t kept = person(std::nullopt, false);
  auto six = faces_on(0, 3, kept);
  for (auto f : faces_on(0, 3)) six.push_back(f);
  const std::int64_t lost = person(std::nullopt, false);
  auto five = faces_on(1, 2, lost);
  for (auto f : faces_on(1, 3)) five.push_back(f);
  const std::int64_t empty = person(std::nullopt, false);
  const std::int64_t before = rev();

  EXPECT_EQ(group(), GroupingOutcome::Done);
  EXPECT_EQ(people_of(six), std::vector<std::optional<std::int64_t>>(6, kept));
  const auto fresh = people_of(five);
  EXPECT_TRUE(all_same_person(fresh));
  EXPECT_NE(fresh.front(), lost);
  EXPECT_FALSE(exists(lost));
  EXPECT_FALSE(exists(empty));
  EXPECT_EQ(rev(), before + 1);
  EXPECT_EQ(value("SELECT n FROM people WHERE id = " + std::to_string(kept)), 6);

  // Nothing to change: committed, no revision step.
  EXPECT_EQ(group(), GroupingOutcome::Done);
  EXPECT_EQ(rev(), before + 1);
}

TEST_F(GroupingTest, ConfirmedPeopleTakeClearFacesRejectedAndArtFacesEndUnsorted) {
  const std::int64_t ann = confirmed_person("Ann", axis(0), 3);
  const std::int64_t group_person = person(std::nullopt, false);
  const auto clear = faces_on(0, 2, group_person);
  const auto members = faces_on(1, 3, group_person);
  const std::int64_t refused = face({axis(1), group_person, false});
  sql("INSERT INTO face_rejections VALUES (" + std::to_string(refused) + ", " + std::to_string(group_person) + ")");
  const std::int64_t art = face({axis(1), group_person, false});
  sql("UPDATE faces SET art = 1, unsure_rank = 42 WHERE id = " + std::to_string(art));

  EXPECT_EQ(group(), GroupingOutcome::Done);
  for (auto f : clear) {
    EXPECT_EQ(person_of(f), ann);
    EXPECT_EQ(confirmed_of(f), 0);
  }
  EXPECT_EQ(people_of(members), std::vector<std::optional<std::int64_t>>(3, group_person));
  EXPECT_EQ(person_of(refused), std::nullopt);
  EXPECT_EQ(person_of(art), std::nullopt);
  EXPECT_EQ(value("SELECT unsure_rank FROM faces WHERE id = " + std::to_string(art)), 42);
}

TEST_F(GroupingTest, FacesOnMissingPhotosLoseTheirGroup) {
  const std::int64_t gone = person(std::nullopt, false);
  const std::int64_t missing = photo("missing = 1");
  const auto faces = faces_on(0, 3, gone, missing);
  EXPECT_EQ(group(), GroupingOutcome::Done);
  EXPECT_FALSE(exists(gone));
  EXPECT_EQ(people_of(faces), std::vector<std::optional<std::int64_t>>(3, std::nullopt));
}

TEST(MatchGroupsTest, StrongestVotesFirstAndEachPersonOnce) {
  // Person 9 holds two faces of each cluster and half of either: equal counts go to the lower
  // cluster index, and the other cluster gets nobody.
  std::vector<FaceCandidate> faces;
  faces.reserve(7);
  for (int i = 0; i < 7; ++i) faces.push_back({100 + i, {}, std::nullopt, i, false, std::nullopt});
  faces[0].person = faces[1].person = 9;
  faces[4].person = faces[5].person = 9;
  const std::vector<FaceCluster> clusters = {{0, 1, 2, 3}, {4, 5, 6}};
  std::vector<const FaceCandidate*> listed;
  listed.reserve(faces.size());
  for (const auto& face : faces) listed.push_back(&face);
  std::unordered_set<std::int64_t> taken;
  auto matched = match_groups_to_people(listed, clusters, {}, 3, 3, taken);
  ASSERT_EQ(matched.groups.size(), 2u);
  EXPECT_TRUE(matched.groups[0].has_person);
  EXPECT_EQ(matched.groups[0].person, 9);
  EXPECT_FALSE(matched.groups[1].has_person);
  EXPECT_TRUE(taken.contains(9));

  // Already taken in the first pass: the second pass cannot give it again.
  auto second = match_groups_to_people(listed, std::vector<FaceCluster>{{4, 5}}, {}, 2, 2, taken);
  ASSERT_EQ(second.groups.size(), 1u);
  EXPECT_FALSE(second.groups[0].has_person);
}

TEST(SplitMixedGroupsTest, AMixedClusterOfSixOrMoreIsReplacedByItsParts) {
  std::vector<FaceEmbedding> e;
  e.reserve(4);
  for (int i = 0; i < 4; ++i) e.push_back(axis(0));
  for (int i = 0; i < 3; ++i) e.push_back(axis(1));
  for (int i = 0; i < 3; ++i) e.push_back(axis(2));
  for (int i = 0; i < 2; ++i) e.push_back(axis(3));
  // Seven mixed faces split into 4 and 3; five mixed faces are too few to be examined.
  const auto out = split_mixed_groups(e, {{7, 8, 9, 10, 11}, {6, 5, 4, 3, 2, 1, 0}});
  EXPECT_EQ(out, (std::vector<FaceCluster>{{3, 2, 1, 0}, {6, 5, 4}, {7, 8, 9, 10, 11}}));
  // Alike faces are not split.
  const std::vector<FaceEmbedding> alike(8, axis(0));
  EXPECT_EQ(split_mixed_groups(alike, {{0, 1, 2, 3, 4, 5, 6, 7}}),
            (std::vector<FaceCluster>{{0, 1, 2, 3, 4, 5, 6, 7}}));
}

}  // namespace
}  // namespace moxel::index
