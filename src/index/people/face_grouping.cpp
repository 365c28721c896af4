/*
 * Rebuilds the unconfirmed people in three stages: a snapshot read under the connection guard, a
 * plan computed from that snapshot alone, and a write in one transaction that goes ahead only if
 * the face revision still matches. Planning places the clear faces, clusters the rest in two
 * passes, the second looser and run over what the first left, and ranks what remains. The passes
 * share the set of people already given a group. Clusters hold positions, not ids, so each step
 * maps them back through the list that was clustered.
 */
#include "index/people/face_grouping.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>

#include "core/idle_memory.hpp"
#include "core/log.hpp"
#include "core/test_points.hpp"
#include "index/people/face_loaders.hpp"
#include "index/people/face_placing.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/people/people_overview.hpp"

namespace moxel::index {
namespace {

// Twice `kSplitMinGroup`: a smaller cluster could never yield two groups of three.
constexpr std::size_t kSplitFrom = 6;
constexpr unsigned kMostSplitDepth = 3;

// Without a flag nothing can ask for a stop, and the work runs to its end.
bool stop_asked(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// A regrouping reads and clusters every unconfirmed face: its size and time, as the library grows,
// are what the log shows of it.
void log_regroup_start(const GroupingInput& input) {
  core::log_line("[people] regrouping faces: " + std::to_string(input.candidates.size()) + " faces, " +
                 std::to_string(input.confirmed_people.size() + input.unconfirmed.size()) + " people");
}

// The candidates' vectors are emptied by now but the entries remain, so the face count still
// holds. The time runs from before the first attempt and includes the retries.
void log_regroup_end(const GroupingInput& input, const GroupingPlan& plan,
                     std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  core::log_line("[people] regrouped faces: " + std::to_string(input.candidates.size()) + " faces, " +
                 std::to_string(input.confirmed_people.size() + plan.groups.size()) + " people, " +
                 std::to_string(ms.count()) + " ms");
}

// The planning points at the snapshot's candidates rather than copying them: in a large library
// their vectors are the bulk of what it holds beside the similarity matrix.
using CandidateList = std::vector<const FaceCandidate*>;

// Keeps the order, so position i in a cluster made from the result means `faces[i]`.
std::vector<FaceVector> embeddings_of(std::span<const FaceCandidate* const> faces) {
  std::vector<FaceVector> out;
  out.reserve(faces.size());
  for (const FaceCandidate* face : faces) out.emplace_back(face->embedding);
  return out;
}

// The candidates with these ids, in the order of the ids.
CandidateList candidates_with_ids(std::span<const FaceCandidate* const> faces, std::span<const std::int64_t> ids) {
  std::unordered_map<std::int64_t, const FaceCandidate*> by_id;
  for (const FaceCandidate* face : faces) by_id.emplace(face->id, face);
  CandidateList out;
  out.reserve(ids.size());
  // `at` throws on an unknown id, so the ids must come from the same list of faces.
  for (std::int64_t id : ids) out.push_back(by_id.at(id));
  return out;
}

// None once `stop` is asked.
std::optional<MatchedGroups> cluster_pass(std::span<const FaceCandidate* const> faces, float cut,
                                          const RejectionMap& rejections, std::size_t min_faces, std::size_t min_photos,
                                          std::unordered_set<std::int64_t>& taken, const std::atomic<bool>* stop) {
  const auto embeddings = embeddings_of(faces);
  auto clustered = cluster_faces(embeddings, cut, kGroupingCap);
  // The clustering takes no stop flag and runs to its end, so the flag is looked at right after
  // it.
  if (stop_asked(stop)) return std::nullopt;
  auto clusters = split_mixed_groups(embeddings, std::move(clustered), stop);
  // A stopped split leaves out the clusters still waiting in its work list. Matching such an
  // answer would lose faces and mark people as taken.
  if (stop_asked(stop)) return std::nullopt;
  return match_groups_to_people(faces, clusters, rejections, min_faces, min_photos, taken);
}

core::Result<GroupingInput> take_snapshot(Connection& conn, ConfirmedPeopleCache* confirmed) {
  GroupingInput input;
  // Read before the rows, so that a change slipping in later shows up as a different revision when
  // the plan is written.
  MOXEL_ASSIGN_OR_RETURN(input.snapshot_rev, select_face_rev(conn));
  // The faces without a person through the index of faces by person, and those of each unconfirmed
  // person likewise: the faces of confirmed people, most of a sorted library, are never visited.
  // Led by the faces, neither half gathers the vectors into a sort; the candidates are put in the
  // order of their ids here.
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare_cached(
          "SELECT f.id, f.embedding, f.person_id, f.photo_id, f.art IS 1, f.unsure_rank\n"
          "                   FROM faces f INDEXED BY idx_faces_person\n"
          "                   CROSS JOIN photos h ON h.id = f.photo_id AND h.missing = 0 AND h.dup = 0\n"
          "                  WHERE f.person_id IS NULL AND f.ignored = 0\n"
          "UNION ALL\n"
          "SELECT f.id, f.embedding, f.person_id, f.photo_id, f.art IS 1, f.unsure_rank\n"
          "                   FROM people p CROSS JOIN faces f INDEXED BY idx_faces_person ON f.person_id = p.id\n"
          "                   CROSS JOIN photos h ON h.id = f.photo_id AND h.missing = 0 AND h.dup = 0\n"
          "                  WHERE p.confirmed = 0 AND f.ignored = 0"));
  MOXEL_ASSIGN_OR_RETURN(auto candidates,
                         collect_rows<FaceCandidate>(*stmt, [](Statement& s) -> core::Result<FaceCandidate> {
                           FaceCandidate face;
                           MOXEL_ASSIGN_OR_RETURN(face.id, s.read_i64(0));
                           MOXEL_ASSIGN_OR_RETURN(face.embedding, read_embedding(s, 1));
                           MOXEL_ASSIGN_OR_RETURN(face.person, s.read_opt_i64(2));
                           MOXEL_ASSIGN_OR_RETURN(face.photo_id, s.read_i64(3));
                           // `IS 1` in the query gives 0 for NULL, so a face with no value reads
                           // as false.
                           MOXEL_ASSIGN_OR_RETURN(face.art, s.read_bool(4));
                           MOXEL_ASSIGN_OR_RETURN(face.unsure_rank, s.read_opt_i64(5));
                           return face;
                         }));
  // The fixed order also makes cluster positions, and the ties decided by them, the same from run
  // to run.
  std::sort(candidates.begin(), candidates.end(),
            [](const FaceCandidate& a, const FaceCandidate& b) { return a.id < b.id; });
  input.candidates = std::move(candidates);
  // Read from the people and not from the candidates, so that people without any candidate face
  // are listed too; `write_plan` deletes them when they keep no group.
  MOXEL_ASSIGN_OR_RETURN(input.unconfirmed, query_i64_column(conn, "SELECT id FROM people WHERE confirmed = 0"));
  if (confirmed != nullptr) {
    MOXEL_ASSIGN_OR_RETURN(auto kept, kept_confirmed_people(conn, *confirmed));
    // A copy: the cache keeps its own list for the next regrouping.
    input.confirmed_people = *kept;
  } else {
    MOXEL_ASSIGN_OR_RETURN(input.confirmed_people, confirmed_person_embeddings(conn, false));
  }
  MOXEL_ASSIGN_OR_RETURN(input.rejections, rejections_by_face(conn));
  return input;
}

// Resets `confirmed` even when the person is a confirmed one, since this placement is not the
// user's. Answers the number of changed rows.
core::Result<std::int64_t> set_face_person(Connection& conn, std::int64_t face, std::int64_t person) {
  return conn.execute("UPDATE faces SET person_id = ?2, confirmed = 0 WHERE id = ?1", {face, person});
}

core::Status write_plan(Connection& conn, const GroupingInput& input, const GroupingPlan& plan) {
  // Both maps hold the values of the snapshot. They are still true here because the caller has
  // compared the revision inside this transaction.
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> person_of, rank_of;
  for (const auto& c : input.candidates) {
    person_of.emplace(c.id, c.person);
    rank_of.emplace(c.id, c.unsure_rank);
  }
  // Sums changed faces, new people and deleted people. Rank writes are left out, so a run that
  // only reorders the unsorted faces does not move the revision.
  std::int64_t count = 0;
  std::unordered_set<std::int64_t> touched, kept;
  // Only the receiving person is marked for recomputing. The unconfirmed person a face came from
  // either keeps a group, and is marked below, or is deleted.
  for (const auto& [face, person] : plan.placed) {
    MOXEL_ASSIGN_OR_RETURN(auto changed, set_face_person(conn, face, person));
    count += changed;
    touched.insert(person);
  }
  for (const PlannedGroup& group : plan.groups) {
    std::int64_t person = group.person;
    if (!group.has_person) {
      // `front` is there: a group without a person loses no face to rejections, so it still has at
      // least the pass's minimum of faces.
      MOXEL_ASSIGN_OR_RETURN(person, insert_person_from_face(conn, group.face_ids.front()));
      ++count;
    }
    kept.insert(person);
    for (std::int64_t face : group.face_ids) {
      // A face that stays where it was is neither written nor counted, so a run that finds the
      // same groups again can end with a count of 0.
      if (person_of[face] == person) continue;
      MOXEL_ASSIGN_OR_RETURN(auto changed, set_face_person(conn, face, person));
      count += changed;
    }
    touched.insert(person);
  }
  for (std::int64_t face : plan.unassigned) {
    if (!person_of[face]) continue;
    MOXEL_ASSIGN_OR_RETURN(auto changed,
                           conn.execute("UPDATE faces SET person_id = NULL, confirmed = 0 WHERE id = ?1", {face}));
    count += changed;
  }
  // A rank the face already holds is not written again: most unsorted faces keep theirs from one
  // regrouping to the next.
  for (std::size_t i = 0; i < plan.unsure_order.size(); ++i) {
    // A face with no stored rank never compares equal and is written. Faces that have left the
    // unsorted list keep their old rank, as nothing here clears it.
    const auto rank = static_cast<std::int64_t>(i);
    if (rank_of[plan.unsure_order[i]] == rank) continue;
    MOXEL_RETURN_IF_ERROR(
        conn.execute("UPDATE faces SET unsure_rank = ?2 WHERE id = ?1", {plan.unsure_order[i], rank}));
  }
  for (std::int64_t person : input.unconfirmed) {
    // Runs after the loops above: each candidate of a person that keeps no group has by then been
    // placed, regrouped or left without a person.
    if (kept.contains(person)) continue;
    MOXEL_ASSIGN_OR_RETURN(auto deleted, conn.execute("DELETE FROM people WHERE id = ?1 AND confirmed = 0", {person}));
    count += deleted;
  }
  // With nothing changed the revision stays as it is, so work based on it elsewhere remains valid.
  if (count > 0) {
    for (std::int64_t person : touched) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
    MOXEL_RETURN_IF_ERROR(delete_empty_people(conn));
    MOXEL_RETURN_IF_ERROR(bump_face_rev(conn));
  }
  return {};
}

}  // namespace

core::Result<GroupingOutcome> group_unconfirmed_faces(const LibraryDb& db, const std::atomic<bool>* stop,
                                                      ConfirmedPeopleCache* confirmed) {
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kGroupingAttempts; ++attempt) {
    // The guard lives only inside the lambda, so the connection is released before the long
    // planning starts.
    MOXEL_ASSIGN_OR_RETURN(auto input, [&] {
      ConnectionGuard guard(db);
      return take_snapshot(guard.connection(), confirmed);
    }());
    // Logged once, however many attempts follow.
    if (attempt == 0) log_regroup_start(input);
    // The planning is the most memory the program takes at once, and the page cache now holds the
    // face rows the snapshot read, which nothing reads again soon: it is handed back first.
    db.release_cache_memory();
    core::give_back_freed_memory();
    if (stop != nullptr) core::hold_regrouping(*stop);
    const std::optional<GroupingPlan> planned = plan_grouping(input, stop);
    if (!planned) {
      core::log_line("[people] the regrouping of faces stopped with the analysis");
      return GroupingOutcome::Stopped;
    }
    const GroupingPlan& plan = *planned;
    // The plan names faces by id: their vectors go before the write, whose refresh of a large
    // group's summary reads that group's vectors again.
    for (FaceCandidate& face : input.candidates) FaceEmbedding().swap(face.embedding);

    // Both guard and transaction belong to one turn of the loop. On any early exit the
    // transaction, declared last, is rolled back first and the guard is released after it, before
    // the next snapshot needs it.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
    // If the snapshot was taken at revision 41 and this reads 42, the plan is dropped and the next
    // attempt starts from a fresh snapshot.
    MOXEL_ASSIGN_OR_RETURN(auto rev, select_face_rev(guard.connection()));
    if (rev != input.snapshot_rev) continue;  // the transaction rolls back as it goes
    MOXEL_RETURN_IF_ERROR(write_plan(guard.connection(), input, plan));
    MOXEL_RETURN_IF_ERROR(tx.commit());
    log_regroup_end(input, plan, start);
    return GroupingOutcome::Done;
  }
  // Every attempt met a changed revision. Nothing was written, and the caller gets an outcome, not
  // an error.
  core::log_line("[people] the regrouping of faces gave up: the faces kept changing");
  return GroupingOutcome::GaveUp;
}

void log_regroup_failure(const core::CoreError& error) {
  core::log_line("[people] cannot regroup faces: " + core::error_display(error));
}

// Works on its input alone, without the database. Each candidate ends in exactly one of `placed`,
// `groups` and `unassigned`; `write_plan` relies on this when it deletes people that kept no
// group.
std::optional<GroupingPlan> plan_grouping(const GroupingInput& input, const std::atomic<bool>* stop) {
  if (stop_asked(stop)) return std::nullopt;
  GroupingPlan plan;
  std::vector<std::int64_t> art;
  CandidateList rest;
  for (const FaceCandidate& face : input.candidates) {
    // Tested first, so such a face is neither placed nor clustered; it goes to `unassigned` at the
    // end and gets no rank.
    if (face.art) {
      art.push_back(face.id);
    } else if (auto person =
                   confident_person_for_face(face.embedding, face.id, input.confirmed_people, input.rejections)) {
      plan.placed.emplace_back(face.id, *person);
    } else {
      // Points into the input's own vector, which must not grow or move while the plan is made.
      rest.push_back(&face);
    }
  }
  // Carried through both passes, so a person that keeps a group in the first cannot claim another
  // in the second.
  std::unordered_set<std::int64_t> taken;
  std::optional<MatchedGroups> first = cluster_pass(rest, kFirstPassCut, input.rejections, 3, 3, taken, stop);
  if (!first) return std::nullopt;
  plan.groups = std::move(first->groups);
  std::vector<std::int64_t> leftovers;
  if (!first->leftovers.empty()) {
    const auto left = candidates_with_ids(rest, first->leftovers);
    // Looser in every respect. Two faces from two photos with a similarity of 0.42 stay apart at
    // 0.45 and come back as leftovers; at 0.4 they merge and meet the minimum of two faces and two
    // photos.
    std::optional<MatchedGroups> second = cluster_pass(left, kSecondPassCut, input.rejections, 2, 2, taken, stop);
    if (!second) return std::nullopt;
    for (auto& group : second->groups) plan.groups.push_back(std::move(group));
    leftovers = std::move(second->leftovers);
  }
  // Built before `leftovers` is moved away below. With no leftovers it is empty, and so is the
  // order.
  const auto unsure = candidates_with_ids(rest, leftovers);
  const auto unsure_order = order_faces_by_cluster(embeddings_of(unsure), kUnsureCut, kGroupingCap);
  if (stop_asked(stop)) return std::nullopt;
  // For unsorted ids 10, 20, 30 and the order 2, 0, 1 this gives 30, 10, 20, which then get the
  // ranks 0, 1, 2.
  for (std::size_t p : unsure_order) plan.unsure_order.push_back(unsure[p]->id);
  plan.unassigned = std::move(leftovers);
  plan.unassigned.insert(plan.unassigned.end(), art.begin(), art.end());
  return plan;
}

std::vector<FaceCluster> split_mixed_groups(std::span<const FaceEmbedding> embeddings,
                                            std::vector<FaceCluster> clusters, const std::atomic<bool>* stop) {
  return split_mixed_groups(face_vectors_of(embeddings), std::move(clusters), stop);
}

std::vector<FaceCluster> split_mixed_groups(std::span<const FaceVector> embeddings, std::vector<FaceCluster> clusters,
                                            const std::atomic<bool>* stop) {
  struct Item {
    FaceCluster members;
    unsigned depth;
  };
  // A stack of clusters still to judge; `depth` counts the splits that led to each.
  std::vector<Item> work;
  work.reserve(clusters.size());
  for (auto& cluster : clusters) work.push_back({std::move(cluster), 0});
  std::vector<FaceCluster> output;
  while (!work.empty() && !stop_asked(stop)) {
    Item item = std::move(work.back());
    work.pop_back();
    // A part too small to split again, or one that is three splits deep, is put out as it is.
    if (item.members.size() < kSplitFrom || item.depth >= kMostSplitDepth) {
      output.push_back(std::move(item.members));
      continue;
    }
    // Only this cluster's vectors are clustered again, so the parts come back with positions
    // counted within the cluster.
    std::vector<FaceVector> vectors;
    vectors.reserve(item.members.size());
    for (std::size_t p : item.members) vectors.push_back(embeddings[p]);
    if (mixed_pair_fraction(vectors) < kMixedLimit) {
      output.push_back(std::move(item.members));
      continue;
    }
    auto parts = first_two_way_split(vectors, stop);
    // No cut separates it, so it stays whole. The same answer comes after a stop, which then ends
    // the loop.
    if (!parts) {
      output.push_back(std::move(item.members));
      continue;
    }
    for (auto& part : *parts) {
      // Turns local positions back into those of the full list: with members 4, 9, 12, 15, 20, 31
      // the part 0, 2, 5 becomes 4, 12, 31.
      for (std::size_t& p : part) p = item.members[p];
      work.push_back({std::move(part), item.depth + 1});
    }
  }
  // The stack puts clusters out in a mixed order. Sorting fixes it for the matching, where the
  // cluster index decides ties. Each cluster must hold at least one position, as `min_element` is
  // dereferenced.
  std::stable_sort(output.begin(), output.end(), [](const FaceCluster& a, const FaceCluster& b) {
    return *std::min_element(a.begin(), a.end()) < *std::min_element(b.begin(), b.end());
  });
  return output;
}

std::optional<std::vector<FaceCluster>> first_two_way_split(std::span<const FaceEmbedding> embeddings,
                                                            const std::atomic<bool>* stop) {
  return first_two_way_split(face_vectors_of(embeddings), stop);
}

std::optional<std::vector<FaceCluster>> first_two_way_split(std::span<const FaceVector> embeddings,
                                                            const std::atomic<bool>* stop) {
  // The cuts rise, so the first one that works is the loosest and breaks up the faces least.
  for (float cut : kMixedSplitCuts) {
    if (stop_asked(stop)) return std::nullopt;
    auto clusters = cluster_faces(embeddings, cut, kGroupingCap);
    // Sizes 5, 3 and 1 count two big clusters and are answered with the single face included;
    // sizes 7 and 2 count one, and the next cut is tried.
    const auto big = std::count_if(clusters.begin(), clusters.end(),
                                   [](const FaceCluster& c) { return c.size() >= kSplitMinGroup; });
    if (big >= 2) return clusters;
  }
  return std::nullopt;
}

MatchedGroups match_groups_to_people(std::span<const FaceCandidate* const> faces, std::span<const FaceCluster> clusters,
                                     const RejectionMap& rejections, std::size_t min_faces, std::size_t min_photos,
                                     std::unordered_set<std::int64_t>& taken) {
  // How many faces of one cluster are now on one person.
  struct GroupVote {
    std::size_t count;
    std::size_t cluster;
    std::int64_t person;
  };
  std::vector<GroupVote> votes;
  std::vector<std::size_t> photos(clusters.size());
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    std::vector<std::pair<std::int64_t, std::size_t>> counts;  // in order first met; few per cluster
    std::unordered_set<std::int64_t> distinct_photos;
    for (std::size_t p : clusters[c]) {
      // Several faces from the same photo count as one photo.
      distinct_photos.insert(faces[p]->photo_id);
      // A face without a person casts no vote but still counts in the cluster's size, which makes
      // the half needed below harder to reach.
      if (!faces[p]->person) continue;
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == *faces[p]->person; });
      if (it == counts.end()) counts.emplace_back(*faces[p]->person, 1);
      else ++it->second;
    }
    photos[c] = distinct_photos.size();
    for (const auto& [person, count] : counts) votes.push_back({count, c, person});
  }
  // Compares down to the person id, so equal counts always fall in the same order and the result
  // does not depend on the sort.
  std::sort(votes.begin(), votes.end(), [](const GroupVote& a, const GroupVote& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.cluster != b.cluster) return a.cluster < b.cluster;
    return a.person < b.person;
  });
  auto big_enough = [&](std::size_t c) { return clusters[c].size() >= min_faces && photos[c] >= min_photos; };
  std::vector<std::optional<std::int64_t>> person_of(clusters.size());
  for (const GroupVote& vote : votes) {
    const std::size_t n = clusters[vote.cluster].size();
    // Doubling the count avoids rounding: of 5 faces, 2 give 4 and fail, 3 give 6 and pass. When
    // two people hold 2 of 4 each, the lower id comes first and wins; the other may still win
    // another cluster.
    if (big_enough(vote.cluster) && 2 * vote.count >= n && !person_of[vote.cluster] && !taken.contains(vote.person)) {
      person_of[vote.cluster] = vote.person;
      taken.insert(vote.person);
    }
  }
  MatchedGroups out;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    // Judged on the whole cluster, before rejected faces are taken out. The faces of a cluster
    // that fails are handed on one by one, with no trace of having been together.
    if (!big_enough(c)) {
      for (std::size_t p : clusters[c]) out.leftovers.push_back(faces[p]->id);
      continue;
    }
    PlannedGroup group;
    group.has_person = person_of[c].has_value();
    // The 0 only fills the field: `has_person` decides, and `write_plan` puts a new person's id in
    // its place.
    group.person = person_of[c].value_or(0);
    for (std::size_t p : clusters[c]) {
      // A face the user took off this person must not return to it through its look-alikes, so it
      // goes to the leftovers. A group without a person has nobody to be rejected from.
      bool rejected = false;
      if (group.has_person)
        if (auto it = rejections.find(faces[p]->id); it != rejections.end())
          rejected = std::find(it->second.begin(), it->second.end(), group.person) != it->second.end();
      (rejected ? out.leftovers : group.face_ids).push_back(faces[p]->id);
    }
    out.groups.push_back(std::move(group));
  }
  return out;
}

// With a last given id of 12 and a highest id in use of 9 the new person gets 13; with both tables
// empty it gets 1. Its `n` starts at 0, so the caller recomputes the person once the faces are on
// it.
core::Result<std::int64_t> insert_person_from_face(Connection& conn, std::int64_t face_id) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("SELECT embedding FROM faces WHERE id = ?1"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({face_id}));
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
  // A face that no longer exists is an error, as there would be no centroid to store.
  if (!row) return core::db_error("Query returned no rows");
  // The stored bytes are passed on as they are, without being decoded into a vector.
  MOXEL_ASSIGN_OR_RETURN(auto bytes, stmt->read_blob(0));
  // Past every id ever given, not just those in use: a merged person's id stays free for its undo.
  MOXEL_RETURN_IF_ERROR(
      conn.execute("INSERT INTO people(id, centroid, n) VALUES (MAX(COALESCE((SELECT last FROM people_ids), 0), "
                   "COALESCE((SELECT MAX(id) FROM people), 0)) + 1, ?1, 0)",
                   {Blob{std::move(bytes)}}));
  return conn.last_insert_rowid();
}

}  // namespace moxel::index
