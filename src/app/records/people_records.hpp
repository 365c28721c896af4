// The records of the People screen and the face commands: the two list choices, person cards and
// suggestions, faces on a picture and as tiles, the screen's counts and face-finding status.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/model_status.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::analysis {
// Found by argument-dependent lookup from core's writer templates.
void write_json(core::JsonWriter& w, const PeopleStatus& r);
}  // namespace moxel::analysis

namespace moxel::app::records {

enum class FaceView : std::uint8_t { Groups = 0, People = 1, Hidden = 2 };
enum class FaceOrder : std::uint8_t { Best = 0, Doubtful = 1, Unchecked = 2 };
std::span<const std::string_view> json_variants(FaceView);
std::span<const std::string_view> json_variants(FaceOrder);

struct PersonSuggestion {
  std::int64_t person_id = 0;
  std::optional<std::string> name;
  float score = 0;
};
void write_json(core::JsonWriter& w, const PersonSuggestion& r);

struct PersonRow {
  std::int64_t id = 0;
  std::optional<std::string> name;  // none for an unnamed group
  bool hidden = false;
  bool confirmed = false;
  std::int64_t photos = 0;
  std::int64_t faces = 0;
  std::int64_t unchecked = 0;
  std::optional<float> mixed;
  bool looks_mixed = false;
  std::vector<std::uint64_t> samples;  // face ids shown on the card
  bool custom_cover = false;
  std::optional<PersonSuggestion> suggestion;
};
void write_json(core::JsonWriter& w, const PersonRow& r);

struct NamedPerson {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::int64_t count = 0;
  std::optional<std::int64_t> face_id;
};
void write_json(core::JsonWriter& w, const NamedPerson& r);

struct PhotoFace {
  std::int64_t id = 0;
  std::optional<std::int64_t> person_id;
  std::optional<std::string> person_name;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};
void write_json(core::JsonWriter& w, const PhotoFace& r);

struct FaceRow {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};
void write_json(core::JsonWriter& w, const FaceRow& r);

struct UnsortedFace {
  FaceRow tile;
  std::optional<PersonSuggestion> suggestion;
};
void write_json(core::JsonWriter& w, const UnsortedFace& r);

struct FaceOverview {
  std::int64_t groups = 0;
  std::int64_t people = 0;
  std::int64_t unsorted = 0;
  std::int64_t hidden = 0;
  std::int64_t unchecked = 0;
  std::int64_t rev = 0;
};
void write_json(core::JsonWriter& w, const FaceOverview& r);

using analysis::PeopleStatus;

}  // namespace moxel::app::records
