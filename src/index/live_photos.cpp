#include "index/live_photos.hpp"

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/hidden_marks.hpp"
#include "index/photo_listings.hpp"

namespace moxel::index {

namespace {

constexpr std::int64_t kLongestClipMs = 4000;
constexpr std::int64_t kLongestOffsetSeconds = 14 * 3600 + 1;

bool cameras_agree(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b || a->empty() || b->empty()) return true;
  return a->size() == b->size() && core::to_lower_ascii(*a) == core::to_lower_ascii(*b);
}

core::Result<LiveFacts> read_facts(const Statement& stmt, int first) {
  LiveFacts facts;
  auto path = stmt.read_text(first);
  if (!path.ok()) return std::move(path).error();
  facts.path = std::move(*path);
  auto taken = stmt.read_opt_i64(first + 1);
  if (!taken.ok()) return std::move(taken).error();
  facts.taken_at = *taken;
  auto camera = stmt.read_opt_text(first + 2);
  if (!camera.ok()) return std::move(camera).error();
  facts.camera = std::move(*camera);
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
    auto row = stmt.step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return clips;
    auto id = stmt.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    auto facts = read_facts(stmt, 1);
    if (!facts.ok()) return std::move(facts).error();
    clips.push_back({*id, std::move(*facts)});
  }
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

core::Result<std::uint64_t> pair_live_photos(const LibraryDb& db) {
  std::vector<Clip> clips;
  {
    auto guard = db.lock();
    auto stmt = guard.connection().prepare(
        "SELECT id, path, taken_at, camera FROM photos WHERE kind = 1 AND missing = 0 AND live = 0 "
        "AND duration_ms > 0 AND duration_ms <= ?1");
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto bound = stmt->bind_values({kLongestClipMs}); !bound.ok()) return std::move(bound).error();
    auto read = read_clips(*stmt);
    if (!read.ok()) return std::move(read).error();
    clips = std::move(*read);
  }
  if (clips.empty()) return std::uint64_t{0};

  // Stills by stem, in row order; the matching below runs without the lock.
  std::unordered_map<std::string, std::vector<LiveFacts>> stills;
  {
    auto guard = db.lock();
    auto stmt = guard.connection().prepare("SELECT path, taken_at, camera FROM photos WHERE kind = 0 AND missing = 0");
    if (!stmt.ok()) return std::move(stmt).error();
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return std::move(row).error();
      if (!*row) break;
      auto facts = read_facts(*stmt, 0);
      if (!facts.ok()) return std::move(facts).error();
      std::string stem = lower_file_stem(facts->path);
      stills[std::move(stem)].push_back(std::move(*facts));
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
  if (paired.empty()) return std::uint64_t{0};

  {
    auto guard = db.lock();
    auto stmt = guard.connection().prepare("UPDATE photos SET live = 1 WHERE id = ?1");
    if (!stmt.ok()) return std::move(stmt).error();
    for (std::int64_t id : paired) {
      stmt->reset();
      if (auto bound = stmt->bind_values({id}); !bound.ok()) return std::move(bound).error();
      if (auto ran = stmt->run(); !ran.ok()) return std::move(ran).error();
    }
  }
  auto hidden = mark_photos_hidden(db, paired);
  if (!hidden.ok()) return std::move(hidden).error();
  return static_cast<std::uint64_t>(paired.size());
}

core::Result<std::optional<PhotoRow>> live_clip_of_photo(const LibraryDb& db, std::int64_t photo_id) {
  auto photo = photo_by_id(db, photo_id);
  if (!photo.ok()) return std::move(photo).error();
  if (!*photo || (*photo)->kind == core::MediaKind::Video) return std::optional<PhotoRow>();
  const std::string stem = lower_file_stem((*photo)->path);
  if (stem.empty()) return std::optional<PhotoRow>();
  const LiveFacts still{(*photo)->taken_at, (*photo)->camera, (*photo)->path};

  std::vector<Clip> candidates;
  {
    auto guard = db.lock();
    auto stmt = guard.connection().prepare(
        "SELECT id, path, taken_at, camera FROM photos WHERE kind = 1 AND missing = 0 AND live = 1 "
        "AND lower(path) LIKE ?1 ESCAPE '\\'");
    if (!stmt.ok()) return std::move(stmt).error();
    if (auto bound = stmt->bind_values({"%" + escape_like(stem) + ".mov"}); !bound.ok()) return std::move(bound).error();
    auto read = read_clips(*stmt);
    if (!read.ok()) return std::move(read).error();
    candidates = std::move(*read);
  }
  for (const Clip& clip : candidates)
    if (clip_matches_still(clip.facts, still)) return photo_by_id(db, clip.id);
  return std::optional<PhotoRow>();
}

}  // namespace moxel::index
