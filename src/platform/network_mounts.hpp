// Which folders live on a network file system, from the kernel's table of mounts
// (/proc/self/mountinfo). A network folder may be slow or unreachable, so callers treat it with care.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moxel::platform {

struct MountEntry {
  std::string mount_point;  // unescaped
  std::string fs_type;      // with its FUSE subtype, e.g. "fuse.sshfs"
  std::string source;
  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The lines of a mountinfo text, in order; a malformed line is left out.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// NFS, SMB/CIFS, SSHFS, WebDAV, 9P and the other file systems that reach another machine.
bool is_network_fs_type(std::string_view fs_type);

// The mount that holds an absolute path: the longest mount point that is the path or one of its
// ancestors, the later of two equal ones (it lies on top). Null for a relative path or no match.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);

// This process's table of mounts, read afresh; empty when it cannot be read. Reading it never
// touches a mounted file system.
std::vector<MountEntry> this_process_mounts();

// Whether the path lies on a network file system of this process's mounts. Only the path text is
// looked at (nothing on the network is touched); false when the table cannot be read.
bool is_network_path(std::string_view path);

}  // namespace moxel::platform
