// Whether two local paths name one folder. Their texts alone cannot tell: a folder reached through
// a link, a bind mount or a case-blind card named with other capitals is one folder under two
// spellings, while Linux paths that differ only in case are two. So two paths are one folder when
// their texts are equal or, where both answer a look on disk, they lead to the same device and
// inode. The looks run through bounded folder probes, since a share that does not answer would
// hold whoever stats its path; a caller looks before it takes any lock and then asks as often as
// it likes without touching the disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/scan/folder_probes.hpp"

namespace moxel::index {

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The probe of the identity looks: "dev:ino" of what the path leads to (links followed), or
// "missing" when it cannot be looked at. It may block for as long as the system takes.
std::string folder_identity_word(const std::string& path);
// The identity a probe's word gives; none for "missing", for a look that did not answer and for
// any other word.
std::optional<FolderIdentity> identity_from_word(const std::optional<std::string>& word);

// One table of identity looks for the process: a look that hangs outlives whoever started it, and
// whoever asks about that path later must find it rather than start a second thread on it.
FolderProbes& folder_identity_probes();

// The folders that hold the path by its text, innermost first: "/a/b/c" gives "/a/b", "/a" and
// "/"; a relative path gives its text's own parents only.
std::vector<std::string> folder_parents(std::string_view path);

class SameFolders {
 public:
  // Looks at every path once, all at the same time, and waits at most `wait` for them. Never call
  // it with the library's lock held.
  static SameFolders look(const std::vector<std::string>& paths, FolderProbes& probes = folder_identity_probes(),
                          std::chrono::milliseconds wait = kFolderProbeWait);
  // Looks at more paths in the same way, keeping what was looked at before: for a walk that meets
  // its paths one by one.
  void look_more(const std::vector<std::string>& paths, FolderProbes& probes = folder_identity_probes(),
                 std::chrono::milliseconds wait = kFolderProbeWait);

  // Text equal, or both looked at and found to be the same device and inode. A path that was not
  // looked at, is missing or did not answer in time is compared as text only.
  bool same_folder(std::string_view a, std::string_view b) const;
  // `path` lies strictly inside `folder`: below it by text ("/" separating), or one of the folders
  // that hold it by text is the same folder as `folder`. Asks only what was looked at, so the
  // caller looks at the path's `folder_parents` as well.
  bool inside(std::string_view path, std::string_view folder) const;

 private:
  std::map<std::string, FolderIdentity, std::less<>> identities_;
};

}  // namespace moxel::index
