// The one file copy of the program that lands photos in folders the user owns: keeping imported
// items, the master copy and the export all go through it. A copy is written to a temporary file
// of its own in the target folder, optionally read back and compared byte for byte with the
// source (the source's bytes are hashed once either way, when the caller keeps the hash), and only
// then given its final name, which is never one that exists already: an identical file under the
// wanted name (or a numbered one) counts as already there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/core_error.hpp"
#include "core/files.hpp"

namespace moxel::index {

// An operating-system failure as the user reads it: the system's text and " (os error N)".
struct CopyOsError {
  int code = 0;
  std::string text;
};

struct CopyUnreadable {  // the source cannot be read
  CopyOsError error;
};
struct CopyTargetFailed {  // a step in the target folder failed; `path` names the folder or file
  std::filesystem::path path;
  CopyOsError error;
};
struct CopyMismatch {};  // the written copy is not the source's bytes
struct CopyStopped {};   // the progress callable asked to stop

// "cannot read the original ({reason})", the reason in the user's words (core/read_failures.hpp).
std::string unreadable_original_text(const CopyOsError& error);
std::string unreadable_original_text(const core::CoreError& error);

using CopyFailure = std::variant<CopyUnreadable, CopyTargetFailed, CopyMismatch, CopyStopped>;

// The source as it was when it was copied (or found already there), which may differ from what a
// scan saw of it earlier: a card file cut short since is copied, and known, at its new size.
struct CopiedSource {
  std::uint64_t bytes = 0;    // its size
  std::int64_t mtime_ms = 0;  // its modification time, in milliseconds since 1970
};
struct CopyCopied {
  std::filesystem::path path{};  // the copy's final path
  std::string hash{};            // SHA-256 of the bytes read from the source, lower-case hex; empty when unwanted
  std::uint64_t bytes = 0;       // the source's size
  CopiedSource source{};
};
struct CopyAlreadyThere {
  std::filesystem::path path;  // the identical file already in the target folder
  CopiedSource source;
};

using CopyOutcome = std::variant<CopyCopied, CopyAlreadyThere>;
using CopyResult =
    std::variant<CopyCopied, CopyAlreadyThere, CopyUnreadable, CopyTargetFailed, CopyMismatch, CopyStopped>;

// Phase 0 while the source is copied, 1 while the copy is read back; `bytes` counts this file's
// bytes of that phase so far. False stops the copy.
using CopyProgress = std::function<bool(int phase, std::uint64_t bytes)>;

inline constexpr std::size_t kCopyBufferSize = 1 << 20;

// Whether the caller keeps the source's SHA-256. Hashing costs about as much processor time as the
// copy and its read-back together, so a caller that only needs the file in place goes without.
enum class SourceHash { Wanted, Unwanted };

// How the source is opened, each time it is read: without one, as any regular file the user chose
// (an import's source); a file of the library is opened as all its readers open it, from its
// library folder with no link followed (`core::open_library_file`), so a link put in its place is
// never copied.
using SourceOpener = std::function<core::Result<core::FileHandle>(const std::filesystem::path& source)>;

// The temporary file is made by the routine itself (a unique name in the target folder, created
// exclusively, never through a link) and removed by it on every outcome but `Copied`, so a caller
// never deletes a file it did not make. Folders of the target are created as needed.
CopyResult copy_photo_verified(const std::filesystem::path& source, const std::filesystem::path& target_folder,
                               std::string_view wanted_name, bool verify, const CopyProgress& progress,
                               SourceHash source_hash = SourceHash::Wanted, const SourceOpener& open_source = {});

struct TargetFree {
  std::filesystem::path path;
  std::uint32_t number = 0;  // 0 for the unchanged name
};
struct TargetAlreadyThere {
  std::filesystem::path path;
  std::uint32_t number = 0;
};
using TargetName = std::variant<TargetFree, TargetAlreadyThere, CopyUnreadable, CopyTargetFailed>;

// The first of "name", "stem-1.ext", "stem-2.ext", … from `first` on that is free in `folder`, or
// the first that holds exactly the source's bytes (same size, same SHA-256).
TargetName free_target_name(const std::filesystem::path& source, std::uint64_t source_size,
                            const std::filesystem::path& folder, std::string_view wanted_name, std::uint32_t first,
                            const SourceOpener& open_source = {});

// "IMG_1.JPG" numbered 2 is "IMG_1-2.JPG"; "README" is "README-2"; 0 keeps the name.
std::string numbered_target_name(std::string_view wanted_name, std::uint32_t number);

// root/YYYY/YYYY-MM-DD of the UTC day of `taken_at`, or root/Undated without one.
std::filesystem::path dated_subfolder(const std::filesystem::path& root, std::optional<std::int64_t> taken_at);

// Whether the error is the disk or the user's quota being full (ENOSPC, EDQUOT).
bool is_disk_full(const CopyOsError& error);

}  // namespace moxel::index
