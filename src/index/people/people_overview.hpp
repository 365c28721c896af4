// The People screen's counts and person cards, and the face-data revision that tells readers that
// faces or people changed. Read only; each call holds the connection lock throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/people/person_suggestions.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// The photo is present and not a duplicate; hidden photos count.
inline constexpr std::string_view kPresentPhotoTerms = "h.missing = 0 AND h.dup = 0";
// The face is neither artwork (a NULL mark counts as not) nor ignored.
inline constexpr std::string_view kUsableFaceTerms = "f.art IS NOT 1 AND f.ignored = 0";

enum class FaceView : std::uint8_t { Groups = 0, People = 1, Hidden = 2 };

struct FaceOverview {
  std::int64_t groups = 0;
  std::int64_t people = 0;
  std::int64_t unsorted = 0;
  std::int64_t hidden = 0;  // hidden people and ignored faces together
  std::int64_t unchecked = 0;
  std::int64_t rev = 0;

  static constexpr std::string_view json_name = "FaceOverview";
  static constexpr auto json_fields() {
    using R = FaceOverview;
    return std::tuple{core::json_field("groups", &R::groups),       core::json_field("people", &R::people),
                      core::json_field("unsorted", &R::unsorted),   core::json_field("hidden", &R::hidden),
                      core::json_field("unchecked", &R::unchecked), core::json_field("rev", &R::rev)};
  }
};

struct PersonRow {
  std::int64_t id = 0;
  std::optional<std::string> name;
  bool hidden = false;
  bool confirmed = false;
  std::int64_t photos = 0;
  std::int64_t faces = 0;
  std::int64_t unchecked = 0;
  std::optional<float> mixed;
  bool looks_mixed = false;
  std::vector<std::int64_t> samples;  // the faces the card shows, the chosen cover first
  bool custom_cover = false;
  std::optional<PersonSuggestion> suggestion;

  static constexpr std::string_view json_name = "PersonRow";
  static constexpr auto json_fields() {
    using R = PersonRow;
    return std::tuple{core::json_field("id", &R::id),
                      core::json_field("name", &R::name),
                      core::json_field("hidden", &R::hidden),
                      core::json_field("confirmed", &R::confirmed),
                      core::json_field("photos", &R::photos),
                      core::json_field("faces", &R::faces),
                      core::json_field("unchecked", &R::unchecked),
                      core::json_field("mixed", &R::mixed),
                      core::json_field("looks_mixed", &R::looks_mixed),
                      core::json_field("samples", &R::samples),
                      core::json_field("custom_cover", &R::custom_cover),
                      core::json_field("suggestion", &R::suggestion)};
  }
};

core::Result<std::int64_t> select_face_rev(Connection& conn);
core::Result<std::int64_t> read_face_rev(const LibraryDb& db);

core::Result<FaceOverview> people_counts(const LibraryDb& db);

// The cards of one view in its order: groups by size tier, photos and id; people with unchecked
// faces first, then by lower-case name and id; hidden by face count and id.
core::Result<std::vector<PersonRow>> face_people_rows(const LibraryDb& db, FaceView view);

}  // namespace moxel::index
