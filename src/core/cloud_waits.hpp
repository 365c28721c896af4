// Files that a cloud client downloads because the library reads them. A cloud client may keep only
// a placeholder of a file on disk and fetch its content on the first read, which then blocks until
// the download ends. Every reader of a file's content wraps the read in a `CloudReadGuard`; while
// an online-only file is being read it is listed here, so the activity list can say what the
// program is waiting for instead of looking stuck.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/held_mutex.hpp"

namespace moxel::core {

// The provider words: the `source` of a cloud state and the `provider` of a wait.
inline constexpr std::string_view kCloudOneDrive = "onedrive";
inline constexpr std::string_view kCloudICloud = "icloud";
inline constexpr std::string_view kCloudGoogleDrive = "google_drive";
inline constexpr std::string_view kCloudOther = "other";

// The provider told by the names along the path alone: the first component (the file's own name
// included) that starts with "onedrive", "icloud", "google drive" or "googledrive" once
// lower-cased decides; "other" when none does. No two paths are compared here: the names are the
// ones the cloud clients give their folders, each in its own case ("OneDrive - Work", "onedrive").
std::string cloud_kind_of_names(const std::filesystem::path& path);

// Whether the file has a size but no block on disk: a placeholder whose content a cloud client
// has not brought down. Only the metadata is read (a link is followed), so the test never starts a
// download; false when the metadata cannot be read.
bool blocks_not_on_disk(const std::filesystem::path& path);

// How this process tells online-only files and their providers apart. Set-up installs the
// platform's rules (which also know the cloud clients' mounts); until then, and in tests, a file is
// online-only when it has no blocks and a cloud folder name, and the provider comes from the names.
struct CloudFileRules {
  std::function<bool(const std::filesystem::path&)> online_only;
  std::function<std::string(const std::filesystem::path&)> kind_of_path;
  // Called once a wait is listed, before the read goes on, outside any lock: where a stand-in
  // plays a cloud client that takes its time over a download. Empty on a real desktop.
  std::function<void(const std::filesystem::path&)> while_listed;
};
CloudFileRules folder_name_cloud_rules();
void install_cloud_file_rules(CloudFileRules rules);

// The installed rules.
bool is_online_only(const std::filesystem::path& path);
std::string cloud_kind_of_path(const std::filesystem::path& path);

struct CloudWaitItem {
  std::string name;
  std::string provider;
  std::uint64_t size = 0;
  std::uint64_t waited_ms = 0;
  friend bool operator==(const CloudWaitItem&, const CloudWaitItem&) = default;
};

struct CloudWaitSnapshot {
  std::vector<CloudWaitItem> items;  // largest first; among equal sizes the longest wait first
  std::uint64_t started = 0;
  std::uint64_t finished = 0;
  std::uint64_t bytes_started = 0;
  std::uint64_t bytes_finished = 0;
  std::uint64_t longest_wait_ms = 0;  // among the downloads ended
  std::uint64_t waiting = 0;          // the current waits
  std::uint64_t longest_current_ms = 0;
  std::uint64_t bytes_read = 0;
};

// The tracker. One mutex guards it, held only for in-memory work.
class CloudWaits {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `now` is for tests; the steady clock otherwise.
  explicit CloudWaits(Now now = {});
  std::chrono::steady_clock::time_point now() const;

 private:
  struct Entry {
    std::string name;
    std::filesystem::path path;
    std::chrono::steady_clock::time_point started_at;
    std::string provider;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::uint32_t waiters = 0;
  };

  friend std::uint64_t cloud_wait_record(CloudWaits&, const std::filesystem::path&, std::string, std::string,
                                         std::uint64_t);
  friend void cloud_wait_done(CloudWaits&, std::uint64_t, std::uint64_t, std::uint64_t);
  friend void cloud_wait_add_total(CloudWaits&, std::uint64_t);
  friend CloudWaitSnapshot cloud_wait_snapshot(CloudWaits&);

  Now now_;
  HeldMutex mutex_;
  std::vector<Entry> entries_ MOXEL_GUARDED_BY(mutex_);  // in the order they began
  std::uint64_t started_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t finished_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t bytes_started_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t bytes_finished_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t longest_wait_ms_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t bytes_read_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_id_ MOXEL_GUARDED_BY(mutex_) = 0;
};

// The process-wide tracker, made on first use and kept to the end of the process.
CloudWaits& cloud_waits();

// A second reader of a file already listed joins its entry and gets the same id.
std::uint64_t cloud_wait_record(CloudWaits& tracker, const std::filesystem::path& path, std::string name,
                                std::string provider, std::uint64_t size);
// The last reader of an entry ends it with its own size and wait; an unknown id does nothing.
void cloud_wait_done(CloudWaits& tracker, std::uint64_t id, std::uint64_t size, std::uint64_t wait_ms);
void cloud_wait_add_total(CloudWaits& tracker, std::uint64_t bytes);
CloudWaitSnapshot cloud_wait_snapshot(CloudWaits& tracker);

// Held around a read of a file's content; ending it (at the latest when it goes out of scope)
// ends the wait, whether the read worked or not. An empty guard records nothing.
class CloudReadGuard {
 public:
  CloudReadGuard() = default;
  CloudReadGuard(const CloudReadGuard&) = delete;
  CloudReadGuard& operator=(const CloudReadGuard&) = delete;
  CloudReadGuard(CloudReadGuard&& other) noexcept;
  CloudReadGuard& operator=(CloudReadGuard&& other) noexcept;
  ~CloudReadGuard();

  bool empty() const { return tracker_ == nullptr; }
  std::uint64_t id() const { return id_; }

 private:
  friend CloudReadGuard begin_cloud_read_with(CloudWaits&, const std::filesystem::path&,
                                              const std::function<bool(const std::filesystem::path&)>&);
  friend void finish_cloud_read(CloudReadGuard& guard);

  CloudWaits* tracker_ = nullptr;
  std::uint64_t id_ = 0;
  std::uint64_t size_ = 0;
  std::chrono::steady_clock::time_point began_{};
};

// When `online_only` holds for the path, lists it (its size, name and provider) and answers a
// guard on it; otherwise an empty guard, and nothing else is touched.
CloudReadGuard begin_cloud_read_with(CloudWaits& tracker, const std::filesystem::path& path,
                                     const std::function<bool(const std::filesystem::path&)>& online_only);
// The same on the process-wide tracker with the installed online-only test.
CloudReadGuard begin_cloud_read(const std::filesystem::path& path);
// Ends a guard early; ending it again, or ending an empty one, does nothing.
void finish_cloud_read(CloudReadGuard& guard);

}  // namespace moxel::core
