// The lists of single faces on the People screen: one person's faces in one of three orders, the
// unsorted faces with the named person each most resembles, and the ignored faces.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/people/faces.hpp"
#include "index/people/person_suggestions.hpp"

namespace moxel::index {

enum class FaceOrder : std::uint8_t { Best = 0, Doubtful = 1, Unchecked = 2 };

struct UnsortedFace {
  FaceRow tile;
  std::optional<PersonSuggestion> suggestion;

  static constexpr std::string_view json_name = "UnsortedFace";
  static constexpr auto json_fields() {
    using R = UnsortedFace;
    return std::tuple{core::json_field("tile", &R::tile), core::json_field("suggestion", &R::suggestion)};
  }
};

// Best: the largest and surest detections first. Doubtful: the faces least like the person's
// centroid first. Unchecked: like doubtful, unconfirmed faces only. Faces on visible photos only.
core::Result<std::vector<FaceRow>> person_faces(const LibraryDb& db, std::int64_t person_id, std::int64_t offset,
                                                std::int64_t limit, FaceOrder order);
// While any named person can be suggested, the suggested faces come first over the whole list.
core::Result<std::vector<UnsortedFace>> list_unsorted_faces(const LibraryDb& db, std::int64_t offset,
                                                            std::int64_t limit);
// The most recently stored first; hidden photos included.
core::Result<std::vector<FaceRow>> list_ignored_faces(const LibraryDb& db, std::int64_t offset, std::int64_t limit);

}  // namespace moxel::index
