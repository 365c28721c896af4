// Library items that live in a cloud drive are stored, wherever a path would go, as
// "cloud://" + drive + "/" + escaped id + "/" + cleaned name. `fetch_cloud_item` turns any stored
// path into a local file: plain paths pass through, cloud items are fetched into a cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/held_mutex.hpp"

namespace moxel::core {

// One photo or video a cloud drive lists, with the facts a scan stores without reading its bytes.
struct CloudItem {
  std::string id;
  std::string name;
  bool video = false;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;                 // milliseconds since 1970
  std::optional<std::int64_t> camera_taken_at;  // the camera's own date, before the date rules
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> camera;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<std::int64_t> duration_ms;
};

// A provider of cloud items.
class CloudDrive {
 public:
  virtual ~CloudDrive() = default;
  virtual std::string id() const = 0;
  // Writes the item's bytes (the original, or a preview) into `target`.
  virtual Status fetch(const std::string& item_id, bool want_original, const std::filesystem::path& target) = 0;
  // Calls `each` once per item until it answers false.
  virtual Status walk(const std::function<bool(const CloudItem&)>& each) = 0;
};

struct CloudCacheSetting {
  std::filesystem::path folder;
  std::uint8_t flag = 0;
};

// The drives known to this process and the cache they fetch into. A cloud reference whose drive is
// not registered is unavailable; plain paths are unaffected.
class CloudRegistry {
 public:
  void add_drive(std::shared_ptr<CloudDrive> drive);
  void set_cache(std::optional<CloudCacheSetting> cache);

  std::shared_ptr<CloudDrive> find_drive(std::string_view id) const;
  std::optional<CloudCacheSetting> cache() const;

 private:
  mutable HeldMutex drives_and_cache_lock_;
  std::vector<std::shared_ptr<CloudDrive>> drives_ MOXEL_GUARDED_BY(drives_and_cache_lock_);
  std::optional<CloudCacheSetting> cache_ MOXEL_GUARDED_BY(drives_and_cache_lock_);
};

CloudRegistry& cloud_registry();

struct ParsedCloudRef {
  std::string drive;
  std::string id;
  friend bool operator==(const ParsedCloudRef&, const ParsedCloudRef&) = default;
};

std::string make_cloud_ref(std::string_view drive, std::string_view id, std::string_view name);
bool is_cloud_ref(std::string_view path);
std::optional<ParsedCloudRef> parse_cloud_ref(std::string_view text);
// The registered drive of a cloud folder ("cloud://" + drive, nothing after it).
std::shared_ptr<CloudDrive> cloud_drive_of_folder(std::string_view path);
std::shared_ptr<CloudDrive> find_cloud_drive(std::string_view id);
// Downloads that failed in this process.
std::uint64_t cloud_fetch_count();

// Where an item's fetched copy is kept: <cache>/<drive>/original/<hash>.<ext> or …/preview/<hash>.jpg.
std::filesystem::path cloud_cache_file(const std::filesystem::path& cache_folder, std::string_view drive,
                                       std::string_view id, std::string_view item_name, bool want_original);

// A local file for a stored path: the path itself, or the cached copy of a cloud item.
Result<std::string> fetch_cloud_item(const std::string& path, bool want_original);
Result<std::string> fetch_cloud_item(CloudRegistry& registry, const std::string& path, bool want_original);

}  // namespace moxel::core
