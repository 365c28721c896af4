#include "index/imports/zip_listing.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <cerrno>
#include <system_error>

#include "core/calendar.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/part_files.hpp"
#include "core/read_failures.hpp"
#include "core/shown_value.hpp"
#include "core/text.hpp"
#include "core/write_failures.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;

unzFile as_unz(void* handle) { return static_cast<unzFile>(handle); }

std::string decode_cp437(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("ibm-437", &status);
  if (U_FAILURE(status)) return core::to_valid_utf8(bytes);
  std::string out(bytes.size() * 3 + 1, '\0');
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    return core::to_valid_utf8(bytes);
  }
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(utf8, converter, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr,
                 nullptr, nullptr, nullptr, true, true, &status);
  ucnv_close(utf8);
  ucnv_close(converter);
  if (U_FAILURE(status)) return core::to_valid_utf8(bytes);
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::string decode_entry_name(std::string_view raw) {
  return core::is_valid_utf8(raw) ? std::string(raw) : decode_cp437(raw);
}

// The name's parts lower-cased in one go: the album and wardrobe rules both read them, and a zip may
// hold half a million names. They are names inside a zip that another machine made (a Takeout
// export), read by that maker's rules, which ignore case and take "\" for a separator.
std::vector<std::string> lower_parts(std::string_view name) {
  const std::string lower = core::to_lower_unicode(name);
  std::vector<std::string> parts;
  std::string part;
  for (char c : lower) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::move(part));
  return parts;
}

std::optional<std::pair<std::string, std::string>> takeout_album_part(const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] != "google photos") continue;
    if (parts.size() >= 3 && i == parts.size() - 3) return std::make_pair(parts[i + 1], parts.back());
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_wardrobe_copy(const std::vector<std::string>& parts) {
  if (parts.size() < 4) return false;
  for (std::size_t i = 0; i + 2 < parts.size(); ++i)
    if (parts[i] == "google photos" && parts[i + 1] == "wardrobe") return true;
  return false;
}

std::optional<std::int64_t> dos_time_ms(const tm_unz& t) {
  if (t.tm_year < 1980 || t.tm_year > 2107 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
      t.tm_min > 59 || t.tm_sec > 59)
    return std::nullopt;
  const std::int64_t days = core::days_from_civil(t.tm_year, t.tm_mon + 1, t.tm_mday);
  return ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60'000LL + t.tm_sec * 1000LL;
}

bool is_reserved_device(std::string_view part) {
  std::string head = core::to_upper_unicode(part.substr(0, part.find('.')));
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9')
    return true;
  return false;
}

std::string shorten_part(const std::string& part) {
  std::string ext;
  if (auto dot = part.rfind('.'); dot != std::string::npos && part.size() - dot < 11) ext = part.substr(dot);
  std::size_t keep = 120 - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) --keep;
  return part.substr(0, keep) + ext;
}

std::string os_text(int code) { return core::os_error_text(code); }

// Entries up to this size are never refused for their ratio alone.
constexpr std::uint64_t kRatioFreeSize = 1'048'576;

// Two entries whose stored data overlap expand the same bytes twice: the shape of a zip bomb, never
// of a zip a program wrote. Every entry of such an overlap is marked.
template <class Raw>
void mark_shared_data(std::vector<Raw>& raws) {
  std::vector<std::size_t> order;
  order.reserve(raws.size());
  for (std::size_t i = 0; i < raws.size(); ++i)
    if (raws[i].info.compressed_size > 0) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return raws[a].data_start < raws[b].data_start; });
  std::uint64_t reach = 0;
  std::size_t reaching = 0;
  bool any = false;
  for (std::size_t i : order) {
    Raw& raw = raws[i];
    const std::uint64_t end =
        raw.data_start > UINT64_MAX - raw.info.compressed_size ? UINT64_MAX : raw.data_start + raw.info.compressed_size;
    if (any && raw.data_start < reach) {
      raw.shares_data = true;
      raws[reaching].shares_data = true;
    }
    if (!any || end > reach) {
      reach = end;
      reaching = i;
    }
    any = true;
  }
}

class EntryFile {
 public:
  explicit EntryFile(unzFile zip) : zip_(zip) {}
  ~EntryFile() {
    if (open_) unzCloseCurrentFile(zip_);
  }
  int open() {
    int err = unzOpenCurrentFile(zip_);
    open_ = err == UNZ_OK;
    return err;
  }
  // The CRC is checked when the whole entry was read and the entry is closed.
  int close() {
    open_ = false;
    return unzCloseCurrentFile(zip_);
  }

 private:
  unzFile zip_;
  bool open_ = false;
};

std::string zip_error_text(int code) {
  switch (code) {
    case UNZ_ERRNO: return errno != 0 ? os_text(errno) : "the file could not be read";
    case UNZ_BADZIPFILE: return "the zip is damaged";
    case UNZ_INTERNALERROR: return "the zip reader failed";
    case UNZ_CRCERROR: return "its checksum is wrong";
    default: return "the zip reader answered " + std::to_string(code);
  }
}

bool plain_relative(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    std::string_view part =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string clean_zip_name_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  // Walk by code point so C1 controls (two bytes in UTF-8) are caught too.
  for (std::size_t i = 0; i < part.size();) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') {
      out += '_';
      ++i;
      continue;
    }
    if (c == 0xC2 && i + 1 < part.size()) {
      unsigned char d = static_cast<unsigned char>(part[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        out += '_';
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::variant<std::string, UnsafeName> safe_zip_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return UnsafeName{"its name has a hidden character in it"};
  const std::string plain = core::replace_all(name, "\\", "/");
  if (!plain.empty() && plain.front() == '/') return UnsafeName{"it starts at the root of a drive or share"};
  if (plain.size() >= 2 && ((plain[0] >= 'a' && plain[0] <= 'z') || (plain[0] >= 'A' && plain[0] <= 'Z')) &&
      plain[1] == ':')
    return UnsafeName{"it names a drive"};
  std::vector<std::string> accepted;
  std::size_t start = 0;
  while (start <= plain.size()) {
    std::size_t slash = plain.find('/', start);
    std::string part = plain.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? plain.size() + 1 : slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (accepted.empty()) return UnsafeName{"it climbs out of the folder it would go into"};
      accepted.pop_back();
      continue;
    }
    part = clean_zip_name_part(part);
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (is_reserved_device(part)) part.insert(0, "_");
    if (part.size() >= 121) part = shorten_part(part);
    if (!part.empty()) accepted.push_back(std::move(part));
  }
  if (accepted.empty()) return UnsafeName{"it has no name"};
  std::string joined;
  for (const auto& part : accepted) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

std::string numbered_entry_name(std::string_view path, std::uint32_t n) {
  std::string_view folder, file = path;
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
    folder = path.substr(0, slash);
    file = path.substr(slash + 1);
  }
  std::string_view stem = file, extension;
  if (auto dot = file.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = file.substr(0, dot);
    extension = file.substr(dot);
  }
  std::string out = std::string(stem) + "-" + std::to_string(n) + std::string(extension);
  return folder.empty() ? out : std::string(folder) + "/" + out;
}

core::Result<std::unique_ptr<ZipReader>> ZipReader::open(const fs::path& zip) {
  // Only a regular file: a FIFO chosen as the zip would hold the open (and the program's end) for
  // ever. The library opens the file that was checked, not the path again.
  auto checked = core::open_regular_file(zip);
  if (!checked.ok()) {
    core::log_failure("[zip] opening " + core::shown_value(core::to_valid_utf8(zip.string())), checked.error());
    return core::CoreError::invalid(core::could_not_read_sentence("That file", checked.error()));
  }
  unzFile handle = unzOpen64(core::descriptor_path(*checked).c_str());
  if (handle == nullptr) return core::CoreError::invalid("That is not a zip file, or it is damaged.");
  return std::unique_ptr<ZipReader>(new ZipReader(handle));
}

ZipReader::~ZipReader() { unzClose(as_unz(handle_)); }

namespace {

// An entry of a zip's central directory as read, before any decision about it.
struct RawEntry {
  unz_file_info64 info;
  std::string raw_name;
  std::string name;
  std::uint64_t offset;
  std::uint64_t data_start;
  bool shares_data = false;
};

core::Result<std::vector<RawEntry>> read_raw_entries(unzFile handle, std::uint64_t count) {
  const core::CoreError damaged = core::CoreError::invalid("That zip is damaged: one of its entries cannot be read.");
  std::vector<RawEntry> raws;
  raws.reserve(count);
  int step = count == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(handle);
  while (step == UNZ_OK) {
    RawEntry raw{};
    if (unzGetCurrentFileInfo64(handle, &raw.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return damaged;
    raw.raw_name.resize(raw.info.size_filename);
    if (unzGetCurrentFileInfo64(handle, &raw.info, raw.raw_name.data(), static_cast<uLong>(raw.raw_name.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK)
      return damaged;
    raw.offset = unzGetOffset64(handle);
    // Opening raw reads the local header only: no entry data is decompressed here.
    if (unzOpenCurrentFile2(handle, nullptr, nullptr, 1) != UNZ_OK) return damaged;
    raw.data_start = static_cast<std::uint64_t>(unzGetCurrentFileZStreamPos64(handle));
    unzCloseCurrentFile(handle);
    raw.name = decode_entry_name(raw.raw_name);
    raws.push_back(std::move(raw));
    step = unzGoToNextFile(handle);
  }
  if (step != UNZ_END_OF_LIST_OF_FILE) return damaged;
  return raws;
}

// What becomes of each entry of a listing, decided in order: the targets taken so far, the bytes
// declared so far.
struct EntryDecisions {
  const ZipLimits& limits;
  const std::unordered_set<std::string>& year_names;
  ZipListing& listing;
  std::unordered_set<std::string> used = {};
  // The next number to try for a taken target, so that a zip of many like-named entries is
  // numbered in one pass rather than counting up from 1 for each of them.
  std::unordered_map<std::string, std::uint32_t> next_number = {};
  std::uint64_t total = 0;

  // Sets the entry's status and target and counts it; false when the entries declare more bytes
  // than the limit.
  bool decide(const RawEntry& raw, std::optional<std::uint32_t> mode, ZipListEntry& entry) {
    if (!raw.raw_name.empty() && (raw.raw_name.back() == '/' || raw.raw_name.back() == '\\')) {
      entry.status = ZipEntryStatus::Folder;
      entry.target = entry.name;
      while (!entry.target.empty() && (entry.target.back() == '/' || entry.target.back() == '\\'))
        entry.target.pop_back();
      return true;
    }
    total = total > UINT64_MAX - entry.size ? UINT64_MAX : total + entry.size;
    if (total > limits.max_total_bytes) return false;
    if (raw.shares_data) {
      entry.target = entry.name;
      entry.status = ZipEntryStatus::Unsafe;
      entry.unsafe_reason = "its data overlaps another entry's in the zip";
      ++listing.unsafe_names;
      return true;
    }
    auto safe = safe_zip_entry_path(entry.name);
    if (auto* unsafe = std::get_if<UnsafeName>(&safe)) {
      entry.target = entry.name;
      entry.status = ZipEntryStatus::Unsafe;
      entry.unsafe_reason = unsafe->reason;
      ++listing.unsafe_names;
      return true;
    }
    entry.target = std::get<std::string>(safe);
    if (mode && (*mode & 0170000) == 0120000) {
      entry.status = ZipEntryStatus::Link;
      return true;
    }
    if (raw.info.flag & 1) {
      entry.status = ZipEntryStatus::Encrypted;
      ++listing.encrypted;
      return true;
    }
    if (core::to_lower_unicode(entry.target).ends_with(".zip")) {
      entry.status = ZipEntryStatus::Archive;
      ++listing.archives;
      return true;
    }
    auto kind = core::media_kind_of_path(entry.target);
    const std::vector<std::string> parts = lower_parts(entry.name);
    if (kind && is_wardrobe_copy(parts)) {
      entry.status = ZipEntryStatus::Skipped;
      return true;
    }
    if (kind) {
      auto album = takeout_album_part(parts);
      if (album && !album->first.starts_with("photos from ") && !year_names.empty() &&
          year_names.contains(album->second)) {
        entry.status = ZipEntryStatus::AlbumCopy;
        return true;
      }
    }
    if (!kind) {
      entry.status = ZipEntryStatus::Other;
      ++listing.other;
      return true;
    }
    entry.kind = *kind == core::MediaKind::Video ? 1 : 0;
    const std::uint64_t stored = std::max<std::uint64_t>(entry.compressed_size, 1);
    const bool ratio_overflows = stored > UINT64_MAX / limits.max_ratio;
    if (entry.size > kRatioFreeSize && !ratio_overflows && entry.size > limits.max_ratio * stored) {
      entry.status = ZipEntryStatus::TooBig;
      ++listing.too_big;
      return true;
    }
    // Names inside a zip are told apart without regard to case: the zip was most often made on a
    // machine whose disks ignore case, and two entries that differ only in case are one file there.
    std::string key = core::to_lower_unicode(entry.target);
    if (used.contains(key)) {
      // Names only ever join the used set, so numbers tried before for this target stay taken.
      const std::string first = entry.target;
      std::uint32_t& n = next_number.try_emplace(key, 1).first->second;
      for (;; ++n) {
        std::string candidate = numbered_entry_name(first, n);
        std::string candidate_key = core::to_lower_unicode(candidate);
        if (!used.contains(candidate_key)) {
          entry.target = std::move(candidate);
          key = std::move(candidate_key);
          ++n;
          break;
        }
      }
    }
    used.insert(key);
    entry.status = ZipEntryStatus::Ready;
    listing.bytes += entry.size;
    (entry.kind == 1 ? listing.videos : listing.photos) += 1;
    return true;
  }
};

}  // namespace

core::Result<ZipListing> read_zip_listing(const fs::path& zip, const ZipLimits& limits) {
  MOXEL_ASSIGN_OR_RETURN(auto reader, ZipReader::open(zip));
  unzFile handle = as_unz(reader->handle());
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(handle, &global) != UNZ_OK)
    return core::CoreError::invalid("That is not a zip file, or it is damaged.");
  if (global.number_entry > limits.max_entries)
    return core::CoreError::invalid("This zip has too many entries (" + std::to_string(global.number_entry) + ").");
  // First pass: the raw records, which the year-folder rule needs complete before any decision.
  MOXEL_ASSIGN_OR_RETURN(std::vector<RawEntry> raws, read_raw_entries(handle, global.number_entry));
  mark_shared_data(raws);

  std::unordered_set<std::string> year_names;
  for (const auto& raw : raws) {
    auto album = takeout_album_part(lower_parts(raw.name));
    if (album && album->first.starts_with("photos from ")) year_names.insert(album->second);
  }

  ZipListing listing;
  EntryDecisions decisions{.limits = limits, .year_names = year_names, .listing = listing};
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const RawEntry& raw = raws[i];
    ZipListEntry entry;
    entry.index = i;
    entry.directory_offset = raw.offset;
    entry.name = raw.name;
    entry.size = raw.info.uncompressed_size;
    entry.compressed_size = raw.info.compressed_size;
    entry.crc32 = static_cast<std::uint32_t>(raw.info.crc);
    entry.modified_ms = dos_time_ms(raw.info.tmu_date);
    const bool made_on_unix_like = (raw.info.version >> 8) != 0;
    std::optional<std::uint32_t> mode;
    if (made_on_unix_like) mode = static_cast<std::uint32_t>(raw.info.external_fa >> 16);

    if (!decisions.decide(raw, mode, entry))
      return core::CoreError::invalid("This zip would expand to too much data to extract.");
    listing.entries.push_back(std::move(entry));
  }
  // Declared sizes are all a listing has; with no two entries sharing data, what the extraction may
  // write is bounded by the zip's own size times the ratio any one large entry is allowed.
  std::error_code size_error;
  const std::uint64_t zip_bytes = std::max<std::uint64_t>(fs::file_size(zip, size_error), kRatioFreeSize);
  if (!size_error && zip_bytes <= UINT64_MAX / limits.max_ratio && listing.bytes > zip_bytes * limits.max_ratio)
    return core::CoreError::invalid("This zip would expand to too much data to extract.");
  return listing;
}

ZipEntryOutcome extract_zip_source(ZipReader& zip, const ZipListEntry& entry, const fs::path& folder,
                                   const std::atomic<bool>& stop,
                                   const std::function<void(std::uint64_t written)>& progress) {
  if (!plain_relative(entry.target)) return EntryFailed{"its name is not a plain relative path"};
  const fs::path final_path = folder / entry.target;
  const fs::path final_folder = final_path.parent_path();
  std::error_code made;
  fs::create_directories(final_folder, made);
  if (made) return EntryFailed{"cannot make the folder (" + core::write_failure_reason(made.value()) + ")"};
  const std::string file_name = core::to_valid_utf8(final_path.filename().string());

  unzFile handle = as_unz(zip.handle());
  if (unzSetOffset64(handle, entry.directory_offset) != UNZ_OK)
    return EntryFailed{"cannot be read (the zip is damaged)"};
  EntryFile data(handle);
  if (int err = data.open(); err != UNZ_OK) return EntryFailed{"cannot be read (" + zip_error_text(err) + ")"};

  core::FreshFile fresh = core::open_part_file(final_folder, kExtractPartPrefix);
  if (!fresh.ok()) return EntryFailed{"cannot write (" + core::write_failure_reason(fresh.error) + ")"};
  const fs::path temporary = fresh.path;
  core::FileHandle& file = fresh.file;
  const int fd = file.fd();
  auto fail = [&](ZipEntryOutcome outcome) {
    file = core::FileHandle();
    ::unlink(temporary.c_str());
    return outcome;
  };

  std::vector<char> buffer(1 << 20);
  std::uint64_t written = 0;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return fail(EntryStopped{});
    int got = unzReadCurrentFile(handle, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      if (got == UNZ_CRCERROR || got == Z_DATA_ERROR) return fail(EntryFailed{"is damaged (its checksum is wrong)"});
      return fail(EntryFailed{"cannot be read (" + zip_error_text(got) + ")"});
    }
    if (got == 0) {
      if (written != entry.size) return fail(EntryFailed{"is shorter than the zip says it is"});
      break;
    }
    written += static_cast<std::uint64_t>(got);
    if (written > entry.size) return fail(EntryFailed{"is larger than the zip says it is"});
    if (const int failed = core::write_all(fd, {buffer.data(), static_cast<std::size_t>(got)}); failed != 0) {
      if (failed == ENOSPC || failed == EDQUOT) return fail(EntryFailed{"the disk is full"});
      return fail(EntryFailed{"cannot write (" + core::write_failure_reason(failed) + ")"});
    }
    if (progress) progress(written);
  }
  if (int err = data.close(); err != UNZ_OK) {
    if (err == UNZ_CRCERROR) return fail(EntryFailed{"is damaged (its checksum is wrong)"});
    return fail(EntryFailed{"cannot be read (" + zip_error_text(err) + ")"});
  }
  if (entry.modified_ms && *entry.modified_ms >= 0) {
    const struct timespec times[2] = {{*entry.modified_ms / 1000, (*entry.modified_ms % 1000) * 1'000'000},
                                      {*entry.modified_ms / 1000, (*entry.modified_ms % 1000) * 1'000'000}};
    // A file without the entry's time is still a good file.
    if (::futimens(fd, times) != 0)
      core::log_line("[zip] the time of " + entry.name + " was not kept: " + core::os_error_text(errno));
  }
  if (const int closed = core::close_file(file); closed != 0)
    return fail(EntryFailed{"cannot write (" + core::write_failure_reason(closed) + ")"});

  for (std::uint64_t n = 0; n <= UINT32_MAX; ++n) {
    const fs::path candidate =
        final_folder / (n == 0 ? file_name : numbered_entry_name(file_name, static_cast<std::uint32_t>(n)));
    struct stat facts {};
    if (::lstat(candidate.c_str(), &facts) == 0) continue;
    const int renamed = core::rename_no_replace(temporary, candidate);
    if (renamed == 0) return EntryExtracted{written};
    if (renamed != EEXIST)
      return fail(EntryFailed{"cannot be put in place (" + core::write_failure_reason(renamed) + ")"});
  }
  return fail(EntryFailed{"cannot be put in place (" + os_text(EEXIST) + ")"});
}

}  // namespace moxel::index
