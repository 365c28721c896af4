/*
 * Builds the list of places photos can be imported from. A DriveList supplies raw mounted volumes,
 * either from the kernel's mount table with sysfs and libblkid or from a text file.
 * list_import_drives passes each volume through import_drive_of, which drops the unsuitable ones
 * and works out the label and key, and then sorts what is left. No state is kept between calls, so
 * a card plugged in later shows up on the next call.
 */
#include "platform/drives.hpp"

#include <blkid/blkid.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "core/files.hpp"
#include "platform/network_mounts.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

// The cast to unsigned char matters: std::isspace is undefined for the negative values that bytes
// of UTF-8 text have where char is signed.
std::string trim_spaces(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// A file that cannot be opened reads as empty text, so a removable flag that cannot be read counts
// as "not removable".
std::string read_small_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The slash check keeps "/mnt2/card" from counting as below "/mnt". The folder itself does not
// count either, and the size test that rules it out also keeps the index in range.
bool under_folder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// The folders where desktops mount removable media for this user.
std::vector<std::string> media_folders() {
  std::vector<std::string> folders{"/mnt"};
  if (const auto user = core::env_text(core::kEnvUser)) {
    folders.push_back("/media/" + *user);
    folders.push_back("/run/media/" + *user);
  }
  folders.push_back("/media");
  return folders;
}

// /sys/class/block/sdb1 is a partition of sdb: removability is a property of the whole disk.
bool block_device_removable(std::string_view device) {
  if (!device.starts_with("/dev/")) return false;
  std::error_code ec;
  // The entries of /sys/class/block are links, and resolving them gives a path in which a
  // partition lies inside its disk, as in .../block/sdb/sdb1. The climb below depends on that
  // nesting.
  fs::path sys = fs::canonical(fs::path("/sys/class/block") / fs::path(device).filename(), ec);
  if (ec) return false;
  // For sdb1 the first step finds no flag in the partition's own folder, and the second finds
  // sdb/removable and decides.
  for (fs::path at = sys; at.has_parent_path() && at != at.parent_path(); at = at.parent_path()) {
    const fs::path flag = at / "removable";
    if (fs::exists(flag, ec)) return trim_spaces(read_small_file(flag)) == "1";
    // The climb ends at the "block" folder, so a flag belonging to a device further up is not
    // taken for the disk's own.
    if (at.filename() == "block") break;
  }
  return false;
}

// libblkid allocates the returned text with malloc and leaves it to the caller, hence the copy
// followed by free.
std::optional<std::string> blkid_tag(const std::string& device, const char* tag) {
  char* value = blkid_get_tag_value(nullptr, tag, device.c_str());
  if (!value) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

// Without permission to probe the device, udev's links name it all the same.
std::optional<std::string> linked_name(const char* folder, const std::string& device) {
  std::error_code ec;
  // Both sides are resolved to the real device node, because the entries in the udev folders are
  // links and can only be compared by where they lead.
  fs::path wanted = fs::canonical(device, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (fs::canonical(it->path(), link_ec) == wanted && !link_ec) {
      // udev escapes blanks and other bytes as \xNN.
      std::string name = it->path().filename().string(), out;
      for (std::size_t i = 0; i < name.size(); ++i) {
        // A label link named MY\x20CARD comes out as "MY CARD": the two hex digits become one
        // byte, and the skip of three plus the loop's own step passes the whole escape.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
          out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          out += name[i];
        }
      }
      return out;
    }
  }
  return std::nullopt;
}

class LinuxDriveList final : public DriveList {
 public:
  std::vector<MountedVolume> mounted_volumes() const override {
    std::vector<MountedVolume> volumes;
    const auto folders = media_folders();
    for (const auto& mount : this_process_mounts()) {
      // This also drops mounts without a device behind them, such as tmpfs or proc, before any
      // slower question is put to sysfs or libblkid.
      if (is_network_fs_type(mount.fs_type) || !mount.source.starts_with("/dev/")) continue;
      bool in_media = std::any_of(folders.begin(), folders.end(),
                                  [&](const std::string& f) { return under_folder(mount.mount_point, f); });
      if (!in_media) continue;
      MountedVolume volume;
      volume.root = mount.mount_point;
      volume.removable = block_device_removable(mount.source);
      volume.uuid = blkid_tag(mount.source, "UUID");
      if (!volume.uuid) volume.uuid = linked_name("/dev/disk/by-uuid", mount.source);
      volume.label = blkid_tag(mount.source, "LABEL");
      if (!volume.label) volume.label = linked_name("/dev/disk/by-label", mount.source);
      volumes.push_back(std::move(volume));
    }
    return volumes;
  }
};

// Reads its file anew on each call, so editing the file has the effect of plugging or unplugging a
// card. A missing file gives an empty list.
class StandinDriveList final : public DriveList {
 public:
  explicit StandinDriveList(fs::path file) : file_(std::move(file)) {}
  std::vector<MountedVolume> mounted_volumes() const override {
    std::vector<MountedVolume> volumes;
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::stringstream parts(line);
      std::string field;
      while (std::getline(parts, field, '\t')) fields.push_back(field);
      // A trailing tab yields no field, so a line with root and label but nothing after the second
      // tab has two fields and is skipped. An empty label between two tabs does count as a field
      // and leaves the label unset.
      if (fields.size() < 3 || fields[0].empty()) continue;
      MountedVolume volume;
      volume.root = fields[0];
      if (!fields[1].empty()) volume.label = fields[1];
      volume.uuid = fields[2];
      volume.removable = true;
      volumes.push_back(std::move(volume));
    }
    return volumes;
  }

 private:
  fs::path file_;
};

}  // namespace

// Dashes are skipped and any other non-hex character rejects the serial. A UUID ending in
// 1a2b3c4d5e6f gives "vol:3c4d5e6f", so two volumes whose last eight digits agree share a key.
std::optional<std::string> volume_key(std::string_view uuid) {
  std::string digits;
  for (char c : uuid)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (c != '-') return std::nullopt;
  if (digits.size() < 8) return std::nullopt;
  return "vol:" + digits.substr(digits.size() - 8);
}

// A DCIM folder both admits a fixed volume and marks the result as a card. A removable volume
// without one is still listed, with card false.
std::optional<ImportDriveEntry> import_drive_of(const MountedVolume& volume) {
  const bool card = core::is_directory(fs::path(volume.root) / "DCIM");
  if (!volume.removable && !card) return std::nullopt;
  if (!volume.uuid || !core::is_directory(volume.root)) return std::nullopt;
  auto key = volume_key(*volume.uuid);
  if (!key) return std::nullopt;
  // A label made only of blanks is treated like a missing one and falls back to the generic name.
  std::string name = volume.label ? trim_spaces(*volume.label) : std::string();
  if (name.empty()) name = card ? "Camera card" : "Removable drive";
  // Where Windows shows the drive letter, the mount point's own name tells drives apart.
  std::string tail = fs::path(volume.root).filename().string();
  // A mount point named after what the name already says ("card" for "Camera card") adds nothing.
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // Padding both texts with blanks makes this a match on whole words: mount point "card" is found
  // in "Camera card", while "car" is not. A volume labelled EOS and mounted at EOS_DIGITAL becomes
  // "EOS (EOS_DIGITAL)".
  const bool said = !tail.empty() && (" " + lower(name) + " ").find(" " + lower(tail) + " ") != std::string::npos;
  std::string label = tail.empty() || said ? name : name + " (" + tail + ")";
  return ImportDriveEntry{volume.root, std::move(label), *key, card};
}

std::vector<ImportDriveEntry> list_import_drives(const DriveList& drives) {
  std::vector<ImportDriveEntry> out;
  for (const auto& volume : drives.mounted_volumes())
    if (auto drive = import_drive_of(volume)) out.push_back(std::move(*drive));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

std::unique_ptr<DriveList> make_linux_drive_list() { return std::make_unique<LinuxDriveList>(); }

std::unique_ptr<DriveList> make_standin_drive_list(fs::path volumes_file) {
  return std::make_unique<StandinDriveList>(std::move(volumes_file));
}

// The choice is made once, when the list is created; the returned object does not look at the
// setting again.
std::unique_ptr<DriveList> make_drive_list(const fs::path& data_dir) {
  if (standin_chosen("drives")) return make_standin_drive_list(core::data_layout::standin_drives(data_dir));
  return make_linux_drive_list();
}

}  // namespace moxel::platform
