// After an undo or redo has put back rows of people, faces or face rejections, the people those
// rows name get their centroid, face count and mixed score recomputed, and the face revision moves.
#pragma once

#include <vector>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::index {

// The after-undo hook of `people`, `faces` and `face_rejections`, inside the replay's transaction.
core::Status after_undo_people(Connection& conn, const std::vector<RowImagePair>& rows);

}  // namespace moxel::index
