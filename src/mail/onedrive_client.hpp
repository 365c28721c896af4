// The OneDrive client: the device-code sign-in of the Microsoft identity platform, the sealed
// refresh-token file, Microsoft Graph requests, the account summary, and view-only links made on
// files uploaded into "Moxel shared" (or on a file that already lies in a local OneDrive folder).
// The access token lives in memory only and is never logged; the refresh token only in the sealed
// file and for the length of the call that uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/http_client.hpp"
#include "core/job_stops.hpp"
#include "core/setting_keys.hpp"

namespace moxel::mail {

inline constexpr std::string_view kTokenFileName = "onedrive-sign-in.bin";
inline constexpr std::string_view kSharedFolder = "Moxel shared";
inline constexpr std::size_t kMostFilesPerLink = 100;
inline constexpr std::uint64_t kSimpleUploadLimit = 4u << 20;
inline constexpr std::uint64_t kUploadChunk = 10u << 20;

// The service addresses; the defaults are the real services. The identity address is the v2.0
// OAuth address of the consumers tenant, to which "/devicecode" and "/token" are added.
struct OneDriveSettings {
  std::string identity = std::string(core::kOneDriveIdentity.fallback);
  std::string graph = std::string(core::kOneDriveGraph.fallback);
  std::string login_page = std::string(core::kOneDriveLoginPage.fallback);
  // A public client (no secret): the application registration for personal accounts, a setting too.
  std::string client_id = std::string(core::kOneDriveClientId.fallback);
};

// Seals and opens the refresh token for its file; both fail rather than hand back clear text.
struct TokenSeal {
  std::function<core::Result<std::string>(std::string_view clear)> seal;
  std::function<core::Result<std::string>(std::string_view sealed)> open;
};

// The overall limit of each kind of request, the whole exchange from connecting to the answer's
// last byte.
struct OneDriveRequestLimits {
  std::chrono::milliseconds token;    // the identity platform
  std::chrono::milliseconds graph;    // Graph requests
  std::chrono::milliseconds upload;   // requests that carry file bytes
  std::chrono::milliseconds cleanup;  // deleting a stopped upload session
};
inline constexpr OneDriveRequestLimits kOneDriveRequestLimits{std::chrono::seconds(30), std::chrono::seconds(60),
                                                              std::chrono::seconds(300), std::chrono::seconds(20)};

// The clocks and the pause of the waits (sign-in polling, retry back-off), and the requests'
// limits, so that tests need not wait for real.
struct OneDriveTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::system_clock::time_point()> wall;
  OneDriveRequestLimits limits = kOneDriveRequestLimits;
  static OneDriveTiming real();
};

struct OneDriveAccountInfo {
  std::string name;
  std::string email;
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::uint64_t shared_items = 0;
  std::uint64_t shared_bytes = 0;
};

struct ShareProgressReport {
  std::string phase;  // "looking", "uploading" or "linking"
  std::string file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double mbps = 0;
};

// Every segment percent-encoded, empty segments dropped, joined by "/".
std::string encode_drive_path(std::string_view path);
// The file's path below the local root, which is compared as exact text; none when the file is
// not below the root, or the root is the whole file system.
std::optional<std::string> path_under_root(std::string_view root, std::string_view file);
// "Moxel YYYY-MM-DD HH.MM.SS" in UTC; a time before 1970 counts as 1970.
std::string link_folder_name(std::chrono::system_clock::time_point when);

// Failures are `Invalid` errors whose detail is the text for the user.
class OneDriveClient {
 public:
  OneDriveClient(std::filesystem::path data_dir, OneDriveSettings settings, TokenSeal seal,
                 OneDriveTiming timing = OneDriveTiming::real());
  ~OneDriveClient();
  OneDriveClient(const OneDriveClient&) = delete;
  OneDriveClient& operator=(const OneDriveClient&) = delete;

  std::filesystem::path token_file() const { return data_dir_ / kTokenFileName; }
  // Whether the token file exists as a regular file; its content is not examined.
  bool connected() const;

  // Runs the whole device-code sign-in: `show_code` gets the user code and the page to enter it
  // on, `open_page` is asked to open that page. Blocks until signed in or failed.
  core::Status sign_in(const std::function<void(const std::string& code, const std::string& url)>& show_code,
                       const std::function<void(const std::string& url)>& open_page);
  // The cached access token, or a fresh one redeemed with the stored refresh token.
  core::Result<std::string> access_token();
  // Deletes the token file and empties the cached token; never fails.
  void forget();

  core::Result<OneDriveAccountInfo> account_info();

  // One view-only link for the files: a single file under one of `roots` that the drive knows is
  // linked where it is; otherwise the files are uploaded first.
  core::Result<std::string> create_link(const std::vector<std::filesystem::path>& files,
                                        const std::vector<std::filesystem::path>& roots,
                                        const std::function<void(const ShareProgressReport&)>& progress);

  // Ask the sign-ins and the link jobs that run now to stop; one started afterwards is not stopped.
  void stop_sign_in() { sign_in_stops_.stop_running(); }
  void stop_links() { link_stops_.stop_running(); }

  struct Requests;  // the HTTP side, shared by the .cpp files

 private:
  std::filesystem::path data_dir_;
  OneDriveSettings settings_;
  TokenSeal seal_;
  OneDriveTiming timing_;
  std::unique_ptr<Requests> requests_;

  struct CachedToken {
    std::string access_token;
    std::chrono::steady_clock::time_point expiry;
  };
  core::HeldMutex token_mutex_;  // never held during file access or a request
  std::optional<CachedToken> token_ MOXEL_GUARDED_BY(token_mutex_);
  core::JobStops sign_in_stops_;
  core::JobStops link_stops_;

  friend struct OneDriveInternals;
};

}  // namespace moxel::mail
