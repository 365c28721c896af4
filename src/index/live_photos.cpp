#include "index/live_photos.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/hidden_marks.hpp"
#include "index/photo_listings.hpp"

namespace moxel::index {

namespace {

constexpr std::int64_t kLongestClipMs = 4000;
constexpr std::int64_t kLongestOffsetSeconds = 14 * 3600 + 1;
// More changed rows than this (a change of the date rules, say) are looked at by reading the whole
// library once, which then costs less than a look-up by date for each.
constexpr std::int64_t kMostRowsLookedAtOneByOne = 20000;

bool cameras_agree(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b || a->empty() || b->empty()) return true;
  return a->size() == b->size() && core::to_lower_ascii(*a) == core::to_lower_ascii(*b);
}

core::Result<LiveFacts> read_facts(const Statement& stmt, int first) {
  LiveFacts facts;
  MOXEL_ASSIGN_OR_RETURN(facts.path, stmt.read_text(first));
  MOXEL_ASSIGN_OR_RETURN(facts.taken_at, stmt.read_opt_i64(first + 1));
  MOXEL_ASSIGN_OR_RETURN(facts.camera, stmt.read_opt_text(first + 2));
  return facts;
}

struct Clip {
  std::int64_t id = 0;
  LiveFacts facts;
};

// Rows of "id, path, taken_at, camera".
core::Result<std::vector<Clip>> read_clips(Statement& stmt) {
  std::vector<Clip> clips;
  while (true) {
    MOXEL_ASSIGN_OR_RETURN(auto row, stmt.step());
    if (!row) return clips;
    MOXEL_ASSIGN_OR_RETURN(auto id, stmt.read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(auto facts, read_facts(stmt, 1));
    clips.push_back({id, std::move(facts)});
  }
}

// The LIKE pattern of a clip named `stem` (lower-cased) and ".mov" in any case. SQLite folds only
// ASCII letters, so a character outside ASCII matches any one character here; the clip's name is
// then compared whole by `clip_matches_still`.
std::string clip_name_pattern(std::string_view stem) {
  std::string pattern = "%";
  for (std::size_t at = 0; at < stem.size();) {
    const auto lead = static_cast<unsigned char>(stem[at]);
    if (lead < 0x80) {
      pattern += escape_like(stem.substr(at, 1));
      ++at;
      continue;
    }
    pattern += '_';
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    at += std::min(length, stem.size() - at);
  }
  return pattern + ".mov";
}

}  // namespace

std::string lower_file_stem(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name != "..") {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  }
  return core::to_lower_unicode(name);
}

bool clip_matches_still(const LiveFacts& clip, const LiveFacts& still) {
  if (lower_file_stem(clip.path) != lower_file_stem(still.path)) return false;
  if (!clip.taken_at || !still.taken_at) return false;
  if (!cameras_agree(clip.camera, still.camera)) return false;
  const std::int64_t d = *clip.taken_at - *still.taken_at;
  if (d > kLongestOffsetSeconds || d < -kLongestOffsetSeconds) return false;
  const std::int64_t rest = ((d % 3600) + 3600) % 3600;
  return rest == 0 || rest == 1 || rest == 3599;
}

namespace {

// The differences of date a clip may have from its still: whole hours up to 14, a second either way.
const std::string& pairing_offsets() {
  static const std::string offsets = [] {
    std::vector<std::int64_t> values;
    for (std::int64_t hours = -14; hours <= 14; ++hours)
      for (std::int64_t second = -1; second <= 1; ++second) values.push_back(hours * 3600 + second);
    return format_id_json(values);
  }();
  return offsets;
}

// The clips waiting for a still, or the stills, dated at one of the pairing offsets from `taken_at`:
// one seek of the date index per offset, whatever the size of the library.
core::Result<std::vector<Clip>> rows_at_pairing_offsets(Connection& conn, std::int64_t taken_at, bool clips) {
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare_cached("SELECT id, path, taken_at, camera FROM photos WHERE taken_at IN (SELECT ?1 + value FROM "
                          "json_each(?2)) AND +missing = 0 AND +kind = ?3 AND (?3 = 0 OR (+live = 0 AND duration_ms > "
                          "0 AND duration_ms <= ?4))"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({taken_at, pairing_offsets(), clips ? 1 : 0, kLongestClipMs}));
  return read_clips(*stmt);
}

// A row the pass looked at again for a change at or below its mark, at the turn it saw.
struct DueTurn {
  std::int64_t id = 0;
  std::int64_t turn = 0;
};

// What a pass after the first found: the clips of its pairs, the highest id it read, and the
// changed rows it looked at.
struct LaterPass {
  std::vector<std::int64_t> paired;
  std::int64_t last = 0;
  std::vector<DueTurn> due;
};

// The pairs among the rows after `after_id` and the rows at or below it that came or changed since.
// Each row is matched as it is read: a first scan adds the whole library between two passes, and
// holding every new row until the end of the reading would cost its size.
core::Result<LaterPass> pairs_since_mark(const LibraryDb& db, std::int64_t after_id) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  LaterPass pass;
  pass.last = after_id;
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare_cached(
          "SELECT id, path, taken_at, camera, kind = 1 AND live = 0 AND duration_ms > 0 AND duration_ms <= ?2, kind, "
          "NULL, 0 FROM photos WHERE id > ?1 AND +missing = 0 UNION ALL SELECT p.id, p.path, p.taken_at, p.camera, "
          "p.kind = 1 AND p.live = 0 AND p.duration_ms > 0 AND p.duration_ms <= ?2, p.kind, d.turn, p.missing FROM "
          "live_pairing_due d CROSS JOIN photos p ON p.id = d.photo_id WHERE d.photo_id <= ?1"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({after_id, kLongestClipMs}));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
    if (!more) break;
    MOXEL_ASSIGN_OR_RETURN(auto id, stmt->read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(auto turn, stmt->read_opt_i64(6));
    if (turn) pass.due.push_back({id, *turn});
    pass.last = std::max(pass.last, id);
    MOXEL_ASSIGN_OR_RETURN(auto facts, read_facts(*stmt, 1));
    MOXEL_ASSIGN_OR_RETURN(auto is_clip, stmt->read_bool(4));
    MOXEL_ASSIGN_OR_RETURN(auto kind, stmt->read_i64(5));
    MOXEL_ASSIGN_OR_RETURN(auto missing, stmt->read_i64(7));
    if (missing != 0 || !facts.taken_at || (!is_clip && kind != 0)) continue;
    const Clip row{id, std::move(facts)};
    MOXEL_ASSIGN_OR_RETURN(auto others, rows_at_pairing_offsets(conn, *row.facts.taken_at, !is_clip));
    for (const Clip& other : others) {
      const Clip& clip = is_clip ? row : other;
      const Clip& still = is_clip ? other : row;
      if (!clip_matches_still(clip.facts, still.facts)) continue;
      if (std::find(pass.paired.begin(), pass.paired.end(), clip.id) == pass.paired.end())
        pass.paired.push_back(clip.id);
      if (is_clip) break;
    }
  }
  return pass;
}

core::Status store_mark(Connection& conn, std::int64_t last) {
  return run_sql(conn,
                 "INSERT INTO live_pairing_mark(id, last_id) VALUES (1, ?1) ON CONFLICT(id) DO UPDATE SET last_id = "
                 "excluded.last_id",
                 {last});
}

// Moves the mark kept in the file on to `last` and takes off the changes the pass saw; a row that
// changed again meanwhile stays for the next pass.
core::Status note_pass(const LibraryDb& db, std::int64_t last, const std::vector<DueTurn>& due) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(store_mark(conn, last));
  MOXEL_ASSIGN_OR_RETURN(auto taken_off,
                         conn.prepare_cached("DELETE FROM live_pairing_due WHERE photo_id = ?1 AND turn = ?2"));
  for (const DueTurn& row : due) {
    taken_off->reset();
    MOXEL_RETURN_IF_ERROR(taken_off->bind_values({row.id, row.turn}));
    MOXEL_RETURN_IF_ERROR(taken_off->run());
  }
  return tx.commit();
}

// The clips of the pairs in the whole library, read in two passes over it.
core::Result<std::vector<std::int64_t>> pairs_in_library(const LibraryDb& db) {
  std::vector<Clip> clips;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt, guard.connection().prepare_cached(
                       "SELECT id, path, taken_at, camera FROM photos WHERE kind = 1 AND missing = 0 AND live = 0 "
                       "AND duration_ms > 0 AND duration_ms <= ?1"));
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({kLongestClipMs}));
    MOXEL_ASSIGN_OR_RETURN(clips, read_clips(*stmt));
  }
  if (clips.empty()) return std::vector<std::int64_t>{};

  // Stills by stem, in row order; the matching below runs without the lock.
  std::unordered_map<std::string, std::vector<LiveFacts>> stills;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard.connection().prepare_cached(
                                          "SELECT path, taken_at, camera FROM photos WHERE kind = 0 AND missing = 0"));
    while (true) {
      MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
      if (!row) break;
      MOXEL_ASSIGN_OR_RETURN(auto facts, read_facts(*stmt, 0));
      std::string stem = lower_file_stem(facts.path);
      stills[std::move(stem)].push_back(std::move(facts));
    }
  }

  std::vector<std::int64_t> paired;
  for (const Clip& clip : clips) {
    auto found = stills.find(lower_file_stem(clip.facts.path));
    if (found == stills.end()) continue;
    for (const LiveFacts& still : found->second)
      if (clip_matches_still(clip.facts, still)) {
        paired.push_back(clip.id);
        break;
      }
  }
  return paired;
}

core::Result<std::uint64_t> mark_paired_clips(const LibraryDb& db, const std::vector<std::int64_t>& paired) {
  if (paired.empty()) return std::uint64_t{0};
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard.connection().prepare_cached("UPDATE photos SET live = 1 WHERE id = ?1"));
    for (std::int64_t id : paired) {
      stmt->reset();
      MOXEL_RETURN_IF_ERROR(stmt->bind_values({id}));
      MOXEL_RETURN_IF_ERROR(stmt->run());
    }
  }
  MOXEL_RETURN_IF_ERROR(mark_photos_hidden(db, paired));
  return static_cast<std::uint64_t>(paired.size());
}

}  // namespace

core::Result<std::uint64_t> pair_live_photos(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto paired, pairs_in_library(db));
  return mark_paired_clips(db, paired);
}

core::Result<std::uint64_t> pair_new_live_photos(const LibraryDb& db) {
  std::optional<std::int64_t> mark;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(mark, query_optional_i64(conn, "SELECT last_id FROM live_pairing_mark"));
    if (mark) {
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t changed,
                             query_i64(conn, "SELECT count(*) FROM (SELECT 1 FROM live_pairing_due LIMIT ?1)",
                                       {kMostRowsLookedAtOneByOne + 1}));
      if (changed > kMostRowsLookedAtOneByOne) mark.reset();
    }
    if (!mark) {
      // The whole library is read: the mark moves on first, so that a row that changes meanwhile is
      // noted for the next pass, as is one added meanwhile.
      MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t last, query_i64(conn, "SELECT COALESCE(MAX(id), 0) FROM photos"));
      MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM live_pairing_due"));
      MOXEL_RETURN_IF_ERROR(store_mark(conn, last));
      MOXEL_RETURN_IF_ERROR(tx.commit());
    }
  }
  if (mark) {
    MOXEL_ASSIGN_OR_RETURN(auto pass, pairs_since_mark(db, *mark));
    MOXEL_ASSIGN_OR_RETURN(auto count, mark_paired_clips(db, pass.paired));
    MOXEL_RETURN_IF_ERROR(note_pass(db, pass.last, pass.due));
    return count;
  }
  auto count = pair_live_photos(db);
  if (!count.ok()) {
    // The next pass reads the whole library again.
    ConnectionGuard guard(db);
    core::log_if_failed(guard->execute("DELETE FROM live_pairing_mark"), "forgetting how far the live pairing looked");
  }
  return count;
}

core::Result<std::optional<PhotoRow>> live_clip_of_photo(const LibraryDb& db, std::int64_t photo_id) {
  MOXEL_ASSIGN_OR_RETURN(auto photo, photo_by_id(db, photo_id));
  if (!photo || photo->kind == core::MediaKind::Video) return std::optional<PhotoRow>();
  const std::string stem = lower_file_stem(photo->path);
  if (stem.empty()) return std::optional<PhotoRow>();
  const LiveFacts still{photo->taken_at, photo->camera, photo->path};

  std::vector<Clip> candidates;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt, guard.connection().prepare_cached(
                       "SELECT id, path, taken_at, camera FROM photos WHERE kind = 1 AND missing = 0 AND live = 1 "
                       "AND lower(path) LIKE ?1 ESCAPE '\\'"));
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({clip_name_pattern(stem)}));
    MOXEL_ASSIGN_OR_RETURN(candidates, read_clips(*stmt));
  }
  for (const Clip& clip : candidates)
    if (clip_matches_still(clip.facts, still)) return photo_by_id(db, clip.id);
  return std::optional<PhotoRow>();
}

}  // namespace moxel::index
