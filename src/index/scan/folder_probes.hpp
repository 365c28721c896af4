// Looks at folders that may not answer. A folder on a drive or share that has gone to sleep, or
// on a mount whose server hangs, may block whoever touches its path for minutes, so every look
// runs on a thread of its own and the caller waits only until a shared deadline; a path whose look
// is still hanging gets no second thread, and later callers wait on the same look, never longer
// than `wait` after it started, so a path that has hung for a whole wait costs them nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::index {

// How long whoever asks about a folder waits for its look.
inline constexpr std::chrono::milliseconds kFolderProbeWait{1500};

// The state word that a look which did not answer in time gives.
inline constexpr const char* kFolderDisconnected = "disconnected";

// The `Invalid` sentence for a command that was about to touch a folder the user named, when its
// look did not answer in time: the command answers this rather than hang with the path.
core::CoreError folder_does_not_answer(std::string_view path);

class FolderProbes {
 public:
  // Gives a state word of the path: "ok", "missing" or "disconnected". It may block for as long as
  // the system takes.
  using Probe = std::function<std::string(const std::string& path)>;
  explicit FolderProbes(Probe probe);
  FolderProbes(const FolderProbes&) = delete;
  FolderProbes& operator=(const FolderProbes&) = delete;

  // The state word of each path, in order; a look with no answer by `wait` after all are started
  // gives "disconnected".
  std::vector<std::string> states(const std::vector<std::string>& paths, std::chrono::milliseconds wait);
  std::string state(const std::string& path, std::chrono::milliseconds wait = kFolderProbeWait);
  // The same, with none for a look that did not answer in time, for callers that must tell a path
  // that answered "disconnected" from one that did not answer at all.
  std::vector<std::optional<std::string>> answers(const std::vector<std::string>& paths,
                                                  std::chrono::milliseconds wait);
  std::optional<std::string> answer(const std::string& path, std::chrono::milliseconds wait = kFolderProbeWait);
  // Looks started and not yet finished.
  std::size_t running() const;

 private:
  struct Look;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace moxel::index
