// After an undo or redo has put back rows of people, faces or face rejections, the people those
// rows name get their centroid, face count and mixed score recomputed, and the face revision moves.
// The regrouping of unconfirmed faces runs outside any step, so a replay goes over what it changed:
// the group or placing it gave a face nobody confirmed, and the groups it deleted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::index {

// The after-undo hook of `people`, `faces` and `face_rejections`, inside the replay's transaction.
// A reference to a person that is gone (a group the regrouping deleted) is dropped: the face is
// left unsorted for the next regrouping, the rejection goes.
core::Status after_undo_people(Connection& conn, const std::vector<RowImagePair>& rows);

// The upkeep checks of the three tables (`UpkeepCheck`): whether the live row differs from the
// journalled one only as a regrouping leaves it.
core::Result<bool> face_regrouped_since(Connection& conn, const std::string& journalled,
                                        const std::optional<std::string>& live);
core::Result<bool> person_regrouped_since(Connection& conn, const std::string& journalled,
                                          const std::optional<std::string>& live);
core::Result<bool> rejection_regrouped_since(Connection& conn, const std::string& journalled,
                                             const std::optional<std::string>& live);

}  // namespace moxel::index
