// Who a set of faces, or a face group, might be: at most three named, visible people scoring at
// least 0.4 against the mean of the faces, best first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unordered_map>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/people/face_vectors.hpp"

namespace moxel::index {

inline constexpr float kSuggestMinScore = 0.4f;

struct PersonSuggestion {
  std::int64_t person_id = 0;
  std::optional<std::string> name;  // none when the person has no name or no longer exists
  float score = 0;

  static constexpr std::string_view json_name = "PersonSuggestion";
  static constexpr auto json_fields() {
    using R = PersonSuggestion;
    return std::tuple{core::json_field("person_id", &R::person_id), core::json_field("name", &R::name),
                      core::json_field("score", &R::score)};
  }
};

// The suggestion a match gives when it scores at least 0.4, named from `names` (id to name).
std::optional<PersonSuggestion> suggestion_from_match(const std::optional<PersonMatch>& match,
                                                      const std::unordered_map<std::int64_t, std::string>& names);

core::Result<std::vector<PersonSuggestion>> suggest_people(const LibraryDb& db, std::span<const std::int64_t> face_ids,
                                                           std::optional<std::int64_t> leave_out);
core::Result<std::vector<PersonSuggestion>> suggest_people_for_faces(const LibraryDb& db,
                                                                     std::span<const std::int64_t> face_ids);
// Never suggests the person for its own faces.
core::Result<std::vector<PersonSuggestion>> suggest_people_for_group(const LibraryDb& db, std::int64_t person_id);

}  // namespace moxel::index
