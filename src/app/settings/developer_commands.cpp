#include "app/settings/developer_commands.hpp"
#include "app/runtime/state_services.hpp"
#include "app/runtime/error_text.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "app/runtime/state_command.hpp"
#include "app/runtime/error_text.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "app/scan/scan_services.hpp"
#include "app/models/model_setup.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"
#include "index/scan/scan_run.hpp"
#include "index/sqlite.hpp"
#include "index/undo/undo_journal.hpp"

#ifndef MOXEL_DEBUG_BUILD
#define MOXEL_DEBUG_BUILD 0
#endif

namespace moxel::app {

namespace {

constexpr std::string_view kOnlyInDebugBuilds = "only available in debug builds";

// Answered as its own text: the sentence for unsupported errors speaks of files.
CommandAnswer refusal() { return CommandAnswer::error(std::string(kOnlyInDebugBuilds)); }
CommandAnswer refuse(const CommandCall&, const Services&) { return refusal(); }

// What the developer's commands do is compiled into a debug build alone: a release build holds no
// code that empties the catalogue or opens the data folder, only the refusals.
#if MOXEL_DEBUG_BUILD

// What the library knows, children before the tables they point at, and last the log of date
// changes that forgetting the photos writes. `face_meta` stays: its
// revision moves on instead, so that no face list read before the reset is taken as current.
// `people_ids` keeps its row and starts again from nothing, as the undo history does.
// `confirmed_faces_rev` stays too: its count moves on with the faces and people deleted, so that no
// confirmed faces kept from before the reset are taken as current. `duplicate_progress`,
// `duplicate_sets` and `analysis_items` keep their one row, which the file's triggers bring to
// nothing as the photos go, and `master_area` its row, which they clear as the settings go.
// `embedding_changes` keeps the photos forgetting them notes, from which text search learns that
// the vectors it holds are gone.
constexpr const char* kForgottenTables[] = {
    "slideshow_photos",
    "slideshows",
    "photo_edits",
    "tile_sigs",
    "picks",
    "user_tags",
    "photo_tags",
    "embeddings",
    "face_rejections",
    "face_scans",
    "faces",
    "person_face_ranks",
    "person_sums",
    "people",
    "photos",
    "tag_set_names",
    "folders",
    "trip_names",
    "pending_tags",
    "import_log",
    "import_batch",
    "master_log",
    "filter_sets",
    "contacts",
    "mail_account",
    "settings",
    "visible_day_log",
    "analysis_done",
    "date_upkeep",
    "folder_progress",
    "folder_done",
    "trip_day_rows",
    "trip_rows_state",
    "live_pairing_due",
    "live_pairing_mark",
};

// The data folder's commands answer before set-up too, as commands without state do.

// How long a running scan is given to notice that it was cancelled.
constexpr auto kScanStopWait = std::chrono::seconds(20);

core::Status empty_catalogue(const index::LibraryDb& library) {
  index::ConnectionGuard guard(library);
  index::Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, index::Transaction::begin(conn));
  for (const char* table : kForgottenTables)
    MOXEL_RETURN_IF_ERROR(conn.execute(std::string("DELETE FROM main.") + table));
  MOXEL_RETURN_IF_ERROR(conn.execute("UPDATE face_meta SET rev = rev + 1, loose = 0"));
  MOXEL_RETURN_IF_ERROR(conn.execute("UPDATE people_ids SET last = 0"));
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM temp.undo_journal"));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  if (auto manager = index::undo_manager(library)) {
    core::MutexLock lock(manager->history_mutex);
    manager->history().undo.clear();
    manager->history().redo.clear();
  }
  return {};
}

// The folder `name` of the data folder, as long as it really is one there: a link or anything
// else that leads outside the data folder is never emptied.
std::optional<std::filesystem::path> own_subfolder(const std::filesystem::path& data,
                                                   const std::filesystem::path& dir) {
  std::error_code ec;
  const auto data_real = std::filesystem::canonical(data, ec);
  if (ec) return std::nullopt;
  const auto status = std::filesystem::symlink_status(dir, ec);
  if (ec || !std::filesystem::is_directory(status)) return std::nullopt;
  const auto real = std::filesystem::canonical(dir, ec);
  if (ec) return std::nullopt;
  if (real.parent_path().native() != data_real.native() || real.filename().native() != dir.filename().native())
    return std::nullopt;
  return real;
}

// Empties the folder but keeps it, since the services that write there expect it to exist. Links
// inside are removed as links; nothing they point at is touched.
void empty_derived_folder(const std::filesystem::path& data, const std::filesystem::path& dir) {
  if (dir.empty()) return;
  auto own = own_subfolder(data, dir);
  if (!own) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec)))
      core::log_line("[reset] left alone, not a folder of the data folder: " + dir.string());
    return;
  }
  std::error_code ec;
  std::uintmax_t removed = 0;
  for (std::filesystem::directory_iterator it(*own, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code remove_ec;
    const auto count = std::filesystem::remove_all(it->path(), remove_ec);
    if (remove_ec) core::log_line("[reset] could not remove " + it->path().string() + ": " + remove_ec.message());
    else removed += count;
  }
  core::log_line("[reset] " + std::to_string(removed) + " files removed from " + own->string());
}

#endif

}  // namespace

bool debug_build() { return MOXEL_DEBUG_BUILD != 0; }

#if MOXEL_DEBUG_BUILD
core::Status forget_library(const ForgottenLibrary& forgotten, MosaicState* mosaic) {
  const ScanService& scans = forgotten.scans;
  const DataFolders& folders = forgotten.folders;
  // Nothing may add to the catalogue while it is emptied: the scan (and the folders it carried
  // over) and the analysis queue go first.
  if (scans.scan) {
    cancel_scan(forgotten.library, scans);
    if (!index::wait_for_scan_end(*scans.scan, kScanStopWait))
      return core::CoreError::invalid("The scan is still stopping. Try again in a moment.");
    core::MutexLock lock(scans.scan->carried_over_mutex);
    scans.scan->carried_over.clear();
  }
  if (scans.analysis_jobs) scans.analysis_jobs->cancel_analysis_jobs();
  if (mosaic) mosaic->cancel.store(true);

  MOXEL_RETURN_IF_ERROR(empty_catalogue(*forgotten.library.library));
  core::log_line("[reset] the library was forgotten");

  for (const auto& dir : {folders.thumbs_dir, folders.posters_dir, folders.faces_dir,
                          mosaic ? mosaic->mosaic_dir : std::filesystem::path()})
    empty_derived_folder(folders.data_dir, dir);

  // The settings are gone, so what was read from them goes back to how a first start has it.
  core::set_perf_preset(static_cast<std::uint8_t>(core::PerfPreset::Balanced));
  switch_model_services(forgotten.models, true, true);
  return {};
}
#endif

DeveloperBodies developer_bodies(bool debug) {
  using Library = const LibraryService;
  if (!debug || !debug_build()) {
    return {[](const CommandCall&, const Services&) { return CommandAnswer::result("false"); }, refuse, refuse,
            // Never resets anything; before set-up it still gives the state error.
            body_using<NoArguments, void, Library>([](Library&, const NoArguments&) { return refusal(); })};
  }
#if MOXEL_DEBUG_BUILD
  // The library comes last in set-up: once it is there, so are the others.
  return {
      [](const CommandCall&, const Services&) { return CommandAnswer::result("true"); },
      body_using<NoArguments, void, Ready<Library>, Ready<const DataFolders>, Ready<const PlatformFacilities>>(
          [](Library&, const DataFolders& folders, const PlatformFacilities& facilities,
             const NoArguments&) -> CommandAnswer {
            if (!facilities.desktop_files) return CommandAnswer::error("Opening folders is not available.");
            return answer_status(facilities.desktop_files->open_with_default(folders.data_dir.string()));
          }),
      body_using<NoArguments, std::string, Ready<Library>, Ready<const DataFolders>>(
          [](Library&, const DataFolders& folders, const NoArguments&) { return folders.data_dir.string(); }),
      body_using<NoArguments, void, Library, const ScanService, const DataFolders, const AnalysisServices,
                 Optional<MosaicState>>([](Library& library, const ScanService& scans, const DataFolders& folders,
                                           const AnalysisServices& models, const std::shared_ptr<MosaicState>& mosaic,
                                           const NoArguments&) {
        return forget_library({library, scans, folders, models}, mosaic.get());
      }),
  };
#else
  return developer_bodies(false);
#endif
}

void add_developer_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  DeveloperBodies bodies = developer_bodies(debug_build());
  declare_command_body<NoArguments, bool>(table, "is_debug_build", Sync, NoState, std::move(bodies.is_debug_build));
  // These two answer before set-up too: a release build with its refusal, a debug build with the
  // sentence that asks to try again.
  declare_command_body<NoArguments, void>(table, "open_data_folder", Sync, NoState, std::move(bodies.open_data_folder));
  declare_command_body<NoArguments, std::string>(table, "data_folder_path", Sync, NoState,
                                                 std::move(bodies.data_folder_path));
  declare_command_body<NoArguments, void>(table, "reset_library", Sync, ReadsState, std::move(bodies.reset_library));
}

}  // namespace moxel::app
