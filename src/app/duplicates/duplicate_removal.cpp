#include "app/duplicates/duplicate_removal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <filesystem>
#include <system_error>

#include "app/media/item_files.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/duplicates/kept_copies.hpp"
#include "index/duplicates/trash_moves.hpp"
#include "index/scan/folder_walk.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::app {
namespace {

// Whether `kept` is, on disk now, another file with exactly the bytes of `leaving`. The library's
// hashes may be seconds old: a copy deleted or changed outside since then must not be counted on.
// Both are read only as files of the library: a link in either's place compares as nothing.
bool another_file_with_same_bytes(const index::LibraryDb& db, const index::PhotoRow& leaving,
                                  const index::PhotoRow& kept) {
  auto a = open_item_file(db, leaving);
  auto b = open_item_file(db, kept);
  if (!a.ok() || !b.ok()) return false;
  struct stat fa {
  }, fb{};
  if (::fstat(a->fd(), &fa) != 0 || ::fstat(b->fd(), &fb) != 0) return false;
  // One file under two names (a hard link, a bind mount) is not a second copy.
  if (fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino) return false;
  if (fa.st_size != fb.st_size) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    const ssize_t got = ::read(a->fd(), x.data(), x.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(got)) {
      const ssize_t more = ::read(b->fd(), y.data() + have, static_cast<std::size_t>(got) - have);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return false;
      have += static_cast<std::size_t>(more);
    }
    if (std::memcmp(x.data(), y.data(), have) != 0) return false;
  }
}

bool a_kept_copy_is_on_disk(const index::LibraryDb& db, const index::PhotoRow& row,
                            const std::vector<std::int64_t>& given) {
  auto kept = index::kept_copies_of(db, row.id, given);
  if (!kept.ok()) return false;
  return std::any_of(kept->begin(), kept->end(), [&](const index::PhotoRow& copy) {
    return file_is_still_the_indexed_copy(copy) && another_file_with_same_bytes(db, row, copy);
  });
}

}  // namespace

bool file_is_still_the_indexed_copy(const index::PhotoRow& row) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(row.path, error);
  if (error || canonical.string() != row.path) return false;
  struct stat info {};
  if (::lstat(row.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_size == row.size && index::modified_ms_of(info) == row.mtime;
}

core::Result<std::vector<std::int64_t>> remove_duplicate_copies(const index::LibraryDb& db,
                                                                platform::DesktopFiles& desktop,
                                                                const std::vector<std::int64_t>& ids) {
  MOXEL_RETURN_IF_ERROR(index::settle_unfinished_trash_move(db));
  MOXEL_ASSIGN_OR_RETURN(auto removable, index::same_hash_photos(db, ids));
  std::vector<std::int64_t> moved;
  for (const auto& row : removable) {
    if (!file_is_still_the_indexed_copy(row)) continue;
    if (!a_kept_copy_is_on_disk(db, row, ids)) continue;
    // The row is marked before the file moves and put back if it stays, so a run that ends at
    // any point leaves the two agreeing (the next start settles a move left unanswered).
    MOXEL_RETURN_IF_ERROR(index::begin_trash_move(db, row.id));
    auto trashed = desktop.move_to_trash(row.path);
    if (!trashed.ok()) core::log_failure("moving a duplicate to the Trash", trashed.error());
    const bool gone = trashed.ok() && *trashed == platform::TrashOutcome::Trashed;  // never deleted instead
    MOXEL_RETURN_IF_ERROR(index::end_trash_move(db, row.id, gone));
    if (gone) moved.push_back(row.id);
  }
  MOXEL_RETURN_IF_ERROR(index::mark_duplicates(db));
  return moved;
}

}  // namespace moxel::app
