// The desktop and lock-screen pictures. The Linux form keeps them in the GNOME settings
// (org.gnome.desktop.background and org.gnome.desktop.screensaver) through GSettings; where those
// schemas are missing, or a run asks for it, a recording stand-in keeps what it was asked in the
// data folder so that what Moxel changed can still be shown and given back.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

// A picture as the rest of the program speaks of it: its path and the style and tile texts
// ("10" fills and crops, "6" fits inside, "2" stretches, "0" centres or, with tile "1", tiles,
// "22" spans the screens).
struct DesktopPicture {
  std::string path;  // empty when the desktop shows no picture
  std::string style = "10";
  std::string tile = "0";
  friend bool operator==(const DesktopPicture&, const DesktopPicture&) = default;
};

// The GNOME picture-options value of a style and tile, and back; one table for both ways.
std::string picture_option_for(std::string_view style, std::string_view tile);
DesktopPicture style_of_picture_option(std::string_view option);

class DesktopPictures {
 public:
  virtual ~DesktopPictures() = default;
  // False where the desktop has no settings of its own and only the stand-in keeps them.
  virtual bool supported() const = 0;
  virtual DesktopPicture read_desktop() = 0;
  // An empty path shows no picture. The error's text is the reason the desktop gave.
  virtual core::Status set_desktop(const std::string& path, std::string_view style) = 0;
  virtual std::optional<std::string> read_lock_screen() = 0;
  virtual core::Status set_lock_screen(const std::string& path) = 0;
  // The desktop's own page of these settings, not waited for.
  virtual core::Status open_settings_page() = 0;
};

// The GSettings form, or null where the GNOME schemas are not installed.
std::shared_ptr<DesktopPictures> make_gsettings_desktop_pictures();

// Keeps the pictures in `state_file` (one JSON object) and records each change in the log as
// facility "desktop": "set_desktop" [path, style], "set_lock" [path], "open_settings" [].
class RecordingDesktopPictures final : public DesktopPictures {
 public:
  RecordingDesktopPictures(std::filesystem::path state_file, std::shared_ptr<StandinLog> log, bool supported)
      : state_file_(std::move(state_file)), log_(std::move(log)), supported_(supported) {}
  bool supported() const override { return supported_; }
  DesktopPicture read_desktop() override;
  core::Status set_desktop(const std::string& path, std::string_view style) override;
  std::optional<std::string> read_lock_screen() override;
  core::Status set_lock_screen(const std::string& path) override;
  core::Status open_settings_page() override;

 private:
  std::filesystem::path state_file_;
  std::shared_ptr<StandinLog> log_;
  bool supported_;
};

std::filesystem::path desktop_standin_state_path(const std::filesystem::path& data_dir);

// The stand-in where MOXEL_STANDINS names "desktop" (it then counts as supported), else the
// GSettings form, else the stand-in that says the desktop is not supported.
std::shared_ptr<DesktopPictures> make_desktop_pictures(const std::filesystem::path& data_dir,
                                                       std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
