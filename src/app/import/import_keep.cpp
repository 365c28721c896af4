/*
 * Checks a keep request, then copies the chosen files of a source into a library folder on a job
 * thread. The calling side validates, takes the run flag and packs all that the copy needs into
 * one request. The thread works out the ids, runs the copy with progress events, frees the flag
 * and reports the end. The run flag in the import state links the two sides: once taken it must be
 * finished exactly once, by the thread or by the failed start.
 */
#include "app/import/import_keep.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "app/import/import_records.hpp"
#include "app/import/open_sources.hpp"
#include "app/scan/scan_services.hpp"
#include "core/log.hpp"
#include "index/imports/keep_items.hpp"
#include "index/imports/source_contents.hpp"
#include "index/scan/scan_run.hpp"

namespace moxel::app {
namespace {

// The order of `ids` is kept: 4, 5, 6 without 5 gives 4, 6. Each id is searched for along the
// whole of `drop`, so the cost grows with the product of both lengths.
std::vector<std::int64_t> without(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& drop) {
  std::vector<std::int64_t> out;
  for (auto id : ids)
    if (std::find(drop.begin(), drop.end(), id) == drop.end()) out.push_back(id);
  return out;
}

// Picked ids are returned as they are, without being compared with the new ones. The unpicked
// choice starts from the new ids and removes the picks, so a file that is not new never enters it.
core::Result<std::vector<std::int64_t>> ids_to_keep(const index::LibraryDb& db, std::int64_t source, KeepWhich which) {
  if (which == KeepWhich::Picked) return index::picked_ids_in_source(db, source);
  MOXEL_ASSIGN_OR_RETURN(auto fresh, index::new_ids_in_source(db, source));
  if (which == KeepWhich::New) return fresh;
  MOXEL_ASSIGN_OR_RETURN(auto picked, index::picked_ids_in_source(db, source));
  return without(fresh, picked);
}

void import_thread(const ImportServices& state, ImportState& import, KeepWhich which, index::KeepRequest request) {
  // Only a starting value, as a Result must hold something; both branches below replace it.
  core::Result<index::ImportReport> kept = core::CoreError::invalid("");
  if (auto ids = ids_to_keep(*state.library, request.source_id, which); !ids.ok()) {
    kept = std::move(ids).error();
  } else {
    request.photo_ids = std::move(ids).value();
    kept = index::keep_import_items(*state.library, request, import.keep.stop, [&import](const index::KeepProgress& p) {
      emit_import_event(import, kImportProgressEvent, ImportProgress{p.done, p.total, p.bytes_done, p.bytes_total});
    });
  }
  // Freed before `import-done` is sent, so a front end that starts the next import on hearing that
  // event is not refused by this one.
  index::run_flag_finish(import.keep);
  // Runs after a failed keep too. Its own failure is only logged and does not change what the done
  // event says.
  core::log_if_failed(index::refresh_source_marks(*state.library, request.source_id),
                      "[import] marking the source's files");
  ImportDone done{request.source_id, {}, {}};
  if (!kept.ok()) {
    done.error = core::user_message(kept.error());
  } else {
    // Files that were already there count as well: 0 copied and 3 already present still queue a
    // scan of the destination.
    if (kept->copied + kept->already > 0)
      index::queue_folder_scans(scan_services(*state.library, state.scans), state.scans.scan, {request.dest_folder_id});
    done.report = *kept;
  }
  emit_import_event(import, kImportDoneEvent, done);
}

}  // namespace

// The words stand in the order of the enum's values, so a new value needs its word at the same
// position. Static storage keeps the returned span valid after the call.
std::span<const std::string_view> json_variants(KeepWhich) {
  static constexpr std::array<std::string_view, 3> kNames{"new", "picked", "unpicked"};
  return kNames;
}

std::string_view json_refusal(KeepWhich) {
  return "Choose to import everything new, what is picked, or everything but what is picked.";
}

// Everything that can refuse the choice comes before the run flag is taken, so those early returns
// have nothing to undo.
core::Status import_keep(const ImportServices& state, ImportState& import, const KeepArgs& args) {
  MOXEL_ASSIGN_OR_RETURN(auto name, index::validate_folder_name(args.subfolder));
  if (import.extracting.source() == args.source)
    return core::CoreError::invalid("That zip is still being extracted. Import its photos when it is done.");
  // Refused at once, so that nothing is copied towards a folder that is gone.
  MOXEL_RETURN_IF_ERROR(index::keep_destination(*state.library, args.dest));
  const bool in_inbox = source_is_in_inbox(state, args.source);
  if (!index::run_flag_try_start(import.keep))
    return core::CoreError::invalid("Photos are already being imported. Wait for that import to end, or stop it.");
  index::KeepRequest request;
  request.source_id = args.source;
  request.dest_folder_id = args.dest;
  request.layout = args.layout;
  request.subfolder = name;
  if (in_inbox) request.inbox = state.folders.inbox_dir;
  request.tag = args.tag;
  // A picked keep goes without the source's unnamed entry. For the others it is copied under the
  // lock, so the thread never has to touch the shared map.
  if (args.which != KeepWhich::Picked) {
    core::MutexLock lock(import.unnamed_mutex);
    if (auto it = import.unnamed.find(args.source); it != import.unnamed.end()) request.unnamed = it->second;
  }
  // The job needs its own copy because `state` may be a temporary of the calling command. `import`
  // is captured by reference and so must outlive the job.
  ImportServices copy = state;
  if (!start_import_job(import, "import", [copy, &import, which = args.which, request] {
        import_thread(copy, import, which, request);
      })) {
    // The flag was taken for a thread that never ran: released, so the next import is admitted.
    index::run_flag_finish(import.keep);
    return core::CoreError::invalid("Moxel could not start the import. Try again.");
  }
  return {};
}

}  // namespace moxel::app
