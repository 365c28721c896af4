#include "app/import/import_state.hpp"
#include "app/runtime/state_services.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <limits>
#include <system_error>
#include <functional>

#include "analysis/media_facts.hpp"
#include "app/folders/data_folder_refusal.hpp"
#include "app/folders/folder_states.hpp"
#include "app/scan/scan_services.hpp"
#include "core/clock.hpp"
#include "core/part_files.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "image/photo_probe.hpp"
#include "image/posters.hpp"
#include "image/thumbs.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/source_scan.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOtherImportOpen = "Another import is open. Keep or discard its photos first.";
// A source whose read was stopped lists only what was read before the stop.
constexpr std::string_view kReadStoppedWarning =
    "The source was not read to its end, so some of its photos and videos may be missing here; read it again "
    "to see them all.";

template <class T>
void emit_record(const ImportState& import, EventKind<T> event, const T& record) {
  if (import.events) emit_event(*import.events, event, record);
}

bool is_directory(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::string last_component_text(const std::string& path) {
  auto name = core::path_file_name(path);
  return name ? core::to_valid_utf8(*name) : std::string();
}

bool same_path(const std::string& a, const std::string& b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal() ||
         fs::path(a + "/").lexically_normal() == fs::path(b + "/").lexically_normal();
}

// One job of the import's group. False (with the reason logged) when the group has stopped or the
// system gives no thread.
template <class Body>
bool start_job(ImportState& import, std::string_view what, Body body) {
  auto started = import.jobs.start([body = std::move(body)](core::WorkerSignal&) mutable { body(); });
  if (started.ok()) return true;
  core::log_failure("[import] starting the " + std::string(what), started.error());
  return false;
}

core::Status check_no_other_import_open(const index::LibraryDb& db, const std::string& key) {
  MOXEL_ASSIGN_OR_RETURN(auto sources, index::list_sources(db));
  for (const auto& source : sources)
    if (source.source_key != key) return core::CoreError::invalid(std::string(kOtherImportOpen));
  return {};
}

std::vector<index::PhotoRow> photos_of_source(const index::LibraryDb& db, std::int64_t source_id) {
  index::PhotoQuery query;
  query.folder_id = source_id;
  auto photos = index::list_photos_page(db, query, 0, std::numeric_limits<std::int64_t>::max());
  return photos.ok() ? std::move(photos).value() : std::vector<index::PhotoRow>();
}

void delete_cached_files_of_photos(const DataFolders& folders, const std::vector<index::PhotoRow>& photos,
                                   const std::vector<std::int64_t>& removed) {
  for (const auto& photo : photos) {
    if (std::find(removed.begin(), removed.end(), photo.id) == removed.end()) continue;
    std::error_code ignored;
    for (image::ThumbKind kind : image::kThumbKinds)
      fs::remove(image::thumb_path(folders.thumbs_dir, kind, photo.id, photo.mtime, photo.size), ignored);
    fs::remove(image::poster_path(folders.posters_dir, photo.id, photo.mtime, photo.size), ignored);
  }
}

void forget_source_and_thumbnails(const ImportServices& state, std::int64_t source_id) {
  auto photos = photos_of_source(*state.library, source_id);
  auto removed = index::forget_source(*state.library, source_id);
  if (!removed.ok()) return;
  delete_cached_files_of_photos(state.folders, photos, *removed);
}

index::SourceFileFacts read_source_file(const fs::path& path, bool is_video) {
  image::MediaMeta meta = image::read_media_meta(path, is_video);
  index::SourceFileFacts out;
  out.facts = analysis::media_facts_of(meta);
  // The taken time of a source file is the camera's, kept apart until the keep dates it.
  out.facts.kind = is_video ? 1 : 0;
  out.facts.taken_at.reset();
  out.camera_at = meta.taken_at;
  return out;
}

void import_scan_thread(const index::LibraryDb& db, ImportState& import, std::int64_t source_id,
                        const std::atomic<bool>& stop) {
  core::SystemClock clock;
  auto counts = index::scan_import_source(
      db, source_id, stop, read_source_file,
      [&import](const index::SourceScanProgress& p) {
        emit_record(import, kImportScanEvent, ImportScanProgress{p.source, p.seen, p.indexed, p.to_index});
      },
      clock);
  import.reading.release();
  ImportScanDone done{source_id, {}, {}, {}};
  if (!counts.ok()) {
    done.error = core::user_message(counts.error());
  } else {
    if (counts->stopped) {
      done.warning = std::string(kReadStoppedWarning);
    } else {
      done.warning = index::scan_warning(*counts);
      std::lock_guard lock(import.unnamed_mutex);
      import.unnamed[source_id] = counts->unnamed;
    }
    core::log_if_failed(index::refresh_source_marks(db, source_id), "[import] marking the source's files");
    if (auto summary = index::source_summary(db, source_id); summary.ok()) done.summary = summary_record(*summary);
  }
  emit_record(import, kImportScanDoneEvent, done);
}

// A zip is listed once for its look and once more only when it changed before its extraction: a
// listing of half a million entries is not made twice for one choice.
core::Result<std::shared_ptr<const index::ZipListing>> zip_listing_of(const index::LibraryDb& db, ImportState& import,
                                                                      const std::string& path) {
  auto identity = index::zip_source_key(path);
  const std::string key = identity.ok() ? path + "\n" + *identity : std::string();
  if (!key.empty()) {
    std::lock_guard lock(import.listing_mutex);
    if (import.listing && import.listing_key == key) return import.listing;
  }
  MOXEL_ASSIGN_OR_RETURN(auto made, index::list_zip_source(path));
  auto listing = std::make_shared<const index::ZipListing>(std::move(made));
  if (!key.empty()) {
    std::lock_guard lock(import.listing_mutex);
    import.listing_key = key;
    import.listing = listing;
  }
  return listing;
}

// An entry already in place from an earlier, interrupted run: entries are renamed into place only
// when whole, and their targets are unique within the folder.
bool entry_already_extracted(const fs::path& folder, const index::ZipListEntry& entry) {
  struct stat facts {};
  return ::lstat((folder / entry.target).c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
         static_cast<std::uint64_t>(facts.st_size) == entry.size;
}

struct ZipExtraction {
  std::shared_ptr<const index::ZipListing> listing;
  fs::path folder;
  std::int64_t source = 0;
  bool already_open = false;
  std::shared_ptr<std::atomic<bool>> stop;  // this extraction's own
};

core::Result<ZipExtraction> extract_zip_to_inbox(const ImportServices& state, ImportState& import,
                                                 const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto listing, zip_listing_of(*state.library, import, path));
  auto key = index::zip_source_key(path);
  if (!key.ok()) return core::CoreError::invalid("That zip cannot be read (" + key.error().detail() + ").");
  MOXEL_ASSIGN_OR_RETURN(auto sources, index::list_sources(*state.library));
  for (const auto& source : sources) {
    if (source.source_key != *key) continue;
    // An extraction that was stopped or cut off by the end of the program goes on where it was.
    if (!index::inbox_extraction_unfinished(source.path)) return ZipExtraction{{}, {}, source.id, true, nullptr};
    auto stop = import.extracting.try_take(source.id);
    if (!stop) return ZipExtraction{{}, {}, source.id, true, nullptr};
    return ZipExtraction{std::move(listing), source.path, source.id, false, std::move(stop)};
  }
  MOXEL_RETURN_IF_ERROR(check_no_other_import_open(*state.library, *key));
  if (listing->bytes == 0) return core::CoreError::invalid("There are no photos or videos in this zip.");
  const std::uint64_t free = index::free_space_at(state.folders.inbox_dir).value_or(0);
  if (listing->bytes > free)
    return core::CoreError::invalid("This zip needs " + core::format_byte_size(listing->bytes) + " but only " +
                                    core::format_byte_size(free) + " is free where the Inbox is.");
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
    return core::CoreError::invalid("The Inbox folder cannot be made (" + folder.error().detail() + ").");
  if (auto marked = index::mark_inbox_extraction_unfinished(*folder); !marked.ok()) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return core::CoreError::invalid("The Inbox folder cannot be made (" + marked.error().detail() + ").");
  }
  auto id = index::add_source_folder(*state.library, folder->string(), *key, name);
  if (!id.ok()) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return std::move(id).error();
  }
  import.extracting.set_source(*id);
  release.slot = nullptr;
  return ZipExtraction{std::move(listing), std::move(*folder), *id, false, std::move(stop)};
}

core::Result<ZipExtractReport> run_zip_extraction(const index::LibraryDb& db, ImportState& import,
                                                  const std::string& zip_path, const ZipExtraction& x) {
  MOXEL_ASSIGN_OR_RETURN(auto reader, index::ZipReader::open(zip_path));
  std::error_code made;
  fs::create_directories(x.folder, made);
  if (made)
    return core::CoreError::invalid("The Inbox folder cannot be made (" + core::os_error_text(made.value()) + ").");
  std::vector<const index::ZipListEntry*> ready;
  std::uint64_t bytes_total = 0;
  for (const auto& entry : x.listing->entries)
    if (entry.status == index::ZipEntryStatus::Ready) {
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
  Clock::time_point last = Clock::now() - std::chrono::seconds(1);
  for (const auto* entry : ready) {
    if (x.stop->load()) {
      report.stopped = true;
      break;
    }
    emit_record(import, kImportExtractEvent, progress);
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
      now.bytes_done = std::min(bytes_total, progress.bytes_done + written);
      emit_record(import, kImportExtractEvent, now);
    });
    if (auto* done = std::get_if<index::EntryExtracted>(&outcome)) {
      ++report.extracted;
      report.bytes += done->bytes;
      progress.bytes_done += entry->size;
      (entry->kind == 1 ? progress.videos : progress.photos) += 1;
    } else if (std::holds_alternative<index::EntryStopped>(outcome)) {
      report.stopped = true;
      break;
    } else {
      ++report.failed;
      progress.bytes_done += entry->size;
      if (report.problems.size() < 5)
        report.problems.push_back(entry->name + " " + std::get<index::EntryFailed>(outcome).reason);
    }
    ++progress.done;
  }
  progress.done = report.stopped ? report.extracted + report.failed : ready.size();
  emit_record(import, kImportExtractEvent, progress);
  if (!report.stopped)
    core::log_if_failed(index::mark_inbox_extraction_finished(x.folder), "[import] marking the zip's folder whole");
  return report;
}

void import_extract_thread(const ImportServices& state, ImportState& import, const std::string& zip_path,
                           const ZipExtraction& x) {
  auto report = run_zip_extraction(*state.library, import, zip_path, x);
  import.extracting.release();
  ImportExtractDone done{x.source, {}, {}};
  if (report.ok()) done.report = std::move(report).value();
  else done.error = core::user_message(report.error());
  emit_record(import, kImportExtractDoneEvent, done);
  import_rescan(state, import, x.source);
}

std::vector<std::int64_t> without(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& drop) {
  std::vector<std::int64_t> out;
  for (auto id : ids)
    if (std::find(drop.begin(), drop.end(), id) == drop.end()) out.push_back(id);
  return out;
}

core::Result<std::vector<std::int64_t>> ids_to_keep(const index::LibraryDb& db, std::int64_t source,
                                                    const std::string& which) {
  if (which == "picked") return index::picked_ids_in_source(db, source);
  MOXEL_ASSIGN_OR_RETURN(auto fresh, index::new_ids_in_source(db, source));
  if (which == "new") return fresh;
  MOXEL_ASSIGN_OR_RETURN(auto picked, index::picked_ids_in_source(db, source));
  return without(fresh, picked);
}

void import_thread(const ImportServices& state, ImportState& import, const std::string& which,
                   index::KeepRequest request) {
  core::Result<index::ImportReport> kept = core::CoreError::invalid("");
  if (auto ids = ids_to_keep(*state.library, request.source_id, which); !ids.ok()) {
    kept = std::move(ids).error();
  } else {
    request.photo_ids = std::move(ids).value();
    kept = index::keep_import_items(*state.library, request, import.keep.stop, [&import](const index::KeepProgress& p) {
      emit_record(import, kImportProgressEvent, ImportProgress{p.done, p.total, p.bytes_done, p.bytes_total});
    });
  }
  index::run_flag_finish(import.keep);
  core::log_if_failed(index::refresh_source_marks(*state.library, request.source_id),
                      "[import] marking the source's files");
  ImportDone done{request.source_id, {}, {}};
  if (!kept.ok()) {
    done.error = core::user_message(kept.error());
  } else {
    if (kept->copied + kept->already > 0)
      index::queue_folder_scans(scan_services(*state.library, state.scans), state.scans.scan, {request.dest_folder_id});
    done.report = *kept;
  }
  emit_record(import, kImportDoneEvent, done);
}

}  // namespace

std::shared_ptr<std::atomic<bool>> ImportJobSlot::try_take(std::optional<std::int64_t> source) {
  std::lock_guard lock(slot_mutex_);
  if (stop_ || closed_) return nullptr;
  source_ = source;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  return stop_;
}

void ImportJobSlot::set_source(std::int64_t source) {
  std::lock_guard lock(slot_mutex_);
  source_ = source;
}

void ImportJobSlot::release() {
  std::lock_guard lock(slot_mutex_);
  source_.reset();
  stop_.reset();
}

std::optional<std::int64_t> ImportJobSlot::source() const {
  std::lock_guard lock(slot_mutex_);
  return source_;
}

void ImportJobSlot::request_stop(std::optional<std::int64_t> source) {
  std::lock_guard lock(slot_mutex_);
  if (stop_ && (!source || source_ == source)) stop_->store(true);
}

void ImportJobSlot::close() {
  std::lock_guard lock(slot_mutex_);
  closed_ = true;
  if (stop_) stop_->store(true);
}

std::shared_ptr<ImportState> make_import_state(std::shared_ptr<EventSink> events,
                                               std::shared_ptr<const platform::DriveList> drives) {
  auto state = std::make_shared<ImportState>();
  state->events = std::move(events);
  state->drives = std::move(drives);
  return state;
}

std::vector<ImportDrive> list_drive_entries(const platform::DriveList& drives) {
  std::vector<ImportDrive> out;
  for (auto& d : platform::list_import_drives(drives)) out.push_back(ImportDrive{d.path, d.label, d.key, d.card});
  return out;
}

ImportSummary summary_record(const index::SourceSummary& s) {
  return ImportSummary{s.photos, s.videos, s.bytes, s.new_files, s.kept_before, s.looks_same, s.first, s.last};
}

core::Result<std::int64_t> import_open(const ImportServices& state, ImportState& import, const std::string& path,
                                       const std::optional<std::string>& label) {
  if (!is_directory(path)) return core::CoreError::not_found(path);
  MOXEL_RETURN_IF_ERROR(check_apart_from_data_folder(state.folders.data_dir, path, FolderUse::Source));
  std::string key = "folder:" + path;
  std::string shown;
  std::optional<platform::ImportDriveEntry> drive;
  if (import.drives)
    for (auto& d : platform::list_import_drives(*import.drives))
      if (same_path(d.path, path)) drive = d;
  if (drive) {
    key = drive->key;
    shown = drive->label;
  } else if (label && !core::trim_unicode_space(*label).empty()) {
    shown = *label;
  } else {
    shown = last_component_text(path);
    if (shown.empty()) shown = path;
  }
  MOXEL_RETURN_IF_ERROR(check_no_other_import_open(*state.library, key));
  MOXEL_ASSIGN_OR_RETURN(auto id, index::add_source_folder(*state.library, path, key, shown));
  import_rescan(state, import, id);
  return id;
}

void import_rescan(const ImportServices& state, ImportState& import, std::int64_t source_id) {
  // Taken before the thread starts, so that a stop asked the moment this returns reaches the read.
  auto stop = import.reading.try_take(source_id);
  if (!stop) {
    emit_record(import, kImportScanDoneEvent,
                ImportScanDone{source_id, std::string("Another source is still being read. Stop it first."), {}});
    return;
  }
  // The read uses the library only.
  if (!start_job(import, "import read", [library = state.library, &import, source_id, stop] {
        import_scan_thread(*library, import, source_id, *stop);
      })) {
    import.reading.release();
    emit_record(import, kImportScanDoneEvent,
                ImportScanDone{source_id, std::string("Moxel could not start reading that source. Try again."), {}});
  }
}

void forget_vanished_sources(const ImportServices& state) {
  auto sources = index::list_sources(*state.library);
  if (!sources.ok()) return;
  // All are looked at against one deadline. A source on a drive or share that does not answer is
  // kept: it has not vanished, and looking again would hold up set-up or the command with the path.
  std::vector<std::string> paths;
  for (const auto& source : *sources) paths.push_back(source.path);
  const auto answers = folder_probes().answers(paths, index::kFolderProbeWait);
  for (std::size_t i = 0; i < sources->size(); ++i) {
    const auto& source = (*sources)[i];
    if (!answers[i]) {
      core::log_line("[import] the source " + source.path + " does not answer; it is kept");
      continue;
    }
    if (!is_directory(source.path)) forget_source_and_thumbnails(state, source.id);
  }
}

bool source_is_in_inbox(const ImportServices& state, std::int64_t source_id) {
  const DataFolders& folders = state.folders;
  auto sources = index::list_sources(*state.library);
  if (!sources.ok()) return false;
  for (const auto& source : *sources)
    if (source.id == source_id)
      return index::path_is_inside(folders.inbox_dir.string(), source.path) &&
             index::path_is_inside_on_disk(folders.inbox_dir, source.path);
  return false;
}

core::Result<std::vector<ImportSource>> import_sources(const ImportServices& state, ImportState& import) {
  forget_vanished_sources(state);
  const auto reading = import.reading.source();
  const auto extracting = import.extracting.source();
  MOXEL_ASSIGN_OR_RETURN(auto sources, index::list_sources(*state.library));
  std::vector<ImportSource> out;
  for (const auto& source : sources) {
    core::log_if_failed(index::refresh_source_marks(*state.library, source.id), "[import] marking the source's files");
    MOXEL_ASSIGN_OR_RETURN(auto summary, index::source_summary(*state.library, source.id));
    out.push_back(ImportSource{
        source.id, source.path, source.label, source.source_key, reading == source.id, extracting == source.id,
        index::path_is_inside(state.folders.inbox_dir.string(), source.path), summary_record(summary)});
  }
  return out;
}

core::Status import_close(const ImportServices& state, ImportState& import, std::int64_t source_id) {
  if (source_is_in_inbox(state, source_id))
    return core::CoreError::invalid("That is in the Inbox: use Discard to remove what is left of it.");
  import.reading.request_stop(source_id);
  forget_source_and_thumbnails(state, source_id);
  return {};
}

core::Status import_discard(const ImportServices& state, ImportState& import, std::int64_t source_id) {
  // A refusal leaves the work as it was: stopping the read here cut the source's listing short
  // with nothing to tell it from a whole one.
  if (import.extracting.source() == source_id || import.reading.source() == source_id)
    return core::CoreError::invalid("That is still being read; try again in a moment.");
  auto photos = photos_of_source(*state.library, source_id);
  MOXEL_ASSIGN_OR_RETURN(auto removed, index::discard_inbox_source(*state.library, state.folders.inbox_dir, source_id));
  delete_cached_files_of_photos(state.folders, photos, removed);
  return {};
}

core::Result<ZipLook> import_zip_look(const ImportServices& state, ImportState& import, const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto shared, zip_listing_of(*state.library, import, path));
  const index::ZipListing& listing = *shared;
  ZipLook look;
  look.name = last_component_text(path);
  if (look.name.empty()) look.name = path;
  look.counts = static_cast<const index::ZipCounts&>(listing);
  look.free = index::free_space_at(state.folders.inbox_dir).value_or(0);
  look.fits = look.counts.bytes <= look.free;
  return look;
}

core::Result<std::int64_t> import_zip_extract(const ImportServices& state, ImportState& import,
                                              const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto extraction, extract_zip_to_inbox(state, import, path));
  if (extraction.already_open) return extraction.source;
  const std::int64_t id = extraction.source;
  auto shared = std::make_shared<ZipExtraction>(std::move(extraction));
  if (!start_job(import, "zip extraction",
                 [state, &import, path, shared] { import_extract_thread(state, import, path, *shared); })) {
    // Without its thread the slot would stay taken and every later zip be refused.
    import.extracting.release();
    return core::CoreError::invalid("Moxel could not start extracting that zip. Try again.");
  }
  return id;
}

core::Status import_keep(const ImportServices& state, ImportState& import, std::int64_t source,
                         const std::string& which, std::int64_t dest, const std::string& layout,
                         const std::optional<std::string>& subfolder, const std::optional<std::string>& tag) {
  auto filing = index::parse_filing_layout(layout);
  if (!filing) return core::CoreError::invalid("That way of filing photos is not known.");
  if (which != "new" && which != "picked" && which != "unpicked")
    return core::CoreError::invalid(
        "Choose to import everything new, what is picked, or everything but what is picked.");
  MOXEL_ASSIGN_OR_RETURN(auto name, index::validate_folder_name(subfolder));
  if (import.extracting.source() == source)
    return core::CoreError::invalid("That zip is still being extracted. Import its photos when it is done.");
  // Refused at once, so that nothing is copied towards a folder that is gone.
  MOXEL_RETURN_IF_ERROR(index::keep_destination(*state.library, dest));
  const bool in_inbox = source_is_in_inbox(state, source);
  if (!index::run_flag_try_start(import.keep))
    return core::CoreError::invalid("Photos are already being imported. Wait for that import to end, or stop it.");
  index::KeepRequest request;
  request.source_id = source;
  request.dest_folder_id = dest;
  request.layout = *filing;
  request.subfolder = name;
  if (in_inbox) request.inbox = state.folders.inbox_dir;
  request.tag = tag;
  if (which != "picked") {
    std::lock_guard lock(import.unnamed_mutex);
    if (auto it = import.unnamed.find(source); it != import.unnamed.end()) request.unnamed = it->second;
  }
  ImportServices copy = state;
  if (!start_job(import, "import", [copy, &import, which, request] { import_thread(copy, import, which, request); })) {
    // The flag was taken for a thread that never ran: released, so the next import is admitted.
    index::run_flag_finish(import.keep);
    return core::CoreError::invalid("Moxel could not start the import. Try again.");
  }
  return {};
}

void import_stop(ImportState& import) {
  index::run_flag_request_stop(import.keep);
  import.reading.request_stop();
  import.extracting.request_stop();
}

void stop_import_jobs(ImportState& import) {
  // Each job watches a flag of its own; the slots let no new read or extraction in (the end of an
  // extraction starts a read) while the group waits for the ones running.
  import.reading.close();
  import.extracting.close();
  index::run_flag_request_stop(import.keep);
  import.jobs.stop();
}

void tidy_import_sources(const ImportServices& state) {
  forget_vanished_sources(state);
  auto swept = index::sweep_inbox_leftovers(*state.library, state.folders.inbox_dir);
  if (swept.ok() && *swept > 0) core::log_line("[import] " + std::to_string(*swept) + " unused Inbox folders removed");
}

}  // namespace moxel::app
