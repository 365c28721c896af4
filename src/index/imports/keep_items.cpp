/*
 * Brings chosen photos of an open source into a library folder and reports what happened to each.
 * `keep_import_items` checks the request, opens a batch in the import log, lets `OrderedCopies`
 * run the copies and takes their results in item order. Each kept file is logged, then tagged if
 * asked, and last removed from the Inbox when it came from there. A file that cannot be copied is
 * counted and the run goes on, while a database error ends it.
 */
#include "index/imports/keep_items.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "core/calendar.hpp"
#include "core/files.hpp"
#include "core/core_error.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "core/user_tags.hpp"
#include "core/write_failures.hpp"
#include "index/imports/import_log.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/ordered_copies.hpp"
#include "index/imports/verified_copy.hpp"
#include "index/library_folders.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/folder_walk.hpp"
#include "index/scan/scan_run.hpp"
#include "index/undo/user_tags.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Limits the texts in the report, not the counting: with 8 failures `failed` is 8 and `problems`
// has 5 entries.
constexpr std::size_t kMostProblems = 5;
constexpr auto kProgressGap = std::chrono::milliseconds(150);

// A negative size cast straight to unsigned would become a huge number and spoil the byte totals.
std::uint64_t size_or_zero(std::int64_t size) { return size < 0 ? 0 : static_cast<std::uint64_t>(size); }

void add_problem(ImportReport& report, std::string text) {
  if (report.problems.size() < kMostProblems) report.problems.push_back(std::move(text));
}

std::string item_name(const std::string& path) {
  auto name = core::path_file_name(path);
  return name ? core::to_valid_utf8(*name) : std::string("unnamed");
}

// From the Inbox on the same file system a kept file is renamed into place: the bytes do not
// move, so there is nothing to check. Across file systems it is a checked copy, and the caller
// deletes the original.
CopyResult move_or_copy(const fs::path& source, const fs::path& target, std::string_view name, bool from_inbox,
                        const CopyProgress& progress) {
  if (from_inbox) {
    std::error_code made;
    fs::create_directories(target, made);
    if (made) return CopyTargetFailed{target, {made.value(), core::os_error_text(made.value())}};
    struct stat facts {};
    // The facts are taken before the rename, since afterwards the source path no longer leads to
    // the file.
    if (::stat(source.c_str(), &facts) != 0) return CopyUnreadable{{errno, core::os_error_text(errno)}};
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    const CopiedSource moved{size, modified_ms_of(facts)};
    // Another file may take the free name between the look and the rename. The rename then fails
    // with EEXIST instead of overwriting, and the search goes on from the next number.
    for (std::uint32_t first = 0;;) {
      TargetName name_found = free_target_name(source, size, target, name, first);
      if (auto* there = std::get_if<TargetAlreadyThere>(&name_found)) return CopyAlreadyThere{there->path, moved};
      if (auto* failed = std::get_if<CopyUnreadable>(&name_found)) return *failed;
      if (auto* failed = std::get_if<CopyTargetFailed>(&name_found)) return *failed;
      const auto& free = std::get<TargetFree>(name_found);
      const int renamed = core::rename_no_replace(source, free.path);
      if (renamed == 0) return CopyCopied{free.path, {}, size, moved};
      // The source and target are on different file systems, where a rename cannot work; leaving
      // the loop leads to the checked copy below.
      if (renamed == EXDEV) break;
      if (renamed != EEXIST) return CopyTargetFailed{free.path, {renamed, core::os_error_text(renamed)}};
      first = free.number + 1;
    }
  }
  // The import log keeps the file's size and time, not its hash.
  return copy_photo_verified(source, target, name, true, progress, SourceHash::Unwanted);
}

// Deletes the original of a kept file and then its row. If the file cannot be deleted the row
// stays, so that the two still match, and the report gets a line; `failure` carries database
// errors alone. A file already gone loses just its row.
void remove_kept_from_inbox(const LibraryDb& db, const KeepRequest& request, const PhotoRow& item, ImportReport& report,
                            core::Status& failure) {
  if (!request.inbox) return;
  std::error_code gone;
  const bool present = fs::symlink_status(item.path, gone).type() != fs::file_type::not_found;
  if (present) {
    // Only a file that lies in the Inbox on disk is ever deleted, whatever its row says.
    if (!path_is_inside_on_disk(*request.inbox, item.path)) return;
    if (::unlink(item.path.c_str()) != 0 && errno != ENOENT) {
      auto name = core::path_file_name(item.path);
      add_problem(report, (name ? core::to_valid_utf8(*name) : std::string()) +
                              ": kept, but could not be removed from the Inbox (" + core::write_failure_reason(errno) +
                              ")");
      return;
    }
  }
  failure = remove_source_photo(db, item.id);
}

}  // namespace

std::span<const std::string_view> json_variants(FilingLayout) {
  static constexpr std::array<std::string_view, 3> kNames{"year-date", "year-month", "flat"};
  return kNames;
}

std::string_view json_refusal(FilingLayout) { return "That way of filing photos is not known."; }

fs::path keep_target_folder(FilingLayout layout, const fs::path& destination, std::optional<std::int64_t> taken_at) {
  switch (layout) {
    case FilingLayout::Flat: return destination;
    case FilingLayout::YearDate: return dated_subfolder(destination, taken_at);
    case FilingLayout::YearMonth: {
      // Without a time the photo goes to "Undated" directly under the destination, with no month
      // folder.
      if (!taken_at) return destination / "Undated";
      const std::string date = core::day_text(core::day_number(*taken_at));
      // Cut from the end, so a longer year would stay whole: of a ten-character day text, cutting
      // 6 leaves the four of the year and cutting 3 leaves year and month, which makes
      // "year/year-month".
      return destination / date.substr(0, date.size() - 6) / date.substr(0, date.size() - 3);
    }
  }
  // Reached when `layout` holds a value outside the three enumerators.
  return destination;
}

// Returns the trimmed name; an absent text and one of nothing but spaces both mean no subfolder.
// An invalid name is an error and is not repaired.
core::Result<std::optional<std::string>> validate_folder_name(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const std::string trimmed(core::trim_unicode_space(*text));
  if (trimmed.empty()) return std::optional<std::string>();
  // The length is counted in code points, not bytes, so 80 two-byte letters are still accepted.
  // Reading the first and last character is sound because the empty text has returned above.
  bool fine = core::is_valid_utf8(trimmed) && core::code_point_count(trimmed) <= 80 && trimmed.front() != '.' &&
              trimmed.back() != '.' && !core::has_control_character(trimmed) &&
              trimmed.find_first_of("\\/:*?\"<>|") == std::string::npos;
  if (!fine)
    return core::CoreError::invalid(
        "A folder name cannot have \\ / : * ? \" < > | in it, or start or end with a dot, and is at most 80 "
        "characters.");
  return std::optional<std::string>(trimmed);
}

namespace {

// A file kept in the library: where it is, and the source file as it was when kept.
struct KeptFile {
  fs::path path;
  CopiedSource source;
};

// Counts one copy in the report; the file when it was kept (copied, or found there already).
std::optional<KeptFile> count_copy_result(const CopyResult& result, const std::string& name, ImportReport& report) {
  // The file is returned for the last two cases alone, which tells the caller to log it. A file
  // found there already adds nothing to `bytes`, and a stopped copy matches no branch and is not
  // counted.
  if (const auto* unreadable = std::get_if<CopyUnreadable>(&result)) {
    ++report.failed;
    add_problem(report, name + ": " + unreadable_original_text(unreadable->error));
  } else if (const auto* unwritten = std::get_if<CopyTargetFailed>(&result)) {
    ++report.failed;
    add_problem(report, name + ": cannot write " + unwritten->path.string() + " (" +
                            core::write_failure_reason(unwritten->error.code) + ")");
  } else if (std::holds_alternative<CopyMismatch>(result)) {
    ++report.failed;
    add_problem(report, name + ": the copy did not match the original and was removed");
  } else if (const auto* there = std::get_if<CopyAlreadyThere>(&result)) {
    ++report.already;
    return KeptFile{there->path, there->source};
  } else if (const auto* copied = std::get_if<CopyCopied>(&result)) {
    ++report.copied;
    report.bytes += copied->bytes;
    return KeptFile{copied->path, copied->source};
  }
  return std::nullopt;
}

}  // namespace

// The id has to be one of the library's folders, so a source cannot be the target, and a folder
// that is absent at the moment is refused before anything is copied.
core::Result<std::string> keep_destination(const LibraryDb& db, std::int64_t folder_id) {
  MOXEL_ASSIGN_OR_RETURN(auto folders, library_folder_paths(db));
  for (const auto& f : folders) {
    if (f.id != folder_id) continue;
    if (auto absent = absent_folder_message(f.path)) return core::CoreError::invalid(*absent);
    return f.path;
  }
  return core::CoreError::invalid("Choose one of your library folders to keep into.");
}

core::Result<ImportReport> keep_import_items(const LibraryDb& db, const KeepRequest& request,
                                             const std::atomic<bool>& stop, const KeepProgressSink& progress) {
  // The source, destination, subfolder name, items and tag are all checked before the batch row is
  // written, so a refused request leaves no batch behind.
  MOXEL_ASSIGN_OR_RETURN(auto sources, list_sources(db));
  const SourceFolder* source = nullptr;
  for (const auto& s : sources)
    if (s.id == request.source_id) source = &s;
  if (!source) return core::CoreError::invalid("That is not an open source.");

  MOXEL_ASSIGN_OR_RETURN(fs::path destination, keep_destination(db, request.dest_folder_id));
  MOXEL_ASSIGN_OR_RETURN(auto subfolder, validate_folder_name(request.subfolder));
  if (subfolder) destination /= *subfolder;

  std::vector<PhotoRow> items;
  std::uint64_t bytes_total = 0;
  for (std::int64_t id : request.photo_ids) {
    MOXEL_ASSIGN_OR_RETURN(auto row, photo_by_id(db, id));
    // Ids that are unknown, belong to another source or are marked missing are left out without a
    // problem text, and they do not count in the totals.
    if (!row || row->folder_id != request.source_id || row->missing) continue;
    bytes_total += size_or_zero(row->size);
    items.push_back(std::move(*row));
  }
  if (request.tag && !core::normalize_user_tag(*request.tag))
    return core::CoreError::invalid("Type a name for the tag, up to 60 characters.");

  MOXEL_ASSIGN_OR_RETURN(const std::int64_t batch,
                         start_import_batch(db, source->source_key, source->label, request.dest_folder_id));
  ImportReport report;
  report.batch = batch;
  // These have no photo row to copy from, so they go straight into the report as failed and are
  // not part of `total`.
  for (const std::string& path : request.unnamed) {
    ++report.failed;
    add_problem(report,
                item_name(path) + ": not imported, its name is not valid text (rename it and read the source again)");
  }
  const std::uint64_t total = items.size();
  std::uint64_t bytes_done = 0;
  // The count moves from the copies under way to the items taken, which may differ a little (a
  // file that changed since the scan): what is shown never goes back.
  std::uint64_t bytes_shown = 0;
  auto emit = [&](KeepProgress p) {
    // If 900 bytes were shown while a copy ran and the next call brings 800, 900 is sent again.
    p.bytes_done = bytes_shown = std::max(bytes_shown, p.bytes_done);
    if (progress) progress(p);
  };
  std::optional<Clock::time_point> last_sent;

  // Three lists with the same index as `items`. The copy callback below reads `items`, `targets`
  // and `names` by reference, so they must not change once the copies have been set up.
  std::vector<std::string> names, name_keys;
  std::vector<fs::path> targets;
  names.reserve(total);
  name_keys.reserve(total);
  targets.reserve(total);
  for (const PhotoRow& item : items) {
    names.push_back(item_name(item.path));
    targets.push_back(keep_target_folder(request.layout, destination, item.taken_at));
    // The full wished-for path, so two items have equal keys when they would land under the same
    // name in the same folder.
    name_keys.push_back((targets.back() / names.back()).string());
  }
  OrderedCopies copies(
      name_keys,
      [&](std::size_t i, const CopyProgress& on_copy) {
        return move_or_copy(items[i].path, targets[i], names[i], request.inbox.has_value(), on_copy);
      },
      stop);

  for (std::uint64_t i = 0; i < total; ++i) {
    const PhotoRow& item = items[i];
    emit({i, total, bytes_done, bytes_total});
    const std::string& name = names[i];
    const std::uint64_t size = size_or_zero(item.size);
    std::optional<CopyResult> taken = copies.take(
        i,
        [&](std::uint64_t under_way) {
          const auto now = Clock::now();
          // The first report of a running copy goes out at once, since nothing was sent before;
          // later ones wait for the gap, which is shared by all items.
          if (last_sent && now - *last_sent < kProgressGap) return;
          last_sent = now;
          // Capped at the total, because a file that grew since the scan can bring more bytes than
          // were added up for it.
          emit({i, total, std::min(bytes_total, bytes_done + under_way), bytes_total});
        },
        kProgressGap);
    // Copies that ended after a stop are still logged: their files are in the folder.
    if (!taken || std::holds_alternative<CopyStopped>(*taken)) {
      report.stopped = true;
      // Goes on to the next item instead of leaving the loop, so that the results of later copies
      // are still taken.
      continue;
    }
    // The log names a file by its path below the source, so the entry does not depend on where the
    // source was opened.
    const std::string relative = strip_folder_prefix(source->path, item.path);
    if (const std::optional<KeptFile> kept = count_copy_result(*taken, name, report)) {
      // The log holds the file as it was kept, not as the scan saw it: a card file cut short
      // after the scan must not count as kept at the size it no longer has.
      MOXEL_RETURN_IF_ERROR(log_imported_file(db, batch, source->source_key, relative,
                                              static_cast<std::int64_t>(kept->source.bytes), kept->source.mtime_ms,
                                              std::nullopt, kept->path.string()));
      // The log and the tag come before the removal: if either fails the function returns while
      // the original is still in the Inbox.
      if (request.tag) MOXEL_RETURN_IF_ERROR(add_user_tag_by_path(db, kept->path.string(), *request.tag));
      core::Status removed;
      remove_kept_from_inbox(db, request, item, report, removed);
      MOXEL_RETURN_IF_ERROR(removed);
    }
    // Adds the size from the scan, for failed items too, so the sum reaches `bytes_total` when no
    // item was stopped, whatever was really copied.
    bytes_done += size;
  }
  emit({total, total, bytes_done, bytes_total});
  return report;
}

}  // namespace moxel::index
