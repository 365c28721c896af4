// Starting a program at every log-on and every day at 09:00: an XDG autostart entry and a systemd
// user timer with its service. The timer is enabled through `systemctl --user` only when a user
// manager runs and the entries lie in its own configuration folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

class DailySchedule {
 public:
  virtual ~DailySchedule() = default;
  // `command` is the program's path and its arguments; writing over an earlier schedule.
  virtual core::Status install(const std::vector<std::string>& command) = 0;
  // Removing what is not there is no failure.
  virtual core::Status remove() = 0;
  virtual bool installed() = 0;
};

// The texts of the entries, quoted for their formats so that a path with blanks, quotes, "$" or
// "%" stays one argument.
std::string autostart_entry_text(const std::vector<std::string>& command);
// The Exec value of a desktop entry that starts `command`, each argument quoted as above.
std::string desktop_exec_line(const std::vector<std::string>& command);
std::string timer_service_text(const std::vector<std::string>& command);
std::string timer_unit_text();

// Under `config_home` (XDG_CONFIG_HOME): autostart/moxel-daily-photo.desktop,
// systemd/user/moxel-daily-photo.service and .timer.
std::shared_ptr<DailySchedule> make_linux_daily_schedule(std::filesystem::path config_home, bool use_systemctl);

// Keeps only a marker file and records "install" [command…] and "remove" [] as facility "schedule".
class RecordingDailySchedule final : public DailySchedule {
 public:
  RecordingDailySchedule(std::filesystem::path marker, std::shared_ptr<StandinLog> log)
      : marker_(std::move(marker)), log_(std::move(log)) {}
  core::Status install(const std::vector<std::string>& command) override;
  core::Status remove() override;
  bool installed() override;

 private:
  std::filesystem::path marker_;
  std::shared_ptr<StandinLog> log_;
};

// The stand-in where MOXEL_STANDINS names "schedule", else the Linux form under XDG_CONFIG_HOME
// (or ~/.config).
std::shared_ptr<DailySchedule> make_daily_schedule(const std::filesystem::path& data_dir,
                                                   std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
