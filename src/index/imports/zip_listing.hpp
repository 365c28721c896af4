// A look into a zip file before anything is written: every entry of its central directory with
// the decision whether it will be unpacked and under which safe relative name, and the counts the
// user is shown. Also the extraction of one entry into a folder, which never writes outside it,
// never replaces a file and leaves no partial file behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"

namespace moxel::index {

struct ZipLimits {
  std::uint64_t max_entries = 500'000;
  std::uint64_t max_ratio = 200;
  std::uint64_t max_total_bytes = 2'199'023'255'552ULL;  // 2 TiB
};

enum class ZipEntryStatus : std::uint8_t {
  Folder,
  Unsafe,
  Link,
  Encrypted,
  Archive,
  Skipped,
  AlbumCopy,
  Other,
  TooBig,
  Ready
};

struct ZipListEntry {
  std::optional<std::int64_t> modified_ms;
  std::string target;
  std::string name;
  ZipEntryStatus status = ZipEntryStatus::Other;
  std::string unsafe_reason;  // with `Unsafe`
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint8_t kind = 2;               // 0 photo, 1 video, 2 neither or not decided
  std::uint64_t directory_offset = 0;  // where the reader finds the entry again
};

// What a zip holds, as the user is shown it before extracting.
struct ZipCounts {
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t other = 0;
  std::uint64_t archives = 0;
  std::uint64_t encrypted = 0;
  std::uint64_t unsafe_names = 0;
  std::uint64_t too_big = 0;
  std::uint64_t bytes = 0;

  static constexpr std::string_view json_name = "ZipCounts";
  static constexpr auto json_fields() {
    using R = ZipCounts;
    return std::tuple{core::json_field("photos", &R::photos),       core::json_field("videos", &R::videos),
                      core::json_field("other", &R::other),         core::json_field("archives", &R::archives),
                      core::json_field("encrypted", &R::encrypted), core::json_field("unsafe_names", &R::unsafe_names),
                      core::json_field("too_big", &R::too_big),     core::json_field("bytes", &R::bytes)};
  }
};

struct ZipListing : ZipCounts {
  std::vector<ZipListEntry> entries;
};

core::Result<ZipListing> read_zip_listing(const std::filesystem::path& zip, const ZipLimits& limits);
inline core::Result<ZipListing> list_zip_source(const std::filesystem::path& zip) {
  return read_zip_listing(zip, ZipLimits{});
}

// A relative path with "/" separators, or (as the error alternative) the reason, worded to follow
// the entry's name.
struct UnsafeName {
  std::string reason;
};
std::variant<std::string, UnsafeName> safe_zip_entry_path(std::string_view name);
std::string clean_zip_name_part(std::string_view part);
// "trip/IMG_1.JPG" numbered 2 is "trip/IMG_1-2.JPG".
std::string numbered_entry_name(std::string_view path, std::uint32_t n);

// An open zip, read one entry at a time.
class ZipReader {
 public:
  static core::Result<std::unique_ptr<ZipReader>> open(const std::filesystem::path& zip);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  void* handle() const { return handle_; }

 private:
  explicit ZipReader(void* handle) : handle_(handle) {}
  void* handle_;
};

struct EntryExtracted {
  std::uint64_t bytes = 0;
};
struct EntryStopped {};
struct EntryFailed {
  std::string reason;  // follows the entry's name: "is damaged (its checksum is wrong)"
};
using ZipEntryOutcome = std::variant<EntryExtracted, EntryStopped, EntryFailed>;

// The temporaries of an extraction, named by `core::open_part_file`; whole entries take their name.
inline constexpr std::string_view kExtractPartPrefix = ".moxel-extract-";

// Writes one entry below `folder` under its target (a free numbered name when taken); `progress`
// gets the bytes written so far after each chunk.
ZipEntryOutcome extract_zip_source(ZipReader& zip, const ZipListEntry& entry, const std::filesystem::path& folder,
                                   const std::atomic<bool>& stop,
                                   const std::function<void(std::uint64_t written)>& progress);

}  // namespace moxel::index
