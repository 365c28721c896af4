#include "index/exports/export_files.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/part_files.hpp"
#include "core/write_failures.hpp"

namespace moxel::index {
namespace {

// Renames `from` to the first free name of `name` in `folder`; the final path or the errno value.
std::pair<std::filesystem::path, int> rename_to_free_name(const std::filesystem::path& from,
                                                          const std::filesystem::path& folder, std::string_view name) {
  for (std::uint64_t n = 1; n < 100000; ++n) {
    std::filesystem::path candidate = folder / export_numbered_name(name, n);
    const int renamed = core::rename_no_replace(from, candidate);
    if (renamed == 0) return {candidate, 0};
    if (renamed != EEXIST) return {candidate, renamed};
  }
  return {folder, EEXIST};
}

constexpr const char* kExportPartPrefix = ".moxel-export-";

}  // namespace

std::string export_error_text(int code) { return core::write_failure_reason(code); }

std::string export_numbered_name(std::string_view name, std::uint64_t n) {
  if (n <= 1) return std::string(name);
  core::FileNameParts parts = core::split_file_name(name);
  if (parts.stem.empty()) parts.stem = "file";
  return parts.stem + " (" + std::to_string(n) + ")" + parts.extension;
}

WrittenExportFile write_export_file(const std::filesystem::path& folder, std::string_view name,
                                    std::span<const std::uint8_t> bytes) {
  core::remove_stale_part_files_once(folder, kExportPartPrefix);
  core::FreshFile made = core::open_part_file(folder, kExportPartPrefix);
  // A failure names the file being made, not the temporary of ours it is written under.
  if (!made.ok()) return {folder / name, made.error};
  const std::filesystem::path temporary = made.path;
  int error = core::write_all(made.file.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (error == 0 && ::fsync(made.file.fd()) != 0) error = errno;
  if (const int closed = core::close_file(made.file); error == 0) error = closed;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return {folder / name, error};
  }
  auto [path, renamed] = rename_to_free_name(temporary, folder, name);
  if (renamed != 0) {
    ::unlink(temporary.c_str());
    return {path, renamed};
  }
  return {path, 0};
}

namespace {

struct FdOutput {
  core::FileHandle file;
  int error = 0;
};

uLong ZCALLBACK zip_write(voidpf opaque, voidpf, const void* buf, uLong size) {
  auto* out = static_cast<FdOutput*>(opaque);
  if (const int error = core::write_all(out->file.fd(), {static_cast<const char*>(buf), size}); error != 0) {
    out->error = error;
    return 0;
  }
  return size;
}
ZPOS64_T ZCALLBACK zip_tell(voidpf opaque, voidpf) {
  auto* out = static_cast<FdOutput*>(opaque);
  const off_t at = ::lseek(out->file.fd(), 0, SEEK_CUR);
  if (at < 0) out->error = errno;
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}
long ZCALLBACK zip_seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  auto* out = static_cast<FdOutput*>(opaque);
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  if (::lseek(out->file.fd(), static_cast<off_t>(offset), whence) < 0) {
    out->error = errno;
    return -1;
  }
  return 0;
}
int ZCALLBACK zip_error(voidpf opaque, voidpf) { return static_cast<FdOutput*>(opaque)->error; }
voidpf ZCALLBACK zip_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK zip_read(voidpf, voidpf, void*, uLong) { return 0; }
int ZCALLBACK zip_close(voidpf, voidpf) { return 0; }

zip_fileinfo entry_info() {
  zip_fileinfo info{};
  info.tmz_date.tm_year = 1980;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  return info;
}

constexpr uLong kUtf8NamesFlag = 1u << 11;

constexpr const char* kEntryChangedText = "the file changed while it was copied";

}  // namespace

// The archive's bytes go through our own descriptor, so a failed write keeps its errno value and
// the file is the one created exclusively, not one opened again by name.
struct ExportZipWriter::Output {
  FdOutput io;
};

core::Result<std::unique_ptr<ExportZipWriter>> ExportZipWriter::create(const std::filesystem::path& zip_path) {
  const std::filesystem::path folder = zip_path.has_parent_path() ? zip_path.parent_path() : std::filesystem::path(".");
  // Named for this process, so that one a killed run left is known for stale and swept.
  core::remove_stale_part_files_once(folder, kExportPartPrefix);
  core::FreshFile made = core::open_part_file(folder, kExportPartPrefix);
  if (!made.ok()) return core::CoreError::io(export_error_text(made.error));
  std::unique_ptr<ExportZipWriter> writer(new ExportZipWriter());
  writer->final_ = zip_path;
  writer->temporary_ = made.path;
  writer->output_ = std::make_unique<Output>();
  writer->output_->io.file = std::move(made.file);
  zlib_filefunc64_def io{};
  io.zopen64_file = zip_open;
  io.zread_file = zip_read;
  io.zwrite_file = zip_write;
  io.ztell64_file = zip_tell;
  io.zseek64_file = zip_seek;
  io.zclose_file = zip_close;
  io.zerror_file = zip_error;
  io.opaque = &writer->output_->io;
  writer->zip_ = zipOpen2_64(made.path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!writer->zip_) return core::CoreError::io("the zip file could not be started");
  return writer;
}

ExportZipWriter::~ExportZipWriter() {
  // The library's close still writes through the descriptor, which the output closes after it.
  if (zip_) zipClose(zip_, nullptr);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string ExportZipWriter::failure_text(int code) const {
  if (output_->io.error != 0) return export_error_text(output_->io.error);
  return "the zip file could not be written (zip error " + std::to_string(code) + ")";
}

std::string ExportZipWriter::begin_stored(std::string_view name, std::uint64_t size) {
  const zip_fileinfo info = entry_info();
  const std::string entry(name);
  // Given the ZIP64 choice, minizip writes the local header's ZIP64 field and fills in its sizes
  // only when they turn out not to fit 32 bits: an entry opened with it that stays smaller keeps
  // zeros there beside real 32-bit sizes, which 7-Zip refuses. So the choice is made only for an
  // entry that needs it; the central record's ZIP64 field (sizes, an offset past 4 GiB) and the
  // ZIP64 end records minizip adds by itself where they are needed.
  const bool zip64 = size >= kZip64EntryFrom;
  const int code =
      zipOpenNewFileInZip4_64(zip_, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NamesFlag, zip64 ? 1 : 0);
  if (code != ZIP_OK) return failure_text(code);
  in_entry_ = true;
  zip64_entry_ = zip64;
  entry_bytes_ = 0;
  return {};
}

std::string ExportZipWriter::begin_deflated(std::string_view name) {
  const zip_fileinfo info = entry_info();
  const std::string entry(name);
  const int code =
      zipOpenNewFileInZip4_64(zip_, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NamesFlag, 0);
  if (code != ZIP_OK) return failure_text(code);
  in_entry_ = true;
  zip64_entry_ = false;
  entry_bytes_ = 0;
  return {};
}

std::string ExportZipWriter::write(const void* data, std::size_t size) {
  if (!zip64_entry_ && entry_bytes_ + size >= kZip64EntryFrom) return kEntryChangedText;
  entry_bytes_ += size;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The library takes at most 4 GiB - 1 per call.
  while (size > 0) {
    const unsigned part = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int code = zipWriteInFileInZip(zip_, bytes, part);
    if (code != ZIP_OK) return failure_text(code);
    bytes += part;
    size -= part;
  }
  return {};
}

std::string ExportZipWriter::end_entry() {
  in_entry_ = false;
  const int code = zipCloseFileInZip(zip_);
  if (code != ZIP_OK) return failure_text(code);
  if (zip64_entry_ && entry_bytes_ < kZip64EntryFrom) return kEntryChangedText;
  return {};
}

core::Result<std::filesystem::path> ExportZipWriter::finish() {
  const int code = zipClose(zip_, nullptr);
  zip_ = nullptr;
  if (code != ZIP_OK) return core::CoreError::io(failure_text(code));
  if (::fsync(output_->io.file.fd()) != 0) return core::CoreError::io(export_error_text(errno));
  if (const int closed = core::close_file(output_->io.file); closed != 0)
    return core::CoreError::io(export_error_text(closed));
  const std::filesystem::path folder = final_.has_parent_path() ? final_.parent_path() : std::filesystem::path(".");
  auto [path, renamed] = rename_to_free_name(temporary_, folder, final_.filename().string());
  if (renamed != 0) return core::CoreError::io(export_error_text(renamed));
  temporary_.clear();
  return path;
}

}  // namespace moxel::index
