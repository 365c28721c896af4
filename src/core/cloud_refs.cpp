/*
 * Builds and reads the text references of cloud items, and turns a reference into a local file by
 * downloading the item into a cache folder. A fetch parses the reference, asks the registry for
 * the drive and the cache setting, derives the cache file from drive, id and name, and downloads
 * only when that file is not there yet. The registry guards its drives and setting with one lock,
 * which is released before a download starts. A drive and a cache must both be registered before a
 * cloud item can be fetched.
 */
#include "core/cloud_refs.hpp"

#include <cerrno>
#include <unistd.h>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"

namespace moxel::core {

namespace {

constexpr std::string_view kScheme = "cloud://";

std::atomic<std::uint64_t> failed_fetches{0};

// Keeps the name a single last component of the reference: "a/b.jpg" becomes "a_b.jpg". The change
// cannot be undone, which is harmless to parsing, as only drive and id are read back.
std::string cleaned_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
  return out;
}

}  // namespace

void CloudRegistry::add_drive(std::shared_ptr<CloudDrive> drive) {
  MutexLock lock(drives_and_cache_lock_);
  drives_.push_back(std::move(drive));
}

void CloudRegistry::set_cache(std::optional<CloudCacheSetting> cache) {
  MutexLock lock(drives_and_cache_lock_);
  cache_ = std::move(cache);
}

std::shared_ptr<CloudDrive> CloudRegistry::find_drive(std::string_view id) const {
  MutexLock lock(drives_and_cache_lock_);
  for (const auto& drive : drives_)
    if (drive->id() == id) return drive;
  return nullptr;
}

std::optional<CloudCacheSetting> CloudRegistry::cache() const {
  MutexLock lock(drives_and_cache_lock_);
  return cache_;
}

CloudRegistry& cloud_registry() {
  static CloudRegistry registry;
  return registry;
}

std::string make_cloud_ref(std::string_view drive, std::string_view id, std::string_view name) {
  // The percent sign must be escaped first, or the one in a fresh "%2F" would be escaped again. Id
  // "a/b%" becomes "a%2Fb%25", so the next slash after the drive and its separator marks the end
  // of the id.
  std::string escaped = replace_all(replace_all(id, "%", "%25"), "/", "%2F");
  std::string ref(kScheme);
  ref += drive;
  ref += '/';
  ref += escaped;
  ref += '/';
  ref += cleaned_name(name);
  return ref;
}

bool is_cloud_ref(std::string_view path) { return path.starts_with(kScheme); }

std::optional<ParsedCloudRef> parse_cloud_ref(std::string_view text) {
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string_view drive = rest.substr(0, slash);
  std::string_view after = rest.substr(slash + 1);
  // With no further slash the whole remainder is the id, so a reference without a name still
  // parses.
  std::string_view id = after.substr(0, after.find('/'));
  if (id.empty()) return std::nullopt;
  // Undoes the escapes in reverse order. An id that itself holds "%2F" is stored as "%252F";
  // decoding "%25" first would turn it into a slash.
  return ParsedCloudRef{std::string(drive), replace_all(replace_all(id, "%2F", "/"), "%25", "%")};
}

std::shared_ptr<CloudDrive> find_cloud_drive(std::string_view id) { return cloud_registry().find_drive(id); }

std::shared_ptr<CloudDrive> cloud_drive_of_folder(std::string_view path) {
  if (!path.starts_with(kScheme)) return nullptr;
  std::string_view drive = path.substr(kScheme.size());
  if (drive.empty() || drive.find('/') != std::string_view::npos) return nullptr;
  return find_cloud_drive(drive);
}

std::uint64_t cloud_fetch_count() { return failed_fetches.load(); }

std::filesystem::path cloud_cache_file(const std::filesystem::path& cache_folder, std::string_view drive,
                                       std::string_view id, std::string_view item_name, bool want_original) {
  // An id may hold slashes or other characters unfit for a file name, so its hash names the file.
  std::string hash = hex16(fnv1a_64(id));
  std::filesystem::path base = cache_folder / std::string(drive);
  if (!want_original) return base / "preview" / (hash + ".jpg");
  auto ext = file_name_extension(item_name);
  return base / "original" / (hash + "." + std::string(ext ? *ext : "bin"));
}

Result<std::string> fetch_cloud_item(const std::string& path, bool want_original) {
  return fetch_cloud_item(cloud_registry(), path, want_original);
}

Result<std::string> fetch_cloud_item(CloudRegistry& registry, const std::string& path, bool want_original) {
  // Text that is not valid UTF-8 is taken for a plain path and handed back unchanged, without a
  // check that the file exists.
  if (!is_valid_utf8(path) || !is_cloud_ref(path)) return path;
  auto ref = parse_cloud_ref(path);
  if (!ref) return CoreError::io(path + " is not a cloud path");
  auto drive = registry.find_drive(ref->drive);
  auto cache = registry.cache();
  if (!drive) return CoreError::invalid(ref->drive + " is not available on this computer");
  if (!cache) return CoreError::invalid("the cloud cache is not set up");

  std::string item_name(path_file_name(path).value_or("item"));
  std::filesystem::path cache_file = cloud_cache_file(cache->folder, ref->drive, ref->id, item_name, want_original);
  std::error_code ec;
  if (std::filesystem::exists(cache_file, ec)) return cache_file.string();
  std::filesystem::create_directories(cache_file.parent_path(), ec);
  if (ec) return core_error_from_io(ec);

  // Each download writes a temporary file of its own, so parallel fetches never mix their bytes.
  std::string stem = cache_file.stem().string() + "." + std::to_string(::getpid());
  // The temporary file lies in the cache file's own folder, so the later rename stays within one
  // directory. For stem "ab" and process 42 the names tried are "ab.42.part", then "ab.42-1.part".
  auto temp = create_fresh_file(cache_file.parent_path(), [&](int attempt) {
    return attempt == 0 ? stem + ".part" : stem + "-" + std::to_string(attempt) + ".part";
  });
  if (!temp) return temp.error();

  Status fetched = drive->fetch(ref->id, want_original, *temp);
  if (!fetched) {
    std::filesystem::remove(*temp, ec);
    failed_fetches.fetch_add(1);
    return fetched.error();
  }
  // The final name appears only after the whole download has succeeded, so the existence test
  // above never takes a partial file for a cached copy.
  int rename_error = rename_no_replace(*temp, cache_file);
  if (rename_error == EEXIST) {
    // Another fetch of the same item finished first; its copy is complete.
    std::filesystem::remove(*temp, ec);
    return cache_file.string();
  }
  if (rename_error != 0) {
    std::filesystem::remove(*temp, ec);
    return core_error_from_errno(rename_error);
  }
  return cache_file.string();
}

}  // namespace moxel::core
