// The screen saver's windows: one on every monitor, without decorations, kept above the others
// and full screen, each with a web view on the launch URL.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace moxel::platform {

class SaverWindows {
 public:
  virtual ~SaverWindows() = default;
  virtual int count() const = 0;
};

// Needs open_display() to have succeeded. `on_closed` runs on the event-loop thread when any of
// the windows goes away, which ends the screen saver.
std::unique_ptr<SaverWindows> open_saver_windows(const std::string& url, std::function<void()> on_closed);

}  // namespace moxel::platform
