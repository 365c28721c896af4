// A stored face's box and the photo it was found on, for the face pictures of the People screens.
#pragma once

#include <cstdint>
#include <optional>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

struct FaceBox {
  float x = 0, y = 0, w = 0, h = 0;  // fractions of the picture's width and height
  PhotoRow photo;
};

// Nothing when the face (or its photo) is not stored.
core::Result<std::optional<FaceBox>> face_box(const LibraryDb& db, std::int64_t face_id);
// The time of the video frame the face was found on; nothing for a face of a photo.
core::Result<std::optional<std::int64_t>> face_frame_ms(const LibraryDb& db, std::int64_t face_id);

}  // namespace moxel::index
