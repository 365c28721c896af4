// What the people operations read of the library on a connection their caller holds locked: the
// confirmed people's embeddings, the user's rejections and the face that stands for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/core_error.hpp"
#include "index/people/face_vectors.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// Confirmed faces of confirmed people, by person id then face id, each person's list trimmed and
// thinned for matching. `named_visible_only` leaves out unnamed and hidden people.
core::Result<std::vector<PersonEmbeddings>> confirmed_person_embeddings(Connection& conn, bool named_visible_only);

core::Result<RejectionMap> rejections_by_face(Connection& conn);

// Every named person's name by id.
core::Result<std::unordered_map<std::int64_t, std::string>> person_name_map(Connection& conn);

// The cover the user chose, while it is still the person's face on a visible photo.
core::Result<std::optional<std::int64_t>> chosen_cover_face(Connection& conn, std::int64_t person_id);

// One person's faces on visible photos, with their weights, in ascending face id.
core::Result<WeightedFaces> person_weighted_embeddings(Connection& conn, std::int64_t person_id);

// The chosen cover when it still counts, else the automatic choice; none without a visible face.
core::Result<std::optional<std::int64_t>> person_cover_face(Connection& conn, std::int64_t person_id);

}  // namespace moxel::index
