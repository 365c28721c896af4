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

nlohmann::json parse_image(const std::string& image) {
  auto parsed = nlohmann::json::parse(image, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json();
}

// A person the user has not confirmed, or one that is no longer there: the kind of person whose
// faces the regrouping takes and gives as it sees fit.
core::Result<bool> regrouping_may_move(Connection& conn, const nlohmann::json& person) {
  if (person.is_null()) return true;
  const auto id = id_value(person);
  if (!id) return false;
  MOXEL_ASSIGN_OR_RETURN(
      auto free, query_i64(conn, "SELECT NOT EXISTS (SELECT 1 FROM people WHERE id = ?1 AND confirmed = 1)", {*id}));
  return free != 0;
}

core::Result<bool> person_is_gone(Connection& conn, const nlohmann::json& person) {
  const auto id = id_value(person);
  if (!id) return false;
  MOXEL_ASSIGN_OR_RETURN(auto gone, query_i64(conn, "SELECT NOT EXISTS (SELECT 1 FROM people WHERE id = ?1)", {*id}));
  return gone != 0;
}

}  // namespace

core::Result<bool> face_regrouped_since(Connection& conn, const std::string& journalled,
                                        const std::optional<std::string>& live) {
  if (!live) return false;
  const auto was = parse_image(journalled), now = parse_image(*live);
  if (was.is_null() || now.is_null()) return false;
  // The regrouping only takes faces that are not ignored, and leaves each of them unconfirmed,
  // unsorted, in a group or placed with a confirmed person.
  for (const char* column : {"id", "pinned", "ignored"})
    if (was.value(column, nlohmann::json()) != now.value(column, nlohmann::json())) return false;
  if (was.value("ignored", nlohmann::json()) != 0 || now.value("confirmed", nlohmann::json()) != 0) return false;
  // An unconfirmed face was where a regrouping or the placing of new faces left it (only they
  // leave a face unconfirmed with a confirmed person); a confirmed one only in a group.
  if (was.value("confirmed", nlohmann::json()) == 0) return true;
  return regrouping_may_move(conn, was.value("person_id", nlohmann::json()));
}

core::Result<bool> person_regrouped_since(Connection& conn, const std::string& journalled,
                                          const std::optional<std::string>& live) {
  if (live) return false;
  const auto was = parse_image(journalled);
  if (was.is_null()) return false;
  // Only an unnamed person is ever deleted outside a step: a group nobody kept, or one left without faces.
  if (!was.value("name", nlohmann::json(0)).is_null()) return false;
  return person_is_gone(conn, was.value("id", nlohmann::json()));
}

core::Result<bool> rejection_regrouped_since(Connection& conn, const std::string& journalled,
                                             const std::optional<std::string>& live) {
  if (live) return false;
  const auto was = parse_image(journalled);
  if (was.is_null()) return false;
  // The rejection went with its person, a group the regrouping deleted.
  return person_is_gone(conn, was.value("person_id", nlohmann::json()));
}

core::Status after_undo_people(Connection& conn, const std::vector<RowImagePair>& rows) {
  std::vector<std::int64_t> people;
  for (const auto& [before, after] : rows)
    for (const auto* image : {&before, &after})
      if (*image)
        if (auto person = person_of_image(**image);
            person && std::find(people.begin(), people.end(), *person) == people.end())
          people.push_back(*person);
  MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                "UPDATE faces SET person_id = NULL, confirmed = 0 WHERE person_id IS NOT NULL AND "
                                "person_id NOT IN (SELECT id FROM people)"));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM face_rejections WHERE person_id NOT IN (SELECT id FROM people)"));
  for (std::int64_t person : people) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  return bump_face_rev(conn);
}

}  // namespace moxel::index
