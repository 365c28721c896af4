// The desktop's screen saver: which program it runs, and making it run another one. The Linux form
// is xscreensaver's per-user settings file (~/.xscreensaver: its program list, the chosen entry and
// the mode), used where xscreensaver is the running saver; elsewhere a recording stand-in keeps
// what it was asked in the data folder so that status and revert still work.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

class ScreenSaver {
 public:
  virtual ~ScreenSaver() = default;
  // False where no screen saver of the desktop is known and only the stand-in keeps the choice.
  virtual bool supported() const = 0;
  // The saver's program: the path of a launcher entry, or the command the saver runs; none when
  // the screen only blanks (or the saver is off).
  virtual std::optional<std::string> current() = 0;
  // Makes the saver run `program` (a launcher entry's path or a command) and only that.
  virtual core::Status set_current(const std::string& program) = 0;
  // No program any more: the screen only blanks.
  virtual core::Status remove() = 0;
};

// The program list of an xscreensaver settings text: each entry's command, without its
// disabled marker, name and visual.
std::vector<std::string> xscreensaver_programs(std::string_view settings);
// The text with `program` in the list (added at the end when missing), chosen, in mode "one"; and
// the text with mode "blank". Every other line stays as it was.
std::string xscreensaver_choose(std::string_view settings, const std::string& program);
std::string xscreensaver_blank(std::string_view settings);
// The chosen program of a settings text in mode "one", as `current` answers it.
std::optional<std::string> xscreensaver_current(std::string_view settings);

// The xscreensaver form over `settings_file` (~/.xscreensaver); a missing file is an empty one.
std::shared_ptr<ScreenSaver> make_xscreensaver_screen_saver(std::filesystem::path settings_file);

// Keeps the program in `state_file` and records facility "saver": "set" [program], "remove" [].
class RecordingScreenSaver final : public ScreenSaver {
 public:
  RecordingScreenSaver(std::filesystem::path state_file, std::shared_ptr<StandinLog> log, bool supported)
      : state_file_(std::move(state_file)), log_(std::move(log)), supported_(supported) {}
  bool supported() const override { return supported_; }
  std::optional<std::string> current() override;
  core::Status set_current(const std::string& program) override;
  core::Status remove() override;

 private:
  std::filesystem::path state_file_;
  std::shared_ptr<StandinLog> log_;
  bool supported_;
};

// Whether an xscreensaver daemon of this user runs.
bool xscreensaver_runs();

// The stand-in where MOXEL_STANDINS names "saver" (it then counts as supported), else the
// xscreensaver form where xscreensaver runs, else the stand-in that says the saver is not supported.
std::shared_ptr<ScreenSaver> make_screen_saver(const std::filesystem::path& data_dir, std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
