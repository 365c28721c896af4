/*
 * Compares the mean embedding of a set of faces with the embeddings of confirmed people and
 * returns the closest ones with their names. The two narrower entry points both end in
 * suggest_people, one passing the faces as given, the other reading a person's faces first and
 * leaving that person out. A match already computed elsewhere takes a shorter path that applies
 * the same score floor without touching the database.
 */
#include "index/people/person_suggestions.hpp"

#include <algorithm>
#include <string>

#include "index/people/face_loaders.hpp"
#include "index/people/face_upkeep.hpp"

namespace moxel::index {

std::optional<PersonSuggestion> suggestion_from_match(const std::optional<PersonMatch>& match,
                                                      const std::unordered_map<std::int64_t, std::string>& names) {
  // The comparison is negated so that a NaN score is turned away too; "score < kSuggestMinScore"
  // would let it through.
  if (!match || !(match->score >= kSuggestMinScore)) return std::nullopt;
  std::optional<std::string> name;
  // An id missing from the map still gives a suggestion, only without a name.
  if (auto it = names.find(match->person_id); it != names.end()) name = it->second;
  return PersonSuggestion{match->person_id, std::move(name), match->score};
}

core::Result<std::vector<PersonSuggestion>> suggest_people(const LibraryDb& db, std::span<const std::int64_t> face_ids,
                                                           std::optional<std::int64_t> leave_out) {
  constexpr std::size_t kJudged = 300;
  constexpr std::size_t kMostSuggested = 3;
  ConnectionGuard guard(db);
  // The division rounds down, so kJudged sets the stride and is no hard cap: 599 faces give step 1
  // and all are kept, 900 give step 3 and 300 are kept. The floor of 1 keeps the loop below
  // advancing for small sets.
  Connection& conn = guard.connection();
  // A large group is judged on an even sample of its faces.
  const std::size_t step = std::max<std::size_t>(1, face_ids.size() / kJudged);
  std::vector<std::int64_t> kept;
  for (std::size_t i = 0; i < face_ids.size(); i += step) kept.push_back(face_ids[i]);
  std::vector<PersonSuggestion> out;
  if (kept.empty()) return out;
  // The ids travel as one bound value that json_each unfolds, so the statement text is the same
  // for any number of faces.
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt, prepare_bound(conn, "SELECT embedding FROM faces WHERE id IN (SELECT value FROM json_each(?1))",
                               std::vector<SqlValue>{id_list_value(kept)}));
  MOXEL_ASSIGN_OR_RETURN(auto embeddings,
                         collect_rows<FaceEmbedding>(*stmt, [](const Statement& s) { return read_embedding(s, 0); }));
  // Ids without a row in faces simply drop out; if none is left there is no mean to compare.
  if (embeddings.empty()) return out;
  const FaceEmbedding mean = mean_unit_vector(embeddings);
  MOXEL_ASSIGN_OR_RETURN(auto candidates, confirmed_person_embeddings(conn, true));
  std::vector<std::int64_t> excluded;
  if (leave_out) excluded.push_back(*leave_out);
  for (const ScoredPerson& ranked : rank_people_for_face(mean, candidates, excluded, 3)) {
    if (out.size() == kMostSuggested) break;
    if (!(ranked.score >= kSuggestMinScore)) continue;
    MOXEL_ASSIGN_OR_RETURN(auto name,
                           query_optional_text(conn, "SELECT name FROM people WHERE id = ?1", {ranked.person_id}));
    out.push_back({ranked.person_id, std::move(name), ranked.score});
  }
  return out;
}

core::Result<std::vector<PersonSuggestion>> suggest_people_for_faces(const LibraryDb& db,
                                                                     std::span<const std::int64_t> face_ids) {
  return suggest_people(db, face_ids, std::nullopt);
}

core::Result<std::vector<PersonSuggestion>> suggest_people_for_group(const LibraryDb& db, std::int64_t person_id) {
  std::vector<std::int64_t> ids;
  {
    // This guard ends with the block, before suggest_people takes its own.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto rows,
        query_i64_column(guard.connection(), "SELECT id FROM faces WHERE person_id = ?1 ORDER BY id", {person_id}));
    ids = std::move(rows);
  }
  return suggest_people(db, ids, person_id);
}

}  // namespace moxel::index
