#include "platform/cloud_clients.hpp"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "core/files.hpp"
#include "platform/child_programs.hpp"
#include "platform/cloud_mounts.hpp"

namespace moxel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultSyncDir = "~/OneDrive";

// Carriage returns are trimmed too, so files with CR LF line ends read the same. Text that is all
// blank gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The views point into `text`, which must outlive them. "a\n\nb\n" gives "a", "" and "b": blank
// lines are kept, but a final line break adds none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

class LinuxCloudClients final : public CloudClients {
 public:
  explicit LinuxCloudClients(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  std::optional<bool> onedrive_running() override {
    // Only this user's clients: another user's OneDrive cannot fetch this user's files.
    ProgramRun run;
    // With -x the pattern must match the whole process name. No shell is involved, so the bar
    // reaches pgrep as "either of these" and not as a pipe.
    run.arguments = {"pgrep", "-u", std::to_string(::getuid()), "-x", "onedrive|onedriver"};
    run.time_limit = time_limit_;
    run.output_cap = std::size_t{64} * 1024;
    auto outcome = run_program(run);
    // Only a pgrep that could not be started leaves the answer unknown. When nothing matches,
    // pgrep exits with 1, which is still an outcome.
    if (!outcome.ok()) return std::nullopt;
    // A run that failed is judged by what it printed: nothing found is "not running".
    return pgrep_found_one(outcome->output);
  }

  std::optional<std::vector<std::string>> onedrive_user_folders() override {
    const auto home = core::env_text(core::kEnvHome);
    // Without a home folder the answer is "cannot tell", which callers can distinguish from an
    // empty list, "no account signed in".
    if (!home) return std::nullopt;
    const fs::path config = core::env_text(core::kEnvConfigHome).value_or(*home + "/.config");
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    return platform::onedrive_user_folders(config / "onedrive", *home, this_process_mounts());
  }

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace

// With home /home/u, the line sync_dir = "~/Docs" gives /home/u/Docs. Comments, other settings and
// empty values leave the earlier value in place.
std::string onedrive_sync_dir(std::string_view config_text, std::string_view home) {
  std::string value(kDefaultSyncDir);
  for (std::string_view line : lines_of(config_text)) {
    line = trim_ascii(line);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim_ascii(line.substr(0, equals)) != "sync_dir") continue;
    std::string_view given = trim_ascii(line.substr(equals + 1));
    // The length test keeps a lone quote mark, which is its own first and last character, from
    // being cut as a pair.
    if (given.size() >= 2 && (given.front() == '"' || given.front() == '\'') && given.back() == given.front())
      given = given.substr(1, given.size() - 2);
    // The client reads the file top to bottom, so the last setting holds.
    if (!given.empty()) value = std::string(given);
  }
  if (value == "~") return std::string(home);
  // substr(1) drops the tilde and keeps the slash. A form such as "~name/x" is returned unchanged.
  if (value.starts_with("~/")) return std::string(home) + value.substr(1);
  return value;
}

std::vector<std::string> onedrive_user_folders(const fs::path& onedrive_config_dir, std::string_view home,
                                               const std::vector<MountEntry>& mounts) {
  std::vector<std::string> folders;
  // Passing an error code keeps is_regular_file from throwing; a folder that cannot be looked at
  // counts as not signed in.
  std::error_code failed;
  // The client keeps its sign-in as a refresh token beside its config; without one it syncs nothing.
  if (fs::is_regular_file(onedrive_config_dir / "refresh_token", failed)) {
    // Stays empty when the config cannot be read, and onedrive_sync_dir then answers with the
    // default folder.
    std::string config_text;
    if (auto text = core::read_file_bytes(onedrive_config_dir / "config"); text.ok()) config_text = std::move(*text);
    folders.push_back(onedrive_sync_dir(config_text, home));
  }
  for (const auto& mount : mounts)
    if (mount.fs_type == "fuse.onedriver") folders.push_back(mount.mount_point);
  return folders;
}

bool pgrep_found_one(std::string_view output) {
  for (std::string_view line : lines_of(output)) {
    line = trim_ascii(line);
    // Only a line made up entirely of digits counts as a process id, so "1234" is a find and a
    // line with words in it is not.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos) return true;
  }
  return false;
}

std::shared_ptr<CloudClients> make_linux_cloud_clients(std::chrono::milliseconds time_limit) {
  return std::make_shared<LinuxCloudClients>(time_limit);
}

std::vector<std::string> RecordingCloudClients::answer_lines() const {
  std::vector<std::string> lines;
  auto text = core::read_file_bytes(answers_file_);
  if (!text.ok()) return lines;
  // The lines are copied into strings because the views would dangle once `text` goes away.
  for (std::string_view line : lines_of(*text)) lines.emplace_back(trim_ascii(line));
  return lines;
}

std::optional<bool> RecordingCloudClients::onedrive_running() {
  log_->record("cloud", "onedrive_running", {});
  for (const auto& line : answer_lines())
    if (line == "running") return true;
  return false;
}

// "folder " is seven characters long, so "folder /home/u/OneDrive" yields "/home/u/OneDrive". A
// bare "folder" has lost its trailing space to trimming and is skipped.
std::optional<std::vector<std::string>> RecordingCloudClients::onedrive_user_folders() {
  log_->record("cloud", "onedrive_user_folders", {});
  std::vector<std::string> folders;
  for (const auto& line : answer_lines())
    if (line.starts_with("folder ")) folders.push_back(line.substr(7));
  return folders;
}

fs::path cloud_clients_answers_path(const fs::path& data_dir) {
  return core::data_layout::standin_cloud_answers(data_dir);
}

core::CloudFileRules make_cloud_file_rules(const fs::path& data_dir) {
  core::CloudFileRules rules = linux_cloud_file_rules();
  if (!standin_chosen("cloud")) return rules;
  // The path is captured by value because the rule goes on being called after this function has
  // returned.
  rules.while_listed = [answers = cloud_clients_answers_path(data_dir)](const fs::path&) {
    // Reads the file afresh each time, so removing the "hold" line, or the file itself, releases
    // the waiting read at the next check, about 50 ms later.
    const auto holding = [&answers] {
      auto text = core::read_file_bytes(answers);
      if (!text.ok()) return false;
      for (std::string_view line : lines_of(*text))
        if (trim_ascii(line) == "hold") return true;
      return false;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (holding() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  return rules;
}

std::shared_ptr<CloudClients> make_cloud_clients(std::shared_ptr<StandinLog> log, const fs::path& data_dir) {
  if (standin_chosen("cloud"))
    return std::make_shared<RecordingCloudClients>(std::move(log), cloud_clients_answers_path(data_dir));
  return make_linux_cloud_clients();
}

}  // namespace moxel::platform
