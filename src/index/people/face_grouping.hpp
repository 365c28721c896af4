// Grouping unconfirmed faces: everything the user has not confirmed is rebuilt from scratch. Faces
// that clearly belong to a confirmed person go to it, the rest are clustered into face groups (an
// existing unconfirmed person keeps a group it holds at least half of), and what fits no group is
// left unsorted in a look-alike order. The plan is made without the lock and written only when
// the face revision has not moved since the snapshot. A regrouping that is asked to stop ends
// between two clusterings and writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/people/face_clustering.hpp"
#include "index/people/face_placing.hpp"
#include "index/people/face_vectors.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

inline constexpr int kGroupingAttempts = 3;
inline constexpr float kFirstPassCut = 0.45f;
inline constexpr float kSecondPassCut = 0.4f;
inline constexpr float kUnsureCut = 0.33f;
inline constexpr std::size_t kGroupingCap = 6000;
inline constexpr float kMixedLimit = 0.06f;
inline constexpr float kMixedSplitCuts[] = {0.5f, 0.55f, 0.6f, 0.65f, 0.7f, 0.75f};
inline constexpr std::size_t kSplitMinGroup = 3;

struct FaceCandidate {
  std::int64_t id = 0;
  FaceEmbedding embedding;
  std::optional<std::int64_t> person;  // its current unconfirmed person
  std::int64_t photo_id = 0;
  bool art = false;
  std::optional<std::int64_t> unsure_rank;  // its place in the unsorted faces' order, as stored
};

struct GroupingInput {
  std::vector<FaceCandidate> candidates;  // ascending face id
  std::vector<PersonEmbeddings> confirmed_people;
  std::vector<std::int64_t> unconfirmed;  // every unconfirmed person
  RejectionMap rejections;
  std::int64_t snapshot_rev = 0;
};

struct PlannedGroup {
  bool has_person = false;  // an existing unconfirmed person keeps the group
  std::int64_t person = 0;
  std::vector<std::int64_t> face_ids;
};

struct GroupingPlan {
  std::vector<std::pair<std::int64_t, std::int64_t>> placed;  // (face, confirmed person)
  std::vector<PlannedGroup> groups;
  std::vector<std::int64_t> unassigned;
  std::vector<std::int64_t> unsure_order;  // a face's rank is its position
};

enum class GroupingOutcome { Done, GaveUp, Stopped };

// `stop`, when given, is the owner's: the analysis pipeline's stop as the program ends. With
// `confirmed`, the confirmed people are those kept there (see kept_confirmed_people), which the
// caller keeps from other threads meanwhile.
core::Result<GroupingOutcome> group_unconfirmed_faces(const LibraryDb& db, const std::atomic<bool>* stop = nullptr,
                                                      ConfirmedPeopleCache* confirmed = nullptr);
// Writes the one line a failed regrouping leaves; its callers go on without it.
void log_regroup_failure(const core::CoreError& error);

// None when `stop` was asked before the plan was made.
std::optional<GroupingPlan> plan_grouping(const GroupingInput& input, const std::atomic<bool>* stop);

// Clusters of six or more faces that look mixed are split again (at most three levels deep);
// answers every cluster, ordered by its smallest position. Once `stop` is asked the splitting
// ends early and the answer is of no use.
std::vector<FaceCluster> split_mixed_groups(std::span<const FaceVector> embeddings, std::vector<FaceCluster> clusters,
                                            const std::atomic<bool>* stop = nullptr);
std::vector<FaceCluster> split_mixed_groups(std::span<const FaceEmbedding> embeddings,
                                            std::vector<FaceCluster> clusters, const std::atomic<bool>* stop = nullptr);

// The clusters at the first of `kMixedSplitCuts` that gives at least two clusters of
// `kSplitMinGroup` or more faces (small ones included); none when no cut does, or once `stop` is
// asked.
std::optional<std::vector<FaceCluster>> first_two_way_split(std::span<const FaceVector> embeddings,
                                                            const std::atomic<bool>* stop = nullptr);
std::optional<std::vector<FaceCluster>> first_two_way_split(std::span<const FaceEmbedding> embeddings,
                                                            const std::atomic<bool>* stop = nullptr);

struct MatchedGroups {
  std::vector<PlannedGroup> groups;
  std::vector<std::int64_t> leftovers;
};

// Clusters big enough (faces and distinct photos) become groups; the strongest votes first, a
// group keeps the unconfirmed person holding at least half of it, each person at most one group
// of the run (`taken` is read and extended).
// `faces` are the clustered candidates, in the clustered order.
MatchedGroups match_groups_to_people(std::span<const FaceCandidate* const> faces, std::span<const FaceCluster> clusters,
                                     const RejectionMap& rejections, std::size_t min_faces, std::size_t min_photos,
                                     std::unordered_set<std::int64_t>& taken);

// A new unconfirmed, unnamed person whose centroid is the face's stored embedding; the face itself
// is not changed. On the caller's locked connection, inside its transaction.
core::Result<std::int64_t> insert_person_from_face(Connection& conn, std::int64_t face_id);

}  // namespace moxel::index
