/*
 * Looks into a zip and extracts its photos and videos to an Inbox folder, which is then read like
 * any other source. import_zip_extract does the checks, takes the extracting slot, makes the
 * folder and adds the source on the caller's thread; only the unpacking runs as a job. That job
 * writes the entries, gives the slot back, sends the done event and starts the read. A mark in the
 * folder says that it is unfinished, and a later extraction of the same zip goes on from there.
 * The look and the extraction share one cached listing, kept under listing_mutex.
 */
#include "app/import/zip_extraction.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "app/import/open_sources.hpp"
#include "core/log.hpp"
#include "core/part_files.hpp"
#include "core/read_failures.hpp"
#include "core/text.hpp"
#include "core/write_failures.hpp"
#include "index/destination_look.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/zip_listing.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

// A zip is listed once for its look and once more only when it changed before its extraction: a
// listing of half a million entries is not made twice for one choice.
core::Result<std::shared_ptr<const index::ZipListing>> zip_listing_of(const index::LibraryDb& db, ImportState& import,
                                                                      const std::string& path) {
  auto identity = index::zip_source_key(path);
  // The path and the zip's identity together, so that a changed zip at the same path misses the
  // cache. When the identity cannot be read the key stays empty, and the listing is made but not
  // stored.
  const std::string key = identity.ok() ? path + "\n" + *identity : std::string();
  if (!key.empty()) {
    core::MutexLock lock(import.listing_mutex);
    if (import.listing && import.listing_key == key) return import.listing;
  }
  // Made outside the lock, so that a long listing does not block others. Two callers may then both
  // list, and the later one's result is the one kept.
  MOXEL_ASSIGN_OR_RETURN(auto made, index::list_zip_source(path));
  auto listing = std::make_shared<const index::ZipListing>(std::move(made));
  if (!key.empty()) {
    core::MutexLock lock(import.listing_mutex);
    import.listing_key = key;
    import.listing = listing;
  }
  return listing;
}

// An entry already in place from an earlier, interrupted run: entries are renamed into place only
// when whole, and their targets are unique within the folder.
bool entry_already_extracted(const fs::path& folder, const index::ZipListEntry& entry) {
  // lstat does not follow links, so a link at the target is not taken for the extracted file. The
  // size must equal the listed one as well.
  struct stat facts {};
  return ::lstat((folder / entry.target).c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
         static_cast<std::uint64_t>(facts.st_size) == entry.size;
}

// What the preparation hands to the job. With already_open set there is nothing to run: only
// `source` is filled in, and the listing, folder and stop flag are empty.
struct ZipExtraction {
  std::shared_ptr<const index::ZipListing> listing;
  fs::path folder;
  std::int64_t source = 0;
  bool already_open = false;
  std::shared_ptr<std::atomic<bool>> stop;  // this extraction's own
};

// Ends in one of three ways: the source is already open, an unfinished extraction goes on in its
// old folder, or a new folder and source are made. In the last two the extracting slot is held on
// return, and the caller must see that it is released.
core::Result<ZipExtraction> extract_zip_to_inbox(const ImportServices& state, ImportState& import,
                                                 const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto listing, zip_listing_of(*state.library, import, path));
  auto key = index::zip_source_key(path);
  if (!key.ok()) return core::CoreError::invalid(core::could_not_read_sentence("That zip", key.error()));
  // Comes before the sources are listed, because the loop below compares their stored keys with
  // this one exactly.
  MOXEL_RETURN_IF_ERROR(index::take_up_lower_cased_zip_key(*state.library, *key));
  MOXEL_ASSIGN_OR_RETURN(auto sources, index::list_sources(*state.library));
  for (const auto& source : sources) {
    if (source.source_key != *key) continue;
    // An extraction that was stopped or cut off by the end of the program goes on where it was.
    if (!index::inbox_extraction_unfinished(source.path)) return ZipExtraction{{}, {}, source.id, true, nullptr};
    // The source is known here, so the slot is taken in its name at once. If the slot is busy the
    // source is reported as already open and no second job starts.
    auto stop = import.extracting.try_take(source.id);
    if (!stop) return ZipExtraction{{}, {}, source.id, true, nullptr};
    return ZipExtraction{std::move(listing), source.path, source.id, false, std::move(stop)};
  }
  // No source has this key once the loop is through, so any open source at all is a refusal here.
  MOXEL_RETURN_IF_ERROR(check_no_other_import_open(*state.library, *key));
  if (listing->bytes == 0) return core::CoreError::invalid("There are no photos or videos in this zip.");
  MOXEL_ASSIGN_OR_RETURN(const index::DestinationFacts inbox,
                         index::look_at_destination(state.folders.inbox_dir.string()));
  // Unknown free space counts as none, which refuses the zip, since an empty listing has been
  // turned away already.
  const std::uint64_t free = inbox.free_bytes.value_or(0);
  if (listing->bytes > free)
    return core::CoreError::invalid("This zip needs " + core::format_byte_size(listing->bytes) + " but only " +
                                    core::format_byte_size(free) + " is free where the Inbox is.");
  // Taken without a source, because the id exists only after add_source_folder; set_source fills
  // it in below.
  auto stop = import.extracting.try_take(std::nullopt);
  if (!stop) return core::CoreError::invalid("Another zip is being extracted. Try again when it is done.");
  // The slot is taken for the folder and the source made below; a failure gives it back.
  struct Release {
    ImportJobSlot* slot;
    ~Release() {
      if (slot) slot->release();
    }
  } release{&import.extracting};
  std::string name = last_component_text(path);
  if (name.empty()) name = "zip";
  auto folder = index::make_inbox_folder_for_zip(state.folders.inbox_dir, name);
  if (!folder.ok())
    return core::CoreError::invalid("The Inbox folder cannot be made (" + core::write_failure_reason(folder.error()) +
                                    ").");
  // Marked before the source is added, so that a run cut off at any later moment is found
  // unfinished and goes on, instead of passing for a whole one.
  if (auto marked = index::mark_inbox_extraction_unfinished(*folder); !marked.ok()) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return core::CoreError::invalid("The Inbox folder cannot be made (" + core::write_failure_reason(marked.error()) +
                                    ").");
  }
  auto checked = index::check_inbox_folder(*folder, state.folders.inbox_dir);
  auto id = checked.ok() ? index::add_source_folder(*state.library, *checked, *key, name)
                         : core::Result<std::int64_t>(std::move(checked).error());
  // Without a source the folder would belong to nothing, so it is deleted again.
  if (!id.ok()) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return std::move(id).error();
  }
  import.extracting.set_source(*id);
  // The slot now goes with the returned extraction: the job releases it at its end, or
  // import_zip_extract when no job starts.
  release.slot = nullptr;
  return ZipExtraction{std::move(listing), std::move(*folder), *id, false, std::move(stop)};
}

// Fails as a whole only when the zip cannot be opened or the folder cannot be made. An entry that
// fails is counted in the report and the run goes on to the next.
core::Result<ZipExtractReport> run_zip_extraction(const index::LibraryDb& db, ImportState& import,
                                                  const std::string& zip_path, const ZipExtraction& x) {
  MOXEL_ASSIGN_OR_RETURN(auto reader, index::ZipReader::open(zip_path));
  std::error_code made;
  fs::create_directories(x.folder, made);
  if (made)
    return core::CoreError::invalid("The Inbox folder cannot be made (" + core::write_failure_reason(made.value()) +
                                    ").");
  std::vector<const index::ZipListEntry*> ready;
  std::uint64_t bytes_total = 0;
  for (const auto& entry : x.listing->entries)
    if (entry.status == index::ZipEntryStatus::Ready) {
      // Points into the listing, which x.listing keeps alive even if the cached one is replaced
      // meanwhile.
      ready.push_back(&entry);
      bytes_total += entry.size;
    }
  // What an extraction cut off by the end of the program was writing is of no use to anyone; the
  // folder is noted first, so that the next start sweeps what a kill of this run would leave.
  core::note_part_folder(x.folder, index::kExtractPartPrefix, true);
  core::remove_stale_part_files(x.folder, index::kExtractPartPrefix, true);
  ZipExtractReport report;
  ImportExtractProgress progress{x.source, 0, ready.size(), 0, bytes_total, 0, 0};
  using Clock = std::chrono::steady_clock;
  // Set one second back, so that the first call of the progress function passes the 150 ms check.
  Clock::time_point last = Clock::now() - std::chrono::seconds(1);
  for (const auto* entry : ready) {
    if (x.stop->load()) {
      report.stopped = true;
      break;
    }
    emit_import_event(import, kImportExtractEvent, progress);
    // Counts as extracted, so a continued run reports the whole zip: with 4 of 10 entries in place
    // and the other 6 written now, `extracted` ends at 10.
    if (entry_already_extracted(x.folder, *entry)) {
      ++report.extracted;
      report.bytes += entry->size;
      progress.bytes_done += entry->size;
      (entry->kind == 1 ? progress.videos : progress.photos) += 1;
      ++progress.done;
      continue;
    }
    auto outcome = index::extract_zip_source(*reader, *entry, x.folder, *x.stop, [&](std::uint64_t written) {
      if (Clock::now() - last < std::chrono::milliseconds(150)) return;
      last = Clock::now();
      ImportExtractProgress now = progress;
      // Works on a copy, since `progress` itself moves only by finished entries: 300 bytes done
      // and 50 written show as 350. The cap keeps the figure within the total should an entry
      // unpack to more than its listed size.
      now.bytes_done = std::min(bytes_total, progress.bytes_done + written);
      emit_import_event(import, kImportExtractEvent, now);
    });
    if (auto* done = std::get_if<index::EntryExtracted>(&outcome)) {
      ++report.extracted;
      report.bytes += done->bytes;
      // Progress adds the listed size, because the total is a sum of listed sizes; the report adds
      // the bytes really written.
      progress.bytes_done += entry->size;
      (entry->kind == 1 ? progress.videos : progress.photos) += 1;
    } else if (std::holds_alternative<index::EntryStopped>(outcome)) {
      report.stopped = true;
      break;
    } else {
      // A failed entry still moves the progress on, so that the bar reaches its end. The reasons
      // are kept for the first five only: 8 failures give a count of 8 and 5 lines.
      ++report.failed;
      progress.bytes_done += entry->size;
      if (report.problems.size() < 5)
        report.problems.push_back(entry->name + " " + std::get<index::EntryFailed>(outcome).reason);
    }
    ++progress.done;
  }
  // The entry a stop interrupted is not counted: 3 extracted and 1 failed before a stop in the
  // fifth gives 4.
  progress.done = report.stopped ? report.extracted + report.failed : ready.size();
  emit_import_event(import, kImportExtractEvent, progress);
  // A stopped run keeps its unfinished mark, which is what lets the next extraction of this zip go
  // on. Failed entries do not keep the folder from being marked finished.
  if (!report.stopped)
    core::log_if_failed(index::mark_inbox_extraction_finished(x.folder), "[import] marking the zip's folder whole");
  return report;
}

// The body of the extraction job. The slot is free before the done event, so that another
// extraction can follow at once. The read is started after a stop or a failure too, so that
// whatever reached the folder is listed.
void import_extract_thread(const ImportServices& state, ImportState& import, const std::string& zip_path,
                           const ZipExtraction& x) {
  auto report = run_zip_extraction(*state.library, import, zip_path, x);
  import.extracting.release();
  ImportExtractDone done{x.source, {}, {}};
  if (report.ok()) done.report = std::move(report).value();
  else done.error = core::user_message(report.error());
  emit_import_event(import, kImportExtractDoneEvent, done);
  import_rescan(state, import, x.source);
}

}  // namespace

core::Result<ZipLook> import_zip_look(const ImportServices& state, ImportState& import, const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto shared, zip_listing_of(*state.library, import, path));
  const index::ZipListing& listing = *shared;
  ZipLook look;
  look.name = last_component_text(path);
  if (look.name.empty()) look.name = path;
  // Copies only the counts; the long list of entries stays in the shared listing.
  look.counts = static_cast<const index::ZipCounts&>(listing);
  MOXEL_ASSIGN_OR_RETURN(const index::DestinationFacts inbox,
                         index::look_at_destination(state.folders.inbox_dir.string()));
  // Unknown free space is shown as 0, so the look says that the zip does not fit, in line with the
  // refusal in extract_zip_to_inbox.
  look.free = inbox.free_bytes.value_or(0);
  look.fits = look.counts.bytes <= look.free;
  return look;
}

// Returns the source's id as soon as the job has started; the result of the unpacking comes by
// event. For a source already open the id comes back and nothing is started.
core::Result<std::int64_t> import_zip_extract(const ImportServices& state, ImportState& import,
                                              const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto extraction, extract_zip_to_inbox(state, import, path));
  if (extraction.already_open) return extraction.source;
  const std::int64_t id = extraction.source;
  auto shared = std::make_shared<ZipExtraction>(std::move(extraction));
  if (!start_import_job(import, "zip extraction",
                        [state, &import, path, shared] { import_extract_thread(state, import, path, *shared); })) {
    // Without its thread the slot would stay taken and every later zip be refused.
    import.extracting.release();
    // The folder and its source stay, still marked unfinished, so trying again takes them up where
    // they are.
    return core::CoreError::invalid("Moxel could not start extracting that zip. Try again.");
  }
  return id;
}

}  // namespace moxel::app
