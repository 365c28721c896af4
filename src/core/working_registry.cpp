/*
 * Keeps a list of the files being worked on, one entry per running job, and answers which one of a
 * kind has been in work longest. A worker normally gets a guard from working_start, reports steps
 * through it and lets its end remove the entry. The guard holds only a registry pointer and an id,
 * and the id leads to the entry on each call. The entries and the id counter are touched only
 * under the registry's mutex.
 */
#include "core/working_registry.hpp"

#include <algorithm>
#include <string_view>

#include "core/text.hpp"

namespace moxel::core {

namespace {

// The last component of the path, "/" alone separating (a "\" is a character of a name). A
// trailing separator or a bare root leaves no file name.
std::string file_name_text(const std::filesystem::path& path) {
  std::string_view text = path.native();
  // "/a/b.jpg" is cut after its second slash and gives "b.jpg"; "/a/" leaves the empty text, and a
  // path without a slash stays whole.
  const std::size_t cut = text.rfind('/');
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  return to_valid_utf8(text);
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  // A time source that steps back would give a negative count, which the unsigned cast would turn
  // into a huge elapsed time.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

WorkingRegistry::WorkingRegistry() : now_([] { return std::chrono::steady_clock::now(); }) {}

WorkingRegistry::WorkingRegistry(MonotonicNow now) : now_(std::move(now)) {}

WorkingRegistry& working_registry() {
  static WorkingRegistry* const registry = new WorkingRegistry();
  return *registry;
}

std::uint64_t working_push(WorkingRegistry& registry, WorkingKind kind, const std::filesystem::path& path,
                           std::uint64_t bytes) {
  WorkingEntry entry;
  entry.name = file_name_text(path);
  entry.bytes = bytes;
  entry.kind = kind;
  // The name is built before the lock is taken. Start time and id are set under it, so entries
  // stand in the list by rising id.
  MutexLock lock(registry.entries_mutex_);
  entry.start = registry.now_();
  entry.id = ++registry.last_id_;
  registry.entries_.push_back(std::move(entry));
  return registry.last_id_;
}

void working_update(WorkingRegistry& registry, std::uint64_t id, std::uint64_t step_done, std::uint64_t steps) {
  MutexLock lock(registry.entries_mutex_);
  auto it = std::find_if(registry.entries_.begin(), registry.entries_.end(),
                         [id](const WorkingEntry& entry) { return entry.id == id; });
  if (it != registry.entries_.end()) it->step = std::pair{step_done, steps};
}

void working_remove(WorkingRegistry& registry, std::uint64_t id) {
  MutexLock lock(registry.entries_mutex_);
  std::erase_if(registry.entries_, [id](const WorkingEntry& entry) { return entry.id == id; });
}

std::optional<WorkingInfo> working_find(const WorkingRegistry& registry, WorkingKind kind) {
  MutexLock lock(registry.entries_mutex_);
  const WorkingEntry* oldest = nullptr;
  for (const WorkingEntry& entry : registry.entries_) {
    // Strictly earlier only: on equal starts the entry registered first stays.
    if (entry.kind == kind && (oldest == nullptr || entry.start < oldest->start)) oldest = &entry;
  }
  // The pointer leads into the vector, so the lock must be held until the fields are copied into
  // the result.
  if (oldest == nullptr) return std::nullopt;
  return WorkingInfo{oldest->step, oldest->name, oldest->bytes, elapsed_ms_since(oldest->start, registry.now_())};
}

// The source keeps its id but loses its registry pointer, so its destructor leaves the entry to
// the new guard.
WorkingGuard::WorkingGuard(WorkingGuard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(other.id_) {}

WorkingGuard& WorkingGuard::operator=(WorkingGuard&& other) noexcept {
  if (this != &other) {
    // The entry held so far must go before its id is overwritten, or nothing could remove it any
    // more.
    working_guard_end(*this);
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

WorkingGuard::~WorkingGuard() { working_guard_end(*this); }

WorkingGuard working_start(WorkingKind kind, const std::filesystem::path& path, std::uint64_t bytes) {
  WorkingRegistry& registry = working_registry();
  return WorkingGuard(registry, working_push(registry, kind, path, bytes));
}

void working_guard_update(WorkingGuard& guard, std::uint64_t step_done, std::uint64_t steps) {
  if (guard.registry_ != nullptr) working_update(*guard.registry_, guard.id_, step_done, steps);
}

void working_guard_end(WorkingGuard& guard) {
  // The pointer is cleared as it is read, which turns a second end into a no-op.
  if (guard.registry_ != nullptr) working_remove(*std::exchange(guard.registry_, nullptr), guard.id_);
}

}  // namespace moxel::core
