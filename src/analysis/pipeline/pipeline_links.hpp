// What the pipeline calls in other parts of the library: the duplicate keys of the photos, the
// people store that keeps faces, and the Live Photo pairing. Each is a set of callables so that
// set-up can plug in the library's own forms and tests can plug in stand-ins; an empty callable
// is a part that is not there, and the pipeline skips what needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/face_models.hpp"
#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::analysis {

// One analysed face: its box and score as fractions of the picture, and its vector.
struct FoundFace {
  std::optional<std::int64_t> frame_ms;  // none for a photo
  FaceEmbedding embedding;
  float x = 0, y = 0, w = 0, h = 0;
  float score = 0;
  friend bool operator==(const FoundFace&, const FoundFace&) = default;
};

struct DuplicateKeyLinks {
  std::function<core::Status(std::int64_t id, std::string_view quick_key, const std::optional<std::string>& hash)>
      set_photo_keys;
  // Other unhashed present stills of that size whose mtime lies within 2 s: (id, path).
  std::function<core::Result<std::vector<std::pair<std::int64_t, std::string>>>(std::int64_t id, std::int64_t size,
                                                                                std::int64_t mtime)>
      same_size_candidates;
  // Settles the kept copy of one content and marks the others.
  std::function<core::Status(const std::string& hash)> mark_hash_group;
  std::function<core::Result<bool>(std::int64_t id)> photo_dup_flag;
};

struct PeopleLinks {
  // Replaces the photo's faces, records the scan of that version; the ids of the new rows in order.
  std::function<core::Result<std::vector<std::int64_t>>(std::int64_t photo_id, std::string_view face_version,
                                                        const std::vector<FoundFace>& faces)>
      replace_faces;
  std::function<core::Status(const std::vector<std::int64_t>& new_face_ids)> assign_new_faces;
  // True when the faces were regrouped, false when it gave up without regrouping or ended early
  // because `stop` was asked.
  std::function<core::Result<bool>(const std::atomic<bool>& stop)> group_unconfirmed_faces;
};

struct PipelineLinks {
  DuplicateKeyLinks duplicate_keys;
  PeopleLinks people;
  // Marks the clips of Live Photos; the number marked.
  std::function<core::Result<std::uint64_t>()> pair_live_photos;
};

// The duplicate keys as the library stores them.
DuplicateKeyLinks library_duplicate_keys(index::LibraryDb library);

}  // namespace moxel::analysis
