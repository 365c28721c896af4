// The records of the People screen and the face commands: the two list choices, person cards and
// suggestions, faces on a picture and as tiles, the screen's counts and face-finding status.
// The people rows are the index's own records; the two list choices are named here.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model_status.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "index/people/face_lists.hpp"
#include "index/people/faces.hpp"
#include "index/people/people_overview.hpp"
#include "index/people/person_suggestions.hpp"

namespace moxel::index {
std::span<const std::string_view> json_variants(FaceView);
std::span<const std::string_view> json_variants(FaceOrder);
}  // namespace moxel::index

namespace moxel::app {

using analysis::PeopleStatus;
inline constexpr EventKind<PeopleStatus> kPeopleStatusEvent{"people-status"};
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
