// Placing new faces: a face the analysis just stored goes at once to the confirmed person it
// clearly resembles, never to one the user rejected for it. Not an undoable user action.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/people/face_vectors.hpp"

namespace moxel::index {

inline constexpr std::size_t kPlaceTopK = 3;
inline constexpr float kPlaceMinScore = 0.5f;
inline constexpr float kPlaceMinMargin = 0.05f;

// The best candidate when it scores at least 0.5 and leads the runner-up by at least 0.05.
std::optional<std::int64_t> confident_person_for_face(std::span<const float> embedding, std::int64_t face_id,
                                                      std::span<const PersonEmbeddings> candidates,
                                                      const RejectionMap& rejections);

// Places the given faces (every face without a person when none are given) that have no person,
// are not artwork and not ignored; answers how many were placed. Scores without the lock.
core::Result<std::uint64_t> assign_new_faces(const LibraryDb& db,
                                             const std::optional<std::vector<std::int64_t>>& face_ids);

// The confirmed people's faces as placing compares them, kept between calls while the file's count
// of changes to confirmed faces and people (kept by its own triggers) stays where it was read.
struct ConfirmedPeopleCache {
  std::optional<std::int64_t> revision;
  std::shared_ptr<const std::vector<PersonEmbeddings>> people;
};

// The confirmed people from `cache`, read again on the locked connection only once the count of
// changes to them has moved since the cache was filled.
core::Result<std::shared_ptr<const std::vector<PersonEmbeddings>>> kept_confirmed_people(Connection& conn,
                                                                                         ConfirmedPeopleCache& cache);

// The same with the confirmed faces read once per change to them, not once per call: placing the
// faces of each new photo then costs the same in a library of any size.
core::Result<std::uint64_t> assign_new_faces(const LibraryDb& db,
                                             const std::optional<std::vector<std::int64_t>>& face_ids,
                                             ConfirmedPeopleCache& cache);

}  // namespace moxel::index
