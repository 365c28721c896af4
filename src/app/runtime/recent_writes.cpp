/*
 * Keeps a time-stamped record of paths the program wrote and uses it to filter folder changes.
 * Savers call remember_save_folder; forget_own_writes then wakes the rescans only if some relevant
 * path is not on record. Both sides may run on different threads, as the map is used under its
 * mutex.
 */
#include "app/runtime/recent_writes.hpp"

#include <algorithm>
#include <cassert>

#include "app/runtime/text_forms.hpp"
#include "core/media_kind.hpp"

namespace moxel::app {

namespace {

constexpr std::int64_t kForgetAfterMs = 60'000;

// A file with an extension that is neither photo nor video cannot change the library; a path
// without an extension may be a folder.
bool may_matter(const std::filesystem::path& path) {
  if (!path.has_extension()) return true;
  return core::media_kind_of_path(path.string()).has_value();
}

}  // namespace

RecentWrites::RecentWrites(std::shared_ptr<const core::Clock> clock) : clock_(std::move(clock)) {}

void RecentWrites::prune(std::int64_t now_ms) {
  assert(writes_mutex_.held_here());
  // The limit is inclusive: a path written at 1,000 ms is dropped by a prune at 61,000 ms.
  std::erase_if(written_at_, [now_ms](const auto& entry) { return now_ms - entry.second >= kForgetAfterMs; });
}

void RecentWrites::remember(const std::filesystem::path& path) {
  const std::int64_t now = clock_->now_ms();
  core::MutexLock lock(writes_mutex_);
  prune(now);
  // Lookups normalise separators the same way; otherwise one path spelt two ways would not match.
  written_at_[normalise_separators(path)] = now;
}

bool RecentWrites::all_recent(const std::vector<std::filesystem::path>& paths) {
  const std::int64_t now = clock_->now_ms();
  core::MutexLock lock(writes_mutex_);
  prune(now);
  // std::all_of is true for an empty range, so an empty list needs its own answer.
  if (written_at_.empty() || paths.empty()) return false;
  return std::all_of(paths.begin(), paths.end(), [this](const auto& path) MOXEL_REQUIRES(writes_mutex_) {
    return written_at_.contains(normalise_separators(path));
  });
}

void remember_save_folder(RecentWrites& writes, const std::filesystem::path& path) { writes.remember(path); }

void forget_own_writes(RecentWrites& writes, const FolderChange& change, const std::function<void()>& wake_rescans) {
  using Kind = FolderChange::Kind;
  if (change.failed) return;
  if (change.kind == Kind::ModifyMetadata || change.kind == Kind::Other) return;
  std::vector<std::filesystem::path> considered;
  for (const auto& path : change.paths)
    if (may_matter(path)) considered.push_back(path);
  if (considered.empty()) return;
  // A match is not removed, so several events from one save are all ignored; a single unknown path
  // still wakes the rescans.
  if (writes.all_recent(considered)) return;
  wake_rescans();
}

}  // namespace moxel::app
