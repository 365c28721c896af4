// Handing files to the desktop: opening a file or a link with the program the user chose for it,
// showing files in the file manager, and moving a file to the Trash. The Linux form uses xdg-open,
// the freedesktop FileManager1 D-Bus call and the freedesktop Trash through GIO; the stand-in only
// records what it was asked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

enum class TrashOutcome {
  Trashed,
  NoTrash,  // its file system has no Trash; the file was left where it is
};

class DesktopFiles {
 public:
  virtual ~DesktopFiles() = default;
  // A file path or a link (https://…, mailto:…), handed over as one argument.
  virtual core::Status open_with_default(const std::string& file_or_link) = 0;
  // Opens the file manager with these files selected (all in one folder is the usual case).
  virtual core::Status show_in_file_manager(const std::vector<std::filesystem::path>& files) = 0;
  // Never deletes instead: a file that cannot go to the Trash stays.
  virtual core::Result<TrashOutcome> move_to_trash(const std::filesystem::path& file) = 0;
};

std::shared_ptr<DesktopFiles> make_linux_desktop_files();

// The file:// address of a path, as the desktop's programs and the clipboard take it.
std::string file_uri(const std::filesystem::path& path);

// Records each call in the log as facility "files": "open" [target], "show" [paths…],
// "trash" [path]. Trash requests answer Trashed without touching the file.
class RecordingDesktopFiles final : public DesktopFiles {
 public:
  explicit RecordingDesktopFiles(std::shared_ptr<StandinLog> log) : log_(std::move(log)) {}
  core::Status open_with_default(const std::string& file_or_link) override;
  core::Status show_in_file_manager(const std::vector<std::filesystem::path>& files) override;
  core::Result<TrashOutcome> move_to_trash(const std::filesystem::path& file) override;

 private:
  std::shared_ptr<StandinLog> log_;
};

// The Linux form, or the stand-in where MOXEL_STANDINS names "files".
std::shared_ptr<DesktopFiles> make_desktop_files(std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
