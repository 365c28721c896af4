// Photos hidden as the user hides them: through the undo journal, so that an undo and a redo of
// the step replay it on the rows, their triggers and the counts they keep.
#pragma once

#include <cstdint>
#include <vector>

#include "index/hidden_marks.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::index::testing {

inline core::Status hide_with_undo(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  return with_undo(db, label_hide_photos(static_cast<std::int64_t>(ids.size())), false, [&]() -> core::Status {
    auto done = mark_photos_hidden(db, ids);
    if (!done.ok()) return std::move(done).error();
    return {};
  });
}

}  // namespace moxel::index::testing
