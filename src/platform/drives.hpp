// The drives and cards photos can be imported from. On Linux these are the mounted volumes of
// removable block devices (and fixed ones that hold a DCIM folder) under /media/$USER,
// /run/media/$USER and /mnt, named by their file-system label and keyed by their volume serial
// (libblkid; a FAT serial ABCD-1234 is the key "vol:abcd1234"). Nothing is cached: every call
// asks the system again. Tests present folders as cards through the stand-in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel::platform {

// One mounted volume as the system describes it.
struct MountedVolume {
  std::string root;                  // its mount point
  std::optional<std::string> label;  // the file-system label, as stored
  std::optional<std::string> uuid;   // the file-system serial or UUID, as blkid writes it
  bool removable = false;
};

struct ImportDriveEntry {
  std::string path;
  std::string label;
  std::string key;  // "vol:" and eight lower-case hex digits
  bool card = false;
  friend bool operator==(const ImportDriveEntry&, const ImportDriveEntry&) = default;
};

class DriveList {
 public:
  virtual ~DriveList() = default;
  virtual std::vector<MountedVolume> mounted_volumes() const = 0;
};

// The key of a serial: the hex digits of a FAT serial ("ABCD-1234"), or the last eight of a
// longer UUID, lower-cased; none without eight hex digits.
std::optional<std::string> volume_key(std::string_view uuid);
// The drive of a volume, or none: a fixed volume without DCIM, or one without a serial.
std::optional<ImportDriveEntry> import_drive_of(const MountedVolume& volume);
// By mount point, in byte order.
std::vector<ImportDriveEntry> list_import_drives(const DriveList& drives);

// The mounts of /proc/self/mountinfo below the removable-media folders, with /sys/block and
// libblkid for removability, label and serial.
std::unique_ptr<DriveList> make_linux_drive_list();
// The volumes named in a text file, one a line: root, label and serial separated by tabs (an
// empty label is none); each counts as removable.
std::unique_ptr<DriveList> make_standin_drive_list(std::filesystem::path volumes_file);
// The stand-in when MOXEL_STANDINS names "drives" (its volumes in the data folder's
// standin-drives.txt), else the Linux form.
std::unique_ptr<DriveList> make_drive_list(const std::filesystem::path& data_dir);

}  // namespace moxel::platform
