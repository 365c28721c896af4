// Writing the files of an export: one file made in memory (a JPEG, the list file) put beside the
// others under a name that is free, and the zip archive that holds an export as one file. Neither
// ever replaces a file of the user: temporaries are made fresh and exclusively, and a final name
// is taken only when nothing has it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/core_error.hpp"

namespace moxel::index {

// A failed system call: its errno value.
struct ExportIoError {
  int code = 0;
};

// The user's text of an export failure: the reason every writer gives (core::write_failure_reason),
// such as "the disk is full".
std::string export_error_text(int code);

// Writes `bytes` under `name` in `folder`, or under "stem (2).ext", "stem (3).ext", … when the
// name is taken; the temporary is flushed to disk before it is named. The final path, or the
// error with no temporary left behind.
struct WrittenExportFile {
  std::filesystem::path path;
  int error = 0;  // 0 when written
};
WrittenExportFile write_export_file(const std::filesystem::path& folder, std::string_view name,
                                    std::span<const std::uint8_t> bytes);
// The n-th name tried: the name itself for 1, "stem (n).ext" from 2 on.
std::string export_numbered_name(std::string_view name, std::uint64_t n);

// An entry of this size or more no longer fits the 32-bit size fields (whose largest value means
// "see the ZIP64 field"), so it takes ZIP64 fields; a smaller one takes none.
inline constexpr std::uint64_t kZip64EntryFrom = 0xFFFFFFFFull;

// A zip archive being written into a fresh temporary file beside its final path. Entries carry
// UTF-8 names (the language-encoding flag), the date 1980-01-01 00:00, no permissions and no
// comment. Dropped before `finish`, the temporary is removed: a partial archive never stays.
class ExportZipWriter {
 public:
  // The temporary "{zip}.part" (numbered when that is taken) is created exclusively.
  static core::Result<std::unique_ptr<ExportZipWriter>> create(const std::filesystem::path& zip_path);
  ~ExportZipWriter();
  ExportZipWriter(const ExportZipWriter&) = delete;
  ExportZipWriter& operator=(const ExportZipWriter&) = delete;

  // A stored entry of `size` bytes; ZIP64 when that is at least kZip64EntryFrom. An entry whose
  // bytes cross that line while they are written (a file that grew or shrank meanwhile) is refused,
  // since its local header was written for the size it had. Empty text on success, else the
  // failure as the user reads it.
  std::string begin_stored(std::string_view name, std::uint64_t size);
  // A deflated entry (level 6).
  std::string begin_deflated(std::string_view name);
  std::string write(const void* data, std::size_t size);
  std::string end_entry();
  // Writes the central directory and renames the temporary to the zip path, never over a file that
  // appeared there meanwhile (the next free name " (2)", " (3)", … is taken then). The final path.
  core::Result<std::filesystem::path> finish();

 private:
  ExportZipWriter() = default;
  std::string failure_text(int code) const;

  struct Output;
  std::unique_ptr<Output> output_;
  void* zip_ = nullptr;
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  bool in_entry_ = false;
  bool zip64_entry_ = false;
  std::uint64_t entry_bytes_ = 0;
};

}  // namespace moxel::index
