/*
 * Installs, removes and reports the daily start of a command, either through real desktop and
 * systemd entries or through a marker file that stands in for them. The command's arguments are
 * quoted separately for the desktop entry and for the service, because the two formats escape
 * differently. The resulting texts are written under one configuration folder. make_daily_schedule
 * picks the form and works out from the environment whether systemctl may be called; without it,
 * the entries are written and no user manager is told.
 */
#include "platform/daily_schedule.hpp"

#include <chrono>
#include <system_error>

#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "core/log.hpp"
#include "platform/child_programs.hpp"
#include "platform/own_files.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kName = "moxel-daily-photo";

// Desktop-entry Exec quoting: each argument in double quotes with `"`, `` ` ``, `$` and `\`
// escaped, then the string-level escape of `\` again; "%" is doubled for the field codes.
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // Two readings each halve the backslashes: the four written here become two after the
    // string-level unescape and one after the quotes are undone.
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    // Two backslashes go in front, so a$b is written as "a\\$b"; the first reading leaves \$ and
    // the second a plain $.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    // A raw line break would end the Exec value early, so it is left out.
    if (c == '\n') continue;
    quoted += c;
  }
  return quoted + "\"";
}

// systemd's ExecStart quoting: double quotes with `\` and `"` escaped; "%" and "$" doubled so that
// neither a specifier nor a variable is expanded.
std::string unit_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '\\') quoted += '\\';
    // The character is added here and once more below: 50% is written as "50%%".
    if (c == '%' || c == '$') quoted += c;
    if (c == '\n') continue;
    quoted += c;
  }
  return quoted + "\"";
}

class LinuxDailySchedule final : public DailySchedule {
 public:
  LinuxDailySchedule(std::filesystem::path config_home, bool use_systemctl)
      : config_home_(std::move(config_home)), use_systemctl_(use_systemctl) {}

  core::Status install(const std::vector<std::string>& command) override {
    // The first write that fails ends the install, and entries written before it stay in place.
    MOXEL_RETURN_IF_ERROR(replace_own_file(autostart(), autostart_entry_text(command)));
    MOXEL_RETURN_IF_ERROR(replace_own_file(unit(".service"), timer_service_text(command)));
    MOXEL_RETURN_IF_ERROR(replace_own_file(unit(".timer"), timer_unit_text()));
    if (!use_systemctl_) return {};
    // The manager has to reread its unit files before it is asked about a timer that was just
    // written or replaced. The result of this call is not looked at; enabling decides.
    systemctl({"daemon-reload"});
    if (!systemctl({"enable", std::string(kName) + ".timer"}))
      return core::CoreError::unsupported("systemctl --user would not enable the daily timer");
    // Enabling only links the timer to timers.target for later sessions; starting it makes it run
    // in the present one.
    systemctl({"start", std::string(kName) + ".timer"});
    return {};
  }

  core::Status remove() override {
    std::error_code ec;
    // Every slideshow save unschedules; with nothing there, no program needs to run.
    if (!installed() && !std::filesystem::exists(unit(".timer"), ec) && !std::filesystem::exists(unit(".service"), ec))
      return {};
    // Disabling comes before the files go, because systemctl takes the link to undo from the
    // timer's [Install] section. The reload after the deletions lets the manager drop the units.
    if (use_systemctl_) systemctl({"disable", "--now", std::string(kName) + ".timer"});
    std::filesystem::remove(autostart(), ec);
    std::filesystem::remove(unit(".service"), ec);
    std::filesystem::remove(unit(".timer"), ec);
    if (use_systemctl_) systemctl({"daemon-reload"});
    return {};
  }

  bool installed() override {
    std::error_code ec;
    // The autostart entry alone decides the answer; the state of the timer and its service is not
    // asked.
    return std::filesystem::is_regular_file(autostart(), ec);
  }

 private:
  std::filesystem::path autostart() const { return config_home_ / "autostart" / (std::string(kName) + ".desktop"); }
  std::filesystem::path unit(const char* ext) const {
    return config_home_ / "systemd" / "user" / (std::string(kName) + ext);
  }

  static bool systemctl(std::vector<std::string> args) {
    std::vector<std::string> arguments{"systemctl", "--user"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    // A program that could not be run and one that ran without success both come out as false.
    auto outcome = run_program(ProgramRun{.arguments = std::move(arguments), .time_limit = 15s});
    return outcome.ok() && outcome->succeeded();
  }

  std::filesystem::path config_home_;
  bool use_systemctl_;
};

}  // namespace

std::string desktop_exec_line(const std::vector<std::string>& command) {
  std::string exec;
  // An empty exec marks the first argument. This holds even when that argument is empty, since its
  // two quotes are already text: the command {"", "a"} gives "" "a" with one blank between.
  for (const auto& argument : command) exec += (exec.empty() ? "" : " ") + exec_argument(argument);
  return exec;
}

std::string autostart_entry_text(const std::vector<std::string>& command) {
  const std::string exec = desktop_exec_line(command);
  return "[Desktop Entry]\nType=Application\nName=Moxel daily photo\n"
         "Comment=Gives the desktop and lock screen a new photo from your slideshows\n"
         "Exec=" +
         exec + "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

std::string timer_service_text(const std::vector<std::string>& command) {
  std::string exec;
  for (const auto& argument : command) exec += (exec.empty() ? "" : " ") + unit_argument(argument);
  return "[Unit]\nDescription=Moxel daily photo\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n";
}

std::string timer_unit_text() {
  // With Persistent=false a 09:00 that passed while the timer was not running is not made up
  // later; the autostart entry covers the next log-on.
  return "[Unit]\nDescription=Moxel daily photo (each day)\n\n[Timer]\nOnCalendar=*-*-* 09:00:00\n"
         "Persistent=false\n\n[Install]\nWantedBy=timers.target\n";
}

std::shared_ptr<DailySchedule> make_linux_daily_schedule(std::filesystem::path config_home, bool use_systemctl) {
  return std::make_shared<LinuxDailySchedule>(std::move(config_home), use_systemctl);
}

core::Status RecordingDailySchedule::install(const std::vector<std::string>& command) {
  // Recorded before the marker is written, so a failed write still shows up in the log.
  if (log_) log_->record("schedule", "install", command);
  std::string text;
  // One argument per line. An empty command leaves an empty marker, which installed() still counts
  // as a schedule.
  for (const auto& argument : command) text += argument + "\n";
  return replace_own_file(marker_, text);
}

core::Status RecordingDailySchedule::remove() {
  if (log_) log_->record("schedule", "remove", {});
  std::error_code ec;
  std::filesystem::remove(marker_, ec);
  return {};
}

bool RecordingDailySchedule::installed() {
  std::error_code ec;
  return std::filesystem::is_regular_file(marker_, ec);
}

std::shared_ptr<DailySchedule> make_daily_schedule(const std::filesystem::path& data_dir,
                                                   std::shared_ptr<StandinLog> log) {
  if (standin_chosen("schedule"))
    return std::make_shared<RecordingDailySchedule>(core::data_layout::standin_schedule_state(data_dir),
                                                    std::move(log));
  const auto home = core::env_value(core::kEnvHome);
  const auto xdg = core::env_text(core::kEnvConfigHome);
  const std::filesystem::path default_home = home ? std::filesystem::path(*home) / ".config" : std::filesystem::path();
  const std::filesystem::path config_home = xdg ? std::filesystem::path(*xdg) : default_home;
  // The user manager reads ~/.config only; entries written elsewhere (a test's folder) are never
  // handed to it.
  const auto runtime = core::env_value(core::kEnvRuntimeDir);
  std::error_code ec;
  // The entry systemd/private in the runtime folder is taken as the sign that a user manager is
  // running.
  const bool manager_runs =
      runtime && std::filesystem::exists(std::filesystem::path(*runtime) / "systemd" / "private", ec);
  // With HOME=/home/u the default is /home/u/.config; an XDG_CONFIG_HOME of /tmp/t differs from
  // it, so systemctl stays unused. The paths are compared as text, without resolving links.
  const bool own_folder = !default_home.empty() && config_home == default_home;
  return make_linux_daily_schedule(config_home, manager_runs && own_folder && find_program("systemctl").has_value());
}

}  // namespace moxel::platform
