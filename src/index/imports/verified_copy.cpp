#include "index/imports/verified_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "core/calendar.hpp"
#include "core/core_error.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/part_files.hpp"
#include "core/read_failures.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "index/scan/folder_walk.hpp"

namespace moxel::index {
namespace {

CopyOsError os_error(int code) { return CopyOsError{code, core::os_error_text(code)}; }
// A file that could not be opened for reading, or was no regular file (no system error then).
CopyOsError unopened(const core::CoreError& error) { return CopyOsError{0, error.detail()}; }

using core::FileHandle;

// Removes the temporary file on every way out but the one that renamed it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// A name no other writer uses, which a later run knows for ours and for stale once this process
// is gone.
core::FreshFile open_temporary(const std::filesystem::path& folder) {
  // The first copy into a folder in this run sweeps what copies of a killed run left there.
  core::remove_stale_part_files_once(folder, ".moxel-copy-");
  return core::open_part_file(folder, ".moxel-copy-");
}

// The whole file's SHA-256; the error is that of the failed open or read. `progress` (phase 1)
// may stop the read, which answers `stopped`.
struct FileHash {
  std::string hex;
  std::optional<CopyOsError> error;
  bool stopped = false;
};
// The source opened as its caller opens it; a FIFO or a device in the file's place would hold the
// copy (and its stop) in open() or read().
core::Result<FileHandle> open_source_file(const std::filesystem::path& source, const SourceOpener& open_source) {
  return open_source ? open_source(source) : core::open_regular_file(source);
}

FileHash hash_whole_file(const std::filesystem::path& path, const CopyProgress* progress, std::vector<char>& buffer,
                         const SourceOpener& open = {}) {
  auto file = open_source_file(path, open);
  if (!file.ok()) return {{}, unopened(file.error()), false};
  core::Sha256 digest;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = ::read(file->fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {{}, os_error(errno), false};
    }
    if (got == 0) break;
    digest.add(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
    if (progress && *progress && !(*progress)(1, total)) return {{}, std::nullopt, true};
  }
  return {digest.hex(), std::nullopt, false};
}

// One pass of the copy: the bytes written and what ended it early.
struct CopyPass {
  std::uint64_t bytes = 0;
  std::optional<int> read_error;
  std::optional<int> write_error;
  bool stopped = false;
};

bool keep_copying(const CopyProgress& progress, int phase, std::uint64_t bytes) {
  return !progress || progress(phase, bytes);
}

// Read, hashed (with a digest) and written by this process, from where `input` stands.
CopyPass copy_through_buffer(int input, int output, std::vector<char>& buffer, core::Sha256* digest,
                             const CopyProgress& progress) {
  CopyPass pass;
  for (;;) {
    ssize_t got = ::read(input, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      pass.read_error = errno;
      return pass;
    }
    if (got == 0) return pass;
    if (digest) digest->add(buffer.data(), static_cast<std::size_t>(got));
    if (const int write_error = core::write_all(output, {buffer.data(), static_cast<std::size_t>(got)});
        write_error != 0) {
      pass.write_error = write_error;
      return pass;
    }
    pass.bytes += static_cast<std::uint64_t>(got);
    if (!keep_copying(progress, 0, pass.bytes)) {
      pass.stopped = true;
      return pass;
    }
  }
}

// Copied by the kernel, a buffer's length at a time so that a stop is seen as soon; where the
// file systems refuse that before the first byte, copied through the buffer instead.
CopyPass copy_in_kernel(int input, int output, std::vector<char>& buffer, const CopyProgress& progress) {
  CopyPass pass;
  for (;;) {
    const ssize_t got = ::copy_file_range(input, nullptr, output, nullptr, buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const bool refused = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                           errno == EPERM || errno == ETXTBSY;
      if (refused && pass.bytes == 0) return copy_through_buffer(input, output, buffer, nullptr, progress);
      // Which side failed is not told: a full disk or a quota is the target's, the rest the source's.
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? pass.write_error : pass.read_error) = errno;
      return pass;
    }
    if (got == 0) return pass;
    pass.bytes += static_cast<std::uint64_t>(got);
    if (!keep_copying(progress, 0, pass.bytes)) {
      pass.stopped = true;
      return pass;
    }
  }
}

// `size` bytes of the source, from its start, against the whole written copy; the source's are
// hashed on the way. Progress is phase 1.
struct ReadBack {
  std::string source_hash;
  std::optional<CopyOsError> source_error;
  std::optional<CopyOsError> copy_error;
  bool differs = false;
  bool stopped = false;
};

// Fills `into` from `fd` at `offset` up to its size or the end of the file; the count read, or
// the error as a negative number.
ssize_t read_fully_at(int fd, std::span<char> into, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < into.size()) {
    const ssize_t got = ::pread(fd, into.data() + have, into.size() - have, static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

// `digest` none: the source's bytes are compared only.
ReadBack compare_with_source(int source, const std::filesystem::path& copy_path, std::uint64_t size,
                             std::vector<char>& buffer, core::Sha256* digest, const CopyProgress* progress) {
  ReadBack back;
  auto copy = core::open_regular_file(copy_path);
  if (!copy.ok()) {
    back.copy_error = unopened(copy.error());
    return back;
  }
  const std::size_t half = buffer.size() / 2;
  const std::span<char> ours(buffer.data(), half), theirs(buffer.data() + half, half);
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t from_source = read_fully_at(source, ours, done);
    if (from_source < 0) {
      back.source_error = os_error(static_cast<int>(-from_source));
      return back;
    }
    const ssize_t from_copy = read_fully_at(copy->fd(), theirs, done);
    if (from_copy < 0) {
      back.copy_error = os_error(static_cast<int>(-from_copy));
      return back;
    }
    if (from_source != from_copy ||
        std::memcmp(ours.data(), theirs.data(), static_cast<std::size_t>(from_source)) != 0) {
      back.differs = true;
      return back;
    }
    if (from_source == 0) break;
    if (digest) digest->add(ours.data(), static_cast<std::size_t>(from_source));
    done += static_cast<std::uint64_t>(from_source);
    if (progress && *progress && !(*progress)(1, done)) {
      back.stopped = true;
      return back;
    }
  }
  // A source that grew since its size was taken is no longer the file that was copied.
  back.differs = done != size;
  if (digest) back.source_hash = digest->hex();
  return back;
}

}  // namespace

std::string unreadable_original_text(const core::CoreError& error) {
  return "cannot read the original (" + core::read_failure_reason(error) + ")";
}

std::string unreadable_original_text(const CopyOsError& error) {
  return unreadable_original_text(core::CoreError::io(error.text));
}

bool is_disk_full(const CopyOsError& error) { return error.code == ENOSPC || error.code == EDQUOT; }

std::string numbered_target_name(std::string_view wanted_name, std::uint32_t number) {
  if (number == 0) return std::string(wanted_name);
  const core::FileNameParts parts = core::split_file_name(core::to_valid_utf8(wanted_name));
  return parts.stem + "-" + std::to_string(number) + parts.extension;
}

std::filesystem::path dated_subfolder(const std::filesystem::path& root, std::optional<std::int64_t> taken_at) {
  if (!taken_at) return root / "Undated";
  const std::string date = core::day_text(core::day_number(*taken_at));
  // The year folder is the date text without "-MM-DD": four digits for every year from 0 to 9999.
  return root / date.substr(0, date.size() - 6) / date;
}

TargetName free_target_name(const std::filesystem::path& source, std::uint64_t source_size,
                            const std::filesystem::path& folder, std::string_view wanted_name, std::uint32_t first,
                            const SourceOpener& open_source) {
  std::vector<char> buffer;
  std::optional<std::string> source_hash;
  for (std::uint64_t n = first; n <= UINT32_MAX; ++n) {
    const auto number = static_cast<std::uint32_t>(n);
    std::filesystem::path candidate = folder / numbered_target_name(wanted_name, number);
    struct stat facts {};
    if (::stat(candidate.c_str(), &facts) != 0) {
      if (errno == ENOENT) return TargetFree{std::move(candidate), number};
      return CopyTargetFailed{std::move(candidate), os_error(errno)};
    }
    // A name held by anything but a regular file (a folder, a FIFO, a device) holds no copy of ours.
    if (!S_ISREG(facts.st_mode) || static_cast<std::uint64_t>(facts.st_size) != source_size) continue;
    if (buffer.empty()) buffer.resize(kCopyBufferSize);
    FileHash there = hash_whole_file(candidate, nullptr, buffer);
    if (there.error) return CopyTargetFailed{std::move(candidate), std::move(*there.error)};
    if (!source_hash) {
      FileHash ours = hash_whole_file(source, nullptr, buffer, open_source);
      if (ours.error) return CopyUnreadable{std::move(*ours.error)};
      source_hash = std::move(ours.hex);
    }
    if (there.hex == *source_hash) return TargetAlreadyThere{std::move(candidate), number};
  }
  return CopyTargetFailed{folder, os_error(EEXIST)};
}

CopyResult copy_photo_verified(const std::filesystem::path& source, const std::filesystem::path& target_folder,
                               std::string_view wanted_name, bool verify, const CopyProgress& progress,
                               SourceHash source_hash, const SourceOpener& open_source) {
  std::error_code made;
  std::filesystem::create_directories(target_folder, made);
  if (made) return CopyTargetFailed{target_folder, os_error(made.value())};

  auto opened_source = open_source_file(source, open_source);
  if (!opened_source.ok()) return CopyUnreadable{unopened(opened_source.error())};
  FileHandle input = std::move(opened_source).value();
  struct stat source_facts {};
  if (::fstat(input.fd(), &source_facts) != 0) return CopyUnreadable{os_error(errno)};
  const auto size = static_cast<std::uint64_t>(source_facts.st_size);
  const CopiedSource facts{size, modified_ms_of(source_facts)};

  TargetName first_name = free_target_name(source, size, target_folder, wanted_name, 0, open_source);
  if (auto* there = std::get_if<TargetAlreadyThere>(&first_name))
    return CopyAlreadyThere{std::move(there->path), facts};
  if (auto* failed = std::get_if<CopyUnreadable>(&first_name)) return std::move(*failed);
  if (auto* failed = std::get_if<CopyTargetFailed>(&first_name)) return std::move(*failed);
  std::uint32_t number = std::get<TargetFree>(first_name).number;

  // A failure while the copy is written under its temporary name names the file it is to become:
  // the temporary is ours, not a name the user knows.
  const auto becoming = [&] { return target_folder / numbered_target_name(wanted_name, number); };
  core::FreshFile opened = open_temporary(target_folder);
  if (!opened.ok()) return CopyTargetFailed{becoming(), os_error(opened.error)};
  FileHandle output = std::move(opened.file);
  TemporaryFile temporary(opened.path);

  std::vector<char> buffer(kCopyBufferSize);
  // Verified, the kernel copies the bytes and the read-back below compares them with the source's,
  // hashing the source's on the way; unverified, the bytes are hashed as they pass. Either way each
  // byte is hashed once, and not at all when the hash is unwanted.
  std::optional<core::Sha256> digest;
  if (source_hash == SourceHash::Wanted) digest.emplace();
  core::Sha256* const hashing = digest ? &*digest : nullptr;
  const CopyPass pass = verify ? copy_in_kernel(input.fd(), output.fd(), buffer, progress)
                               : copy_through_buffer(input.fd(), output.fd(), buffer, hashing, progress);
  if (pass.stopped) return CopyStopped{};
  if (pass.read_error) return CopyUnreadable{os_error(*pass.read_error)};
  if (pass.write_error) return CopyTargetFailed{becoming(), os_error(*pass.write_error)};
  std::string hash = verify || !digest ? std::string() : digest->hex();
  const struct timespec times[2] = {source_facts.st_atim, source_facts.st_mtim};
  // A copy without the original's time is still a good copy.
  if (::futimens(output.fd(), times) != 0)
    core::log_line("[copy] the time of " + temporary.path().string() + " was not kept: " + core::os_error_text(errno));

  struct stat written {};
  if (::fstat(output.fd(), &written) != 0) return CopyTargetFailed{becoming(), os_error(errno)};
  if (int failed = core::close_file(output); failed != 0) return CopyTargetFailed{becoming(), os_error(failed)};
  if (static_cast<std::uint64_t>(written.st_size) != size || pass.bytes != size) return CopyMismatch{};

  if (verify) {
    ReadBack back = compare_with_source(input.fd(), temporary.path(), size, buffer, hashing, &progress);
    if (back.stopped) return CopyStopped{};
    if (back.source_error) return CopyUnreadable{std::move(*back.source_error)};
    if (back.copy_error) return CopyTargetFailed{becoming(), std::move(*back.copy_error)};
    if (back.differs) return CopyMismatch{};
    hash = std::move(back.source_hash);
  }
  input = FileHandle();  // read whole: let go before the name is taken

  // The folder may have changed while the copy was written: the name is looked for again, and a
  // name taken between that look and the rename makes the next number the candidate.
  for (;;) {
    TargetName final_name = free_target_name(source, size, target_folder, wanted_name, number, open_source);
    if (auto* there = std::get_if<TargetAlreadyThere>(&final_name))
      return CopyAlreadyThere{std::move(there->path), facts};
    if (auto* failed = std::get_if<CopyUnreadable>(&final_name)) return std::move(*failed);
    if (auto* failed = std::get_if<CopyTargetFailed>(&final_name)) return std::move(*failed);
    auto& free = std::get<TargetFree>(final_name);
    const int renamed = core::rename_no_replace(temporary.path(), free.path);
    if (renamed == 0) {
      temporary.keep();
      return CopyCopied{std::move(free.path), std::move(hash), size, facts};
    }
    if (renamed != EEXIST || free.number == UINT32_MAX) return CopyTargetFailed{free.path, os_error(renamed)};
    number = free.number + 1;
  }
}

}  // namespace moxel::index
