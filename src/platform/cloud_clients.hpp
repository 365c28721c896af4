// What the program asks of the cloud clients when a file cannot be downloaded: whether the
// OneDrive client runs, and which folders it keeps for a signed-in account. On Linux the OneDrive
// clients are `onedrive` (a sync folder named in its config file, signed in once it holds a
// refresh token) and `onedriver` (a FUSE mount, there only while signed in). The stand-in records
// what it was asked and answers what a test wrote for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud_waits.hpp"
#include "platform/network_mounts.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

class CloudClients {
 public:
  virtual ~CloudClients() = default;
  // Whether a OneDrive client runs for this user; none when the process list cannot be read.
  virtual std::optional<bool> onedrive_running() = 0;
  // The folders OneDrive keeps in sync for the accounts signed in, in no special order; none
  // when they cannot be found out at all.
  virtual std::optional<std::vector<std::string>> onedrive_user_folders() = 0;
};

// The `sync_dir` of the onedrive client's config file text ("~/OneDrive" when it names none),
// with a leading "~" turned into `home`.
std::string onedrive_sync_dir(std::string_view config_text, std::string_view home);

// The folders of the signed-in OneDrive accounts: the onedrive client's sync folder when its
// config folder holds a refresh token, and the mount points of onedriver's mounts.
std::vector<std::string> onedrive_user_folders(const std::filesystem::path& onedrive_config_dir, std::string_view home,
                                               const std::vector<MountEntry>& mounts);

// Whether the output of `pgrep` names a process.
bool pgrep_found_one(std::string_view output);

// The Linux form: `pgrep` with a time limit, the onedrive client's config folder
// ($XDG_CONFIG_HOME/onedrive, else ~/.config/onedrive) and this process's mounts.
std::shared_ptr<CloudClients> make_linux_cloud_clients(std::chrono::milliseconds time_limit = std::chrono::seconds(5));

// Records "onedrive_running" and "onedrive_user_folders" as facility "cloud". Answers come from
// `answers_file`, read on every call: a line "running" says the client runs, a line "folder PATH"
// names a signed-in folder. No file: not running, no folder.
class RecordingCloudClients final : public CloudClients {
 public:
  RecordingCloudClients(std::shared_ptr<StandinLog> log, std::filesystem::path answers_file)
      : log_(std::move(log)), answers_file_(std::move(answers_file)) {}
  std::optional<bool> onedrive_running() override;
  std::optional<std::vector<std::string>> onedrive_user_folders() override;

 private:
  std::vector<std::string> answer_lines() const;
  std::shared_ptr<StandinLog> log_;
  std::filesystem::path answers_file_;
};

std::filesystem::path cloud_clients_answers_path(const std::filesystem::path& data_dir);

// The process's online-only rules: the Linux ones; with the stand-in chosen, a read of an
// online-only file also waits while the answers file has a line "hold", as a slow download would
// (for at most two minutes).
core::CloudFileRules make_cloud_file_rules(const std::filesystem::path& data_dir);

// The stand-in where MOXEL_STANDINS names "cloud", else the Linux form.
std::shared_ptr<CloudClients> make_cloud_clients(std::shared_ptr<StandinLog> log,
                                                 const std::filesystem::path& data_dir);

}  // namespace moxel::platform
