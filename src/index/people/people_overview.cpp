/*
 * Reads people, faces and photos through SQL and turns them into totals and into the ordered cards
 * of three views. The main path is `face_people_rows`: `read_cards` fetches one row per person,
 * `sort_in_view_order` orders them, then each card gets its sample faces, its cover and, for
 * groups, a suggested person. Groups are sorted a second time at the end, because their final
 * order depends on those suggestions. The functions that take the library lock it once for all
 * their queries, while `select_face_rev` serves callers that already hold the connection.
 */
#include "index/people/people_overview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/text.hpp"
#include "index/people/face_loaders.hpp"
#include "index/people/face_upkeep.hpp"

namespace moxel::index {
namespace {

// The bound itself counts: a mixed score of exactly this value flags the card.
constexpr float kLooksMixed = 0.06f;
constexpr std::size_t kSamples = 6;
constexpr std::size_t kSamplePool = 150;

// Carries the centroid beside the row, because matching a group needs it while the row's JSON does
// not include it.
struct Card {
  PersonRow row;
  FaceEmbedding centroid;
};

// The terms use the alias `p`, so they fit only a query that gives the people table that name.
// Hidden takes named and unnamed people alike. A value outside the enum ends at `0`, a condition
// no row meets.
std::string_view view_condition(FaceView view) {
  switch (view) {
    case FaceView::Groups: return "p.hidden = 0 AND p.name IS NULL";
    case FaceView::People: return "p.hidden = 0 AND p.name IS NOT NULL";
    case FaceView::Hidden: return "p.hidden = 1";
  }
  return "0";
}

// The joins are inner ones, so a person without a face on a visible photo gets no card. SQLite
// keeps the written table order for CROSS JOIN: people, faces, photos. Two faces on one photo
// count as one photo and two faces. Unchecked faces are counted for confirmed people; an
// unconfirmed group has 0.
core::Result<std::vector<Card>> read_cards(Connection& conn, FaceView view) {
  std::string sql =
      "SELECT p.id, p.name, p.hidden, p.confirmed, p.mixed, p.centroid, COUNT(DISTINCT f.photo_id), COUNT(f.id),\n"
      "                        COALESCE(SUM(p.confirmed = 1 AND f.confirmed = 0), 0)\n"
      "                   FROM people p CROSS JOIN faces f ON f.person_id = p.id CROSS JOIN photos h ON h.id = "
      "f.photo_id AND ";
  sql += kVisiblePhotoTerms;
  sql += "\n                  WHERE ";
  sql += view_condition(view);
  sql += " GROUP BY p.id";
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql));
  return collect_rows<Card>(*stmt, [](Statement& s) -> core::Result<Card> {
    Card card;
    PersonRow& row = card.row;
    MOXEL_ASSIGN_OR_RETURN(row.id, s.read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(row.name, s.read_opt_text(1));
    MOXEL_ASSIGN_OR_RETURN(row.hidden, s.read_bool(2));
    MOXEL_ASSIGN_OR_RETURN(row.confirmed, s.read_bool(3));
    MOXEL_ASSIGN_OR_RETURN(auto mixed, s.read_opt_f64(4));
    if (mixed) row.mixed = static_cast<float>(*mixed);
    row.looks_mixed = row.mixed && *row.mixed >= kLooksMixed;
    MOXEL_ASSIGN_OR_RETURN(card.centroid, read_embedding(s, 5));
    // The order must match the last three SELECT columns: 6 is photos, 7 faces, 8 unchecked.
    std::int64_t* counts[] = {&row.photos, &row.faces, &row.unchecked};
    for (int column = 6; column < 9; ++column) {
      MOXEL_ASSIGN_OR_RETURN(auto value, s.read_i64(column));
      *counts[column - 6] = value;
    }
    return card;
  });
}

void sort_in_view_order(std::vector<Card>& cards, FaceView view) {
  switch (view) {
    case FaceView::Hidden:
      std::stable_sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
        if (a.row.faces != b.row.faces) return a.row.faces > b.row.faces;
        return a.row.id < b.row.id;
      });
      return;
    case FaceView::Groups:
      std::stable_sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
        if (a.row.photos != b.row.photos) return a.row.photos > b.row.photos;
        return a.row.id < b.row.id;
      });
      return;
    case FaceView::People: {
      // Lower-cases each name once instead of in every comparison; an absent name sorts as an
      // empty one.
      std::unordered_map<std::int64_t, std::string> lower;
      for (const Card& card : cards) lower[card.row.id] = core::to_lower_unicode(card.row.name.value_or(""));
      std::stable_sort(cards.begin(), cards.end(), [&](const Card& a, const Card& b) {
        const bool a_first = a.row.unchecked > 0, b_first = b.row.unchecked > 0;
        if (a_first != b_first) return a_first;
        const std::string& an = lower[a.row.id];
        const std::string& bn = lower[b.row.id];
        if (an != bn) return an < bn;  // UTF-8 bytes compare in code point order
        return a.row.id < b.row.id;
      });
      return;
    }
  }
}

// The small-group bound: half a percent of the faces on visible photos, at least 1.
std::int64_t small_group_bound(std::int64_t visible_faces) {
  // Rounds up: 1100 faces give 5.5 and so 6, while 0 faces give 0, which the last line lifts to 1.
  const double bound = std::ceil(static_cast<double>(visible_faces) * 0.005);
  // Converting a double beyond the 64-bit range is undefined, so such a bound is capped before the
  // cast; the negated test would catch NaN too.
  if (!(bound < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
    return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(bound));
}

}  // namespace

core::Result<std::int64_t> select_face_rev(Connection& conn) {
  return query_i64(conn, "SELECT rev FROM face_meta WHERE id = 1");
}

core::Result<std::int64_t> read_face_rev(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return select_face_rev(guard.connection());
}

// The array order is what ties each statement to its field in the returned struct. The people
// counts look at no photo, so they can exceed the number of cards. An ignored face is left out of
// the unsorted count and goes into the hidden one instead.
core::Result<FaceOverview> people_counts(const LibraryDb& db) {
  const std::string present(kPresentPhotoTerms);
  const std::string usable(kUsableFaceTerms);
  const std::string statements[] = {
      "SELECT COUNT(*) FROM people WHERE hidden = 0 AND name IS NULL",
      "SELECT COUNT(*) FROM people WHERE hidden = 0 AND name IS NOT NULL",
      "SELECT COUNT(*) FROM faces f CROSS JOIN photos h ON h.id = f.photo_id WHERE f.person_id IS NULL AND " + present +
          " AND " + usable,
      "SELECT COUNT(*) FROM people WHERE hidden = 1",
      "SELECT COUNT(*) FROM faces f CROSS JOIN photos h ON h.id = f.photo_id WHERE f.ignored = 1 AND " + present,
      "SELECT COUNT(*) FROM faces f CROSS JOIN people p ON p.id = f.person_id CROSS JOIN photos h ON h.id = "
      "f.photo_id\n"
      "                  WHERE p.confirmed = 1 AND p.hidden = 0 AND f.confirmed = 0 AND " +
          present,
  };
  ConnectionGuard guard(db);
  std::int64_t counts[6] = {};
  for (int i = 0; i < 6; ++i) {
    MOXEL_ASSIGN_OR_RETURN(counts[i], query_i64(guard.connection(), statements[i]));
  }
  MOXEL_ASSIGN_OR_RETURN(auto rev, select_face_rev(guard.connection()));
  return FaceOverview{counts[0], counts[1], counts[2], counts[3] + counts[4], counts[5], rev};
}

core::Result<std::vector<PersonRow>> face_people_rows(const LibraryDb& db, FaceView view) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto cards, read_cards(conn, view));
  sort_in_view_order(cards, view);

  std::vector<PersonEmbeddings> candidates;
  std::unordered_map<std::int64_t, std::string> names;
  if (view == FaceView::Groups) {
    // Stays empty in the other views, which is what keeps suggestions off their cards below.
    MOXEL_ASSIGN_OR_RETURN(candidates, confirmed_person_embeddings(conn, true));
    if (!candidates.empty()) {
      MOXEL_ASSIGN_OR_RETURN(auto read, person_name_map(conn));
      names.swap(read);
    }
  }

  std::vector<PersonRow> rows;
  rows.reserve(cards.size());
  for (Card& card : cards) {
    PersonRow& row = card.row;
    MOXEL_ASSIGN_OR_RETURN(auto faces, person_weighted_embeddings(conn, row.id));
    for (std::size_t p : pick_spread_faces(faces.embeddings, faces.weights, kSamples, kSamplePool))
      row.samples.push_back(faces.face_ids[p]);
    MOXEL_ASSIGN_OR_RETURN(auto cover, chosen_cover_face(conn, row.id));
    if (cover) {
      // Removing the cover first avoids showing it twice: samples 4, 9, 7 with cover 9 become 9,
      // 4, 7. A cover that was not picked makes the list one longer.
      std::erase(row.samples, *cover);
      row.samples.insert(row.samples.begin(), *cover);
      row.custom_cover = true;
    }
    if (!candidates.empty()) {
      const std::int64_t own[] = {row.id};
      row.suggestion = suggestion_from_match(best_person_for_face(card.centroid, candidates, own, 3), names);
    }
    rows.push_back(std::move(row));
  }

  if (view == FaceView::Groups) {
    std::string sql = "SELECT COUNT(*) FROM faces f CROSS JOIN photos h ON h.id = f.photo_id AND ";
    sql += kVisiblePhotoTerms;
    MOXEL_ASSIGN_OR_RETURN(auto count, query_i64(conn, sql));
    const std::int64_t bound = small_group_bound(count);
    // With a bound of 5, a group on 5 photos is in tier 0; one on 3 photos is in tier 1 with a
    // suggestion and in tier 2 without.
    auto tier = [bound](const PersonRow& row) { return row.photos >= bound ? 0 : row.suggestion ? 1 : 2; };
    std::stable_sort(rows.begin(), rows.end(), [&](const PersonRow& a, const PersonRow& b) {
      if (tier(a) != tier(b)) return tier(a) < tier(b);
      if (a.photos != b.photos) return a.photos > b.photos;
      return a.id < b.id;
    });
  }
  return rows;
}

}  // namespace moxel::index
