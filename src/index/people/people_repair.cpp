#include "index/people/people_repair.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "index/people/face_upkeep.hpp"

namespace moxel::index {
namespace {

// An integer that fits in 64-bit signed; anything else (null included) names nobody.
std::optional<std::int64_t> id_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto id = value.get<std::uint64_t>();
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(id);
  }
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

// A face or rejection image names its "person_id"; a people image (it has "name") its "id".
std::optional<std::int64_t> person_of_image(const std::string& image) {
  const auto parsed = nlohmann::json::parse(image, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  if (auto it = parsed.find("person_id"); it != parsed.end()) return id_value(*it);
  if (parsed.contains("name"))
    if (auto it = parsed.find("id"); it != parsed.end()) return id_value(*it);
  return std::nullopt;
}

}  // namespace

core::Status after_undo_people(Connection& conn, const std::vector<RowImagePair>& rows) {
  std::vector<std::int64_t> people;
  for (const auto& [before, after] : rows)
    for (const auto* image : {&before, &after})
      if (*image)
        if (auto person = person_of_image(**image);
            person && std::find(people.begin(), people.end(), *person) == people.end())
          people.push_back(*person);
  for (std::int64_t person : people) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  return bump_face_rev(conn);
}

}  // namespace moxel::index
