// The files that background workers have in hand right now, so that the activity tracker can show
// what each job is working on. Workers register a file when they start on it and drop it when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/held_mutex.hpp"

namespace moxel::core {

enum class WorkingKind : std::uint8_t { Hashing = 0, Analysis = 1, MasterCopy = 2 };

struct WorkingEntry {
  // (step done, steps in all), e.g. while a video's frames are worked.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> step;
  // The file name of the registered path as UTF-8 (invalid sequences replaced); empty when the
  // path ends in a separator or is a root.
  std::string name;
  std::chrono::steady_clock::time_point start;
  std::uint64_t id = 0;
  std::uint64_t bytes = 0;
  WorkingKind kind = WorkingKind::Hashing;
};

// What a look-up hands back: a copy, with the time in work measured at the look-up.
struct WorkingInfo {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> step;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t elapsed_ms = 0;

  friend bool operator==(const WorkingInfo&, const WorkingInfo&) = default;
};

class WorkingRegistry {
 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

  // Entries start at steady_clock::now().
  WorkingRegistry();
  // Entries start at the given source's time; lets tests control elapsed times.
  explicit WorkingRegistry(MonotonicNow now);

  WorkingRegistry(const WorkingRegistry&) = delete;
  WorkingRegistry& operator=(const WorkingRegistry&) = delete;

 private:
  friend std::uint64_t working_push(WorkingRegistry&, WorkingKind, const std::filesystem::path&, std::uint64_t);
  friend void working_update(WorkingRegistry&, std::uint64_t, std::uint64_t, std::uint64_t);
  friend void working_remove(WorkingRegistry&, std::uint64_t);
  friend std::optional<WorkingInfo> working_find(const WorkingRegistry&, WorkingKind);

  MonotonicNow now_;
  mutable HeldMutex entries_mutex_;
  std::vector<WorkingEntry> entries_ MOXEL_GUARDED_BY(entries_mutex_);  // in order of registration
  std::uint64_t last_id_ MOXEL_GUARDED_BY(entries_mutex_) = 0;          // ids are never reused
};

// The process-wide registry: created on first use, never destroyed, so that guards ending on
// detached threads during shutdown still find it.
WorkingRegistry& working_registry();

// Registers a file (no step yet) under a fresh id, which it returns.
std::uint64_t working_push(WorkingRegistry& registry, WorkingKind kind, const std::filesystem::path& path,
                           std::uint64_t bytes);
// Sets the step of the entry with that id; an unknown id changes nothing.
void working_update(WorkingRegistry& registry, std::uint64_t id, std::uint64_t step_done, std::uint64_t steps);
// Drops the entry with that id; an unknown id changes nothing.
void working_remove(WorkingRegistry& registry, std::uint64_t id);
// The oldest entry of the kind (earliest start; on equal starts the one registered first).
std::optional<WorkingInfo> working_find(const WorkingRegistry& registry, WorkingKind kind);

// Holds one registry entry for as long as the work lasts: ending the guard, or destroying it (also
// when the work is abandoned through an error), removes the entry.
class WorkingGuard {
 public:
  WorkingGuard(WorkingRegistry& registry, std::uint64_t id) : registry_(&registry), id_(id) {}
  WorkingGuard(WorkingGuard&& other) noexcept;
  WorkingGuard& operator=(WorkingGuard&& other) noexcept;
  WorkingGuard(const WorkingGuard&) = delete;
  WorkingGuard& operator=(const WorkingGuard&) = delete;
  ~WorkingGuard();

  std::uint64_t id() const { return id_; }

 private:
  friend void working_guard_update(WorkingGuard&, std::uint64_t, std::uint64_t);
  friend void working_guard_end(WorkingGuard&);

  WorkingRegistry* registry_;  // null once ended or moved from
  std::uint64_t id_;
};

// Registers a file in the process-wide registry.
WorkingGuard working_start(WorkingKind kind, const std::filesystem::path& path, std::uint64_t bytes);
void working_guard_update(WorkingGuard& guard, std::uint64_t step_done, std::uint64_t steps);
// Removes the guard's entry now; later ends and the destructor do nothing.
void working_guard_end(WorkingGuard& guard);

}  // namespace moxel::core
