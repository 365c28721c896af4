// The places the program itself has just written, so that its own saves do not wake the
// automatic rescans. Entries are forgotten 60 seconds after they were recorded.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/held_mutex.hpp"

namespace moxel::app {

class RecentWrites {
 public:
  // A service of the run under the state's key (app/runtime/state_services.hpp).
  static constexpr std::string_view kServiceKey = "state";

  explicit RecentWrites(std::shared_ptr<const core::Clock> clock);

  // Records the path (a newer time replaces an older one), pruning old entries.
  void remember(const std::filesystem::path& path);
  // True when every path is known and the list is not empty; prunes first.
  bool all_recent(const std::vector<std::filesystem::path>& paths);

 private:
  void prune(std::int64_t now_ms) MOXEL_REQUIRES(writes_mutex_);

  std::shared_ptr<const core::Clock> clock_;
  core::HeldMutex writes_mutex_;
  std::unordered_map<std::string, std::int64_t> written_at_ MOXEL_GUARDED_BY(writes_mutex_);
};

// A change the folder watcher reports.
struct FolderChange {
  enum class Kind { Create, Remove, ModifyAny, ModifyData, ModifyName, ModifyMetadata, Other };
  Kind kind = Kind::Other;
  bool failed = false;
  std::vector<std::filesystem::path> paths;
};

// Called by saving commands after they write a picture that may land in a watched folder.
void remember_save_folder(RecentWrites& writes, const std::filesystem::path& path);

// The watcher's event filter: wakes the rescan worker unless the change is nothing a library
// cares about or was the program's own write.
void forget_own_writes(RecentWrites& writes, const FolderChange& change, const std::function<void()>& wake_rescans);

}  // namespace moxel::app
