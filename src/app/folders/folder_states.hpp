// Whether each library folder can be reached now. A folder on a drive or share that does not
// answer may block whoever looks at it for minutes, so every look runs on a thread of its own and
// the caller waits only until a shared deadline; a path whose look is still hanging gets no second
// thread, and later calls wait on the same look.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moxel::app {

// The volume a path lies on, as the user knows it: a removable or extra drive under /media,
// /run/media or /mnt, or a network mount; none for the system's own disk.
std::optional<std::string> volume_root_of(const std::string& path);

// "ok" (also for a cloud reference), "disconnected" when the path's volume cannot be read,
// "missing" when the folder itself cannot be read.
std::string folder_state(const std::string& path);

class FolderProbes {
 public:
  using Probe = std::function<std::string(const std::string& path)>;
  explicit FolderProbes(Probe probe = folder_state);
  FolderProbes(const FolderProbes&) = delete;
  FolderProbes& operator=(const FolderProbes&) = delete;

  // The state word of each path, in order; a probe with no answer by `wait` after all are started
  // gives "disconnected".
  std::vector<std::string> states(const std::vector<std::string>& paths, std::chrono::milliseconds wait);
  // Probes started and not yet finished (for tests and the log).
  std::size_t running() const;

 private:
  struct Look;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The probes of the running program.
FolderProbes& folder_probes();

}  // namespace moxel::app
