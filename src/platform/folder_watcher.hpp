// Watching a folder tree for changes: inotify, one watch per folder of the tree, new folders
// watched as they appear. The system limits the watches a user may hold
// (fs.inotify.max_user_watches); a tree that does not fit is watched in part and says so, so
// that its owner can fall back to rescanning it on a timer. The log says it once per run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::platform {

struct FolderEvent {
  enum class Kind { Create, Remove, ModifyData, ModifyName, ModifyMetadata, Other };
  Kind kind = Kind::Other;
  std::vector<std::filesystem::path> paths;
};

class FolderWatch {
 public:
  using OnChange = std::function<void(const FolderEvent&)>;
  virtual ~FolderWatch() = default;  // stops watching and joins the watcher's thread
  // True when some folders of the tree could not be watched because the watch limit ran out.
  virtual bool incomplete() const = 0;
};

// Starts watching `root` and every folder below it (symbolic links are not followed), except the
// program's own data folder (core/own_data_folder.hpp), which is neither watched nor reported. Events are
// delivered on the watch's own thread. Lost events (the kernel's queue overflowed) are reported as
// a creation of `root` itself, so the whole tree is looked at again. Fails when `root` cannot be
// watched at all.
core::Result<std::unique_ptr<FolderWatch>> watch_folder_tree(const std::filesystem::path& root,
                                                             FolderWatch::OnChange on_change);

}  // namespace moxel::platform
