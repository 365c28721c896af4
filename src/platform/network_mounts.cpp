/*
 * Tells whether a path lies on a network file system by reading the kernel's mount table as text.
 * Each line is cut into fields and turned into an entry, the entry whose mount point holds the
 * path is chosen, and its type is looked up in a fixed list. The table is read again for each
 * question, so no state is kept between calls.
 */
#include "platform/network_mounts.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/files.hpp"

namespace moxel::platform {
namespace {

// Runs of spaces give no empty fields. The views point into the caller's text, so they must not
// outlive it.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, newline and backslash in names as \040, \011, \012 and \134.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is kept as it stands. For \040 the sum is
    // 0*64 + 4*8 + 0 = 32, a space; the index then skips the three digits.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The character after the prefix must be a slash, so "/data" holds "/data/x" but not "/database".
// The root is handled apart because it already ends in its slash.
bool holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  if (path.substr(0, mount_point.size()) != mount_point) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto fields = split_fields(text.substr(at, end - at));
    at = end + 1;
    // id, parent, major:minor, root, mount point, options, optional fields…, "-", type, source, …
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // Six fixed fields come before the dash, and the type and source must follow it. In "40 30
    // 0:50 / /data rw - nfs4 host:/x" the dash has index 6 and three fields remain counting
    // itself, which is just enough.
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    if (fields[4].empty() || fields[4].front() != '/') continue;
    mounts.push_back(MountEntry{unescape(fields[4]), unescape(dash[1]), unescape(dash[2])});
  }
  return mounts;
}

bool is_network_fs_type(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 21> kNetwork = {
      "nfs",        "nfs4", "cifs",     "smb3",        "smbfs",     "sshfs",     "fuse.sshfs",     "davfs",
      "fuse.davfs", "9p",   "afs",      "ceph",        "fuse.ceph", "glusterfs", "fuse.glusterfs", "lustre",
      "ncpfs",      "coda", "orangefs", "fuse.rclone", "fuse.s3fs"};
  return std::find(kNetwork.begin(), kNetwork.end(), fs_type) != kNetwork.end();
}

// The result points into `mounts`, so it is valid only while that vector lives unchanged.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
  if (path.empty() || path.front() != '/') return nullptr;
  // Works on the text alone: "/data/../srv/" becomes "/srv/" and then "/srv", and symbolic links
  // are not resolved.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const MountEntry* best = nullptr;
  for (const auto& mount : mounts) {
    if (!holds(mount.mount_point, normal)) continue;
    if (best == nullptr || mount.mount_point.size() >= best->mount_point.size()) best = &mount;
  }
  return best;
}

std::vector<MountEntry> this_process_mounts() {
  auto text = core::read_file_bytes("/proc/self/mountinfo");
  if (!text.ok()) return {};
  return parse_mountinfo(*text);
}

bool is_network_path(std::string_view path) {
  const auto mounts = this_process_mounts();
  const MountEntry* mount = mount_holding(mounts, path);
  return mount != nullptr && is_network_fs_type(mount->fs_type);
}

}  // namespace moxel::platform
