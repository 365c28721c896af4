// Why a file in a cloud folder cannot be opened: whether only a placeholder of it is here, which
// cloud keeps it, and, for OneDrive, whether the client that would download it runs and is signed
// in for its folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/folders/folder_records.hpp"
#include "platform/cloud_clients.hpp"

namespace moxel::app {

// The cloud clients of the run, which set-up provides; none is the Linux form.
struct CloudFiles {
  static constexpr std::string_view kServiceKey = "cloud";
  std::shared_ptr<platform::CloudClients> clients;
};

inline constexpr std::string_view kOneDriveNotRunning =
    "OneDrive is not running on this computer, so it cannot download this file. Start OneDrive and try again.";
inline constexpr std::string_view kOneDriveNotSignedIn =
    "OneDrive is not signed in for this folder, so it cannot download this file. Sign in to OneDrive and try "
    "again.";

// None for a file that is neither online-only nor in a cloud folder. Asks the clients (child
// programs with a time limit) only for an online-only OneDrive file, so it runs on a blocking
// task, never on the event loop.
std::optional<CloudState> explain_cloud_file(const std::filesystem::path& path, platform::CloudClients& clients);

}  // namespace moxel::app
