/*
 * Opens, reads, lists, closes and discards the folders and cards that photos are imported from.
 * import_open checks the path, matches it to a connected drive, adds the source to the library and
 * hands its id to import_rescan, which takes the reading slot and starts a job; the job scans,
 * gives the slot back and reports by event. Forgetting and discarding share one order: the photo
 * rows are listed, the source is removed, then the cached files of the photos that went are
 * deleted. The refusal while another source is open compares source keys, not paths.
 */
#include "app/import/open_sources.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "index/same_folder.hpp"
#include "app/folders/folder_states.hpp"
#include "app/import/source_file_facts.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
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

// Compares the text of the paths only, without looking at the disk. The second comparison evens
// out a trailing slash: "/media/card" and "/media/card/" normalize differently, but with a slash
// added both become "/media/card/".
bool same_path(const std::string& a, const std::string& b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal() ||
         fs::path(a + "/").lexically_normal() == fs::path(b + "/").lexically_normal();
}

// Asks for the whole source as one page, from row 0 with the largest limit. A failed query gives
// an empty list, so the caller then deletes no cached files.
std::vector<index::PhotoRow> photos_of_source(const index::LibraryDb& db, std::int64_t source_id) {
  index::PhotoQuery query;
  query.folder_id = source_id;
  auto photos = index::list_photos_page(db, query, 0, std::numeric_limits<std::int64_t>::max());
  return photos.ok() ? std::move(photos).value() : std::vector<index::PhotoRow>();
}

// The cached names are built from a photo's id, mtime and size, so the rows must have been read
// before the library dropped them. Photos not in `removed` keep their files, and a file that
// cannot be deleted does not hold up the rest.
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
  // The photos are still in the library then, so their thumbnails and posters stay too.
  if (!removed.ok()) return;
  delete_cached_files_of_photos(state.folders, photos, *removed);
}

// The body of a read job. The slot is given back before the done event goes out, so that a new
// read asked for in answer to the event finds it free. A read that was stopped still sends a
// summary, with a warning; one that failed sends only its error.
void import_scan_thread(const index::LibraryDb& db, ImportState& import, std::int64_t source_id,
                        const std::atomic<bool>& stop) {
  core::SystemClock clock;
  auto counts = index::scan_import_source(
      db, source_id, stop, read_source_file,
      [&import](const index::SourceScanProgress& p) {
        emit_import_event(import, kImportScanEvent, ImportScanProgress{p.source, p.seen, p.indexed, p.to_index});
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
      // Jobs write this map on their own threads, hence the lock. Only a read that reached its end
      // gets here; a stopped one leaves the source's earlier list in place.
      core::MutexLock lock(import.unnamed_mutex);
      import.unnamed[source_id] = counts->unnamed;
    }
    // The marks are refreshed before the summary is taken, as in import_sources. A failure here is
    // logged and the done event still goes out.
    core::log_if_failed(index::refresh_source_marks(db, source_id), "[import] marking the source's files");
    if (auto summary = index::source_summary(db, source_id); summary.ok()) done.summary = summary_record(*summary);
  }
  emit_import_event(import, kImportScanDoneEvent, done);
}

}  // namespace

// A path with no last component gives an empty string; callers put their own name in its place.
std::string last_component_text(const std::string& path) {
  auto name = core::path_file_name(path);
  return name ? core::to_valid_utf8(*name) : std::string();
}

// A source with the same key does not count as another, so a folder that is already open can be
// opened again. With no sources at all the check passes.
core::Status check_no_other_import_open(const index::LibraryDb& db, const std::string& key) {
  MOXEL_ASSIGN_OR_RETURN(auto sources, index::list_sources(db));
  for (const auto& source : sources)
    if (source.source_key != key) return core::CoreError::invalid(std::string(kOtherImportOpen));
  return {};
}

std::vector<ImportDrive> list_drive_entries(const platform::DriveList& drives) {
  std::vector<ImportDrive> out;
  for (auto& d : platform::list_import_drives(drives)) out.push_back(ImportDrive{d.path, d.label, d.key, d.card});
  return out;
}

// The values are passed by position, so a change to the order of ImportSummary's fields has to be
// followed here.
ImportSummary summary_record(const index::SourceSummary& s) {
  return ImportSummary{s.photos, s.videos, s.bytes, s.new_files, s.kept_before, s.looks_same, s.first, s.last};
}

core::Result<std::int64_t> import_open(const ImportServices& state, ImportState& import, const std::string& asked,
                                       const std::optional<std::string>& label) {
  // The folder as the checks make it: one folder is one key and one row, however it was typed.
  MOXEL_ASSIGN_OR_RETURN(const index::LibraryFolderPath folder,
                         index::check_source_folder(asked, state.folders.data_dir));
  const std::string& path = folder.path();
  // The key of a plain folder; a matching drive replaces it with the drive's own key below.
  std::string key = "folder:" + path;
  std::string shown;
  std::optional<platform::ImportDriveEntry> drive;
  if (import.drives) {
    auto drives = platform::list_import_drives(*import.drives);
    // A card reached through a link, or named with other capitals on a case-blind card, is that card.
    std::vector<std::string> looked{path};
    for (const auto& d : drives) looked.push_back(d.path);
    // The asked folder and all the drives are looked at together, once, before the loop compares
    // them.
    const auto folders = index::SameFolders::look(looked);
    for (auto& d : drives)
      if (same_path(d.path, path) || folders.same_folder(d.path, path)) drive = d;
  }
  // A drive's label goes before the caller's, and a label of nothing but spaces counts as none.
  // Otherwise the last component is shown: "/home/trip" gives "trip", while "/" has none and is
  // shown as "/".
  if (drive) {
    key = drive->key;
    shown = drive->label;
  } else if (label && !core::trim_unicode_space(*label).empty()) {
    shown = *label;
  } else {
    shown = last_component_text(path);
    if (shown.empty()) shown = path;
  }
  // Has to follow the drive match, because the key may have changed there: a card already open
  // under its drive key would otherwise be refused as another import.
  MOXEL_RETURN_IF_ERROR(check_no_other_import_open(*state.library, key));
  MOXEL_ASSIGN_OR_RETURN(auto id, index::add_source_folder(*state.library, folder, key, shown));
  // The id is returned even when the read cannot start; that failure reaches the windows as a done
  // event with an error.
  import_rescan(state, import, id);
  return id;
}

// Every outcome is told by an import-scan-done event, a refusal included, so a caller has one
// thing to wait for. The job holds `import` by reference, which works because the worker group is
// its last member and joins its jobs before the rest goes.
void import_rescan(const ImportServices& state, ImportState& import, std::int64_t source_id) {
  // Taken before the thread starts, so that a stop asked the moment this returns reaches the read.
  auto stop = import.reading.try_take(source_id);
  if (!stop) {
    emit_import_event(import, kImportScanDoneEvent,
                      ImportScanDone{source_id, std::string("Another source is still being read. Stop it first."), {}});
    return;
  }
  // The read uses the library only.
  if (!start_import_job(import, "import read", [library = state.library, &import, source_id, stop] {
        import_scan_thread(*library, import, source_id, *stop);
      })) {
    import.reading.release();
    // No job will run to give the slot back, so it is released here, and before the event, as at
    // the end of a read.
    emit_import_event(
        import, kImportScanDoneEvent,
        ImportScanDone{source_id, std::string("Moxel could not start reading that source. Try again."), {}});
  }
}

void forget_vanished_sources(const ImportServices& state) {
  auto sources = index::list_sources(*state.library);
  if (!sources.ok()) return;
  // All are looked at against one deadline. A source on a drive or share that does not answer is
  // kept: it has not vanished, and looking again would hold up set-up or the command with the path.
  std::vector<std::string> paths;
  // One path per source in the same order, so that answers[i] belongs to the i-th source below.
  for (const auto& source : *sources) paths.push_back(source.path);
  const auto answers = folder_probes().answers(paths, index::kFolderProbeWait);
  for (std::size_t i = 0; i < sources->size(); ++i) {
    const auto& source = (*sources)[i];
    if (!answers[i]) {
      core::log_line("[import] the source " + source.path + " does not answer; it is kept");
      continue;
    }
    if (!core::is_directory(source.path)) forget_source_and_thumbnails(state, source.id);
  }
}

// The path must lie inside the Inbox both as text and on the disk. A source that is not listed, or
// a list that cannot be read, gives false.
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
  // Both slots are read once before the loop, so that all rows of the list show the same moment. A
  // slot that holds no source matches none of them.
  const auto reading = import.reading.source();
  const auto extracting = import.extracting.source();
  MOXEL_ASSIGN_OR_RETURN(auto sources, index::list_sources(*state.library));
  std::vector<ImportSource> out;
  for (const auto& source : sources) {
    // Marks that cannot be refreshed are only logged, but a summary that cannot be read fails the
    // whole list.
    core::log_if_failed(index::refresh_source_marks(*state.library, source.id), "[import] marking the source's files");
    MOXEL_ASSIGN_OR_RETURN(auto summary, index::source_summary(*state.library, source.id));
    out.push_back(ImportSource{
        source.id, source.path, source.label, source.source_key, reading == source.id, extracting == source.id,
        index::path_is_inside(state.folders.inbox_dir.string(), source.path), summary_record(summary)});
  }
  return out;
}

// An Inbox source is refused because closing leaves the folder on disk, and its folder is the
// import's own, to be deleted by import_discard.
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
  // A failed discard returns here, before any thumbnail or poster is touched.
  MOXEL_ASSIGN_OR_RETURN(auto removed, index::discard_inbox_source(*state.library, state.folders.inbox_dir, source_id));
  delete_cached_files_of_photos(state.folders, photos, removed);
  return {};
}

}  // namespace moxel::app
