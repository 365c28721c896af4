// The records of the People screen and the face commands: the two list choices, person cards and
// suggestions, faces on a picture and as tiles, the screen's counts and face-finding status.
// The people rows are the index's own types; their JSON forms live here.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model_status.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "index/people/face_lists.hpp"
#include "index/people/faces.hpp"
#include "index/people/people_overview.hpp"
#include "index/people/person_suggestions.hpp"

namespace moxel::analysis {
// Found by argument-dependent lookup from core's writer templates.
void write_json(core::JsonWriter& w, const PeopleStatus& r);
}  // namespace moxel::analysis

namespace moxel::index {
std::span<const std::string_view> json_variants(FaceView);
std::span<const std::string_view> json_variants(FaceOrder);
void write_json(core::JsonWriter& w, const PersonSuggestion& r);
void write_json(core::JsonWriter& w, const PersonRow& r);
void write_json(core::JsonWriter& w, const NamedPerson& r);
void write_json(core::JsonWriter& w, const PhotoFace& r);
void write_json(core::JsonWriter& w, const FaceRow& r);
void write_json(core::JsonWriter& w, const UnsortedFace& r);
void write_json(core::JsonWriter& w, const FaceOverview& r);
}  // namespace moxel::index

namespace moxel::app {

using analysis::PeopleStatus;
using index::FaceOrder;
using index::FaceOverview;
using index::FaceRow;
using index::FaceView;
using index::NamedPerson;
using index::PersonRow;
using index::PersonSuggestion;
using index::PhotoFace;
using index::UnsortedFace;

}  // namespace moxel::app
