// The upkeep that every change of face assignments ends with, on a connection the caller has
// locked (and inside the caller's transaction when there is one), and the stored form of vectors.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// Stored vectors: 4-byte little-endian floats, no header; a trailing 1 to 3 bytes are ignored.
std::vector<float> blob_to_f32s(std::span<const std::uint8_t> bytes);
Blob f32s_to_blob(std::span<const float> values);
// The stored vector in `column` of the row a statement stands on.
core::Result<std::vector<float>> read_embedding(const Statement& row, int column);

// The people with faces on the photos `p` matching `condition` (fixed SQL, values bound ?1 …).
core::Result<std::vector<std::int64_t>> people_on_matching_photos(Connection& conn, std::string_view condition,
                                                                  std::span<const SqlValue> params);
core::Status recompute_person_centroid(Connection& conn, std::int64_t person_id);
core::Status bump_face_rev(Connection& conn);
core::Status delete_empty_people(Connection& conn);
// The same among `people` alone, through their ids: what one photo's change can have left empty.
core::Status delete_empty_people(Connection& conn, std::span<const std::int64_t> people);

}  // namespace moxel::index
