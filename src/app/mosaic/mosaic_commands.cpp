// The photo-mosaic commands: following and cancelling the one mosaic job, keeping the tool's
// settings document, indexing the tile photos, the quick draft, the full build and saving it.
#include <algorithm>
#include <chrono>

#include "app/media/item_files.hpp"
#include "app/runtime/state_services.hpp"
#include "app/runtime/error_text.hpp"
#include "app/runtime/state_command.hpp"
#include "app/pictures/save_choice.hpp"
#include "app/pictures/page_render_turn.hpp"
#include "app/pictures/saved_pictures.hpp"
#include "app/mosaic/mosaic_plan.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "app/runtime/settings.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/held_mutex.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "image/compose/mosaic_full.hpp"
#include "image/compose/mosaic_pyramid.hpp"
#include "image/compose/mosaic_render.hpp"
#include "image/thumbs.hpp"
#include "index/photo_listings.hpp"
#include "core/idle_memory.hpp"

namespace moxel::app {

namespace {

// The limit is inclusive: a document of exactly 1,000,000 bytes is still stored.
constexpr std::size_t kMostMosaicDocBytes = 1'000'000;
// Signatures are written in groups of this size; a larger group means fewer writes but more lost
// when one fails.
constexpr std::size_t kSigBatch = 200;
// Progress goes out at each multiple of this and at the end: 60 photos give reports at 25, 50 and
// 60.
constexpr std::uint64_t kIndexReportEvery = 25;
constexpr std::uint8_t kDraftQuality = 85;
constexpr std::uint8_t kPreviewQuality = 80;

// Picture work answers Image and Invalid failures with their own text, the rest as sentences.
CommandAnswer answer_picture_failure(const core::CoreError& error) {
  return CommandAnswer::error(error_to_text(error));
}

using MosaicPtr = std::shared_ptr<MosaicState>;

struct MosaicDocArgs {
  std::string doc;
  static constexpr auto json_fields() { return std::tuple{core::json_field("doc", &MosaicDocArgs::doc)}; }
};

struct TileSourceArgs {
  SourceArg source;
  static constexpr auto json_fields() { return std::tuple{core::json_field("source", &TileSourceArgs::source)}; }
};

struct MosaicDraftArgs {
  DraftArgs args;
  static constexpr auto json_fields() { return std::tuple{core::json_field("args", &MosaicDraftArgs::args)}; }
};

struct MosaicSaveArgs {
  SaveChoice choice;
  static constexpr auto json_fields() { return std::tuple{core::json_field("choice", &MosaicSaveArgs::choice)}; }
};

// A mosaic command: `body` is `(saving, mosaic, args)`, the services a made picture is saved with
// and the mosaic service, which is none in a run whose set-up made no mosaic folder.
template <class Args, class Answer, class Body>
void declare_mosaic_command(CommandTable& table, std::string_view name, CommandClass kind, Body body) {
  declare_saving_command<Args, Answer, Optional<MosaicState>>(table, name, kind, body);
}

// A run without the mosaic service reads as idle and not as a failure, so a page can ask for the
// status in either case.
MosaicStatus mosaic_status(const PictureSaving&, const MosaicPtr& mosaic, const NoArguments&) {
  if (!mosaic) return MosaicStatus{"idle", 0, 0};
  return mosaic_status_of(*mosaic);
}

// Raises the flag and returns without waiting. The index workers see it before their next photo
// and the build sees it at its next progress call, so the job may still be running when this
// answers. Without a service it succeeds and does nothing.
core::Status mosaic_cancel(const PictureSaving&, const MosaicPtr& mosaic, const NoArguments&) {
  if (mosaic) mosaic->cancel.store(true);
  return {};
}

// The document is stored as the text it came as, without being parsed; only its size is checked.
CommandAnswer set_mosaic(const index::LibraryDb& db, const MosaicDocArgs& args) {
  if (args.doc.size() > kMostMosaicDocBytes) return CommandAnswer::error("The mosaic settings are too big to keep.");
  return answer_status(index::set_setting(db, core::kMosaicSettings, args.doc));
}

std::optional<BuiltInfo> get_mosaic_built(const PictureSaving& saving, const MosaicPtr& mosaic, const NoArguments&) {
  if (!mosaic) return std::nullopt;
  return load_mosaic_built(*saving.library, *mosaic);
}

// Shared by the index workers: the next photo, the counts and the signatures not yet written.
struct IndexRun {
  // The references borrow from the frame of mosaic_index, so the workers must have ended before
  // that function returns.
  const PictureSaving& saving;
  MosaicState& mosaic;
  const std::vector<index::TileCandidate>& work;
  // Index of the next photo to claim. It can end above the size of `work`, since a worker finds
  // the end by claiming one index too many.
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> skipped{0};
  core::HeldMutex sigs_mutex{};  // also serialises the batch writes of the signatures
  std::vector<index::TileSig> sigs MOXEL_GUARDED_BY(sigs_mutex){};
};

// Each worker claims photos one by one until the list ends or the job is cancelled, so a slow
// photo holds up only its own worker. With two photos and three workers the claims are 0, 1 and 2,
// and the worker holding 2 returns at once.
void index_tiles_worker(IndexRun& run) {
  const std::uint64_t total = run.work.size();
  for (;;) {
    // Tested before a photo is claimed, so a photo already in hand is finished and its signature
    // kept.
    if (run.mosaic.cancel.load()) return;
    const std::uint64_t i = run.next.fetch_add(1);
    if (i >= total) return;
    const index::TileCandidate& photo = run.work[i];
    auto thumb = ensure_item_thumbnail(*run.saving.library, run.mosaic.thumbs_dir, image::ThumbKind::Grid, photo.id,
                                       photo.mtime, photo.size, photo.path);
    // A thumbnail failure is carried on as a colour failure, so both kinds end in the one skipped
    // count and neither stops the run.
    auto colours = thumb ? image::tile_signature(*thumb) : core::Result<image::TileColours>(thumb.error());
    if (!colours) {
      run.skipped.fetch_add(1);
    } else {
      // The lock is held through the batch write. A worker that appended between the store and the
      // clear would lose its signature.
      core::MutexLock lock(run.sigs_mutex);
      run.sigs.push_back({photo.id, photo.mtime, photo.size, colours->avg, std::move(colours->tiny)});
      if (run.sigs.size() >= kSigBatch) {
        // A failed batch is lost for this run only: those photos stay stale for the next index.
        core::log_if_failed(index::store_tile_sigs(*run.saving.library, run.sigs), "storing mosaic tile signatures");
        run.sigs.clear();
      }
    }
    // Skipped photos count as done too, otherwise the progress would stop short of the total.
    // fetch_add gives each worker a different number, so just one of them sees `done == total`.
    const std::uint64_t done = run.done.fetch_add(1) + 1;
    if (done == total || done % kIndexReportEvery == 0)
      report_mosaic_progress(run.mosaic, run.saving.events.get(), kMosaicIndexEvent, done, total);
  }
}

// Brings the stored tile signatures up to date for a source. Only stale candidates are worked on,
// but the answer counts all candidates: with 500 photos of which 20 are stale and 3 of those fail,
// it gives 500 and 3.
CommandAnswer mosaic_index(const PictureSaving& saving, const MosaicPtr& mosaic, const TileSourceArgs& args) {
  const SourceArg& source = args.source;
  if (!mosaic) return CommandAnswer::error(kNoMosaicFolder);
  // The source is resolved before the job slot is taken, so a bad choice is refused without
  // occupying the job.
  auto ids = source_photo_ids(*saving.library, source);
  if (!ids) return answer_picture_failure(ids.error());

  // The slot stays in this local until the function returns, which covers the early error returns
  // below as well.
  auto job = MosaicJobSlot::take(*mosaic, MosaicPhase::Index);
  if (!job) return CommandAnswer::error(job.error().detail());
  auto candidates = index::mosaic_candidates(*saving.library, *ids);
  if (!candidates) return answer_error(candidates.error());
  auto work = index::stale_tile_candidates(*saving.library, *candidates);
  if (!work) return answer_error(work.error());

  IndexRun run{saving, *mosaic, *work};
  // Sent before any worker starts. When nothing is stale the workers return without reporting, and
  // this 0 of 0 is the only progress of the run.
  report_mosaic_progress(*mosaic, saving.events.get(), kMosaicIndexEvent, 0, work->size());
  // The workers that started share the photos; none start once the run is ending.
  auto indexed = run_mosaic_jobs(*mosaic, image::mosaic_worker_count(), [&run] { index_tiles_worker(run); });
  if (!indexed) return CommandAnswer::error("Cancelled.");
  // Writes what is left below a full batch: of 450 signatures, two batches of 200 went out from
  // the workers and 50 remain. Once the jobs have run, the cancel flag is tested only after this
  // write, so finished signatures survive a cancel.
  core::Status stored;
  {
    core::MutexLock lock(run.sigs_mutex);
    stored = index::store_tile_sigs(*saving.library, run.sigs);
  }
  if (!stored.ok()) return answer_error(stored.error());
  if (mosaic->cancel.load()) return CommandAnswer::error("Cancelled.");
  return answer_value(MosaicIndexResult{candidates->size(), run.skipped.load()});
}

// The pointers lead into `plan.sigs`, so the plan must outlive the result and its signatures must
// not be changed meanwhile.
std::vector<const std::vector<std::uint8_t>*> tiny_grids_of(const MosaicPlan& plan) {
  std::vector<const std::vector<std::uint8_t>*> grids;
  grids.reserve(plan.sigs.size());
  for (const auto& sig : plan.sigs) grids.push_back(&sig.tiny);
  return grids;
}

// Works without a mosaic service, only without the cache of target cells. It takes neither the job
// slot nor the page render turn, so a draft can be made while a build runs.
CommandAnswer mosaic_draft(const PictureSaving& saving, const MosaicPtr& mosaic, const MosaicDraftArgs& input) {
  const DraftArgs& args = input.args;
  auto plan = plan_mosaic(*saving.library, args, mosaic ? &mosaic->target_cells : nullptr);
  if (!plan) return answer_picture_failure(plan.error());
  // The assignment names tiles by their index in `plan->colours`, which is also their index in
  // `plan->tiles` and in the grids below.
  const auto assignment = image::assign_tiles(plan->cells, plan->cols, plan->colours, args.gap);
  const auto grids = tiny_grids_of(*plan);
  const auto picture = image::render_draft(plan->cells, plan->cols, plan->rows, assignment.cells, grids, args.blend,
                                           image::draft_cell_px(plan->cols, plan->rows));
  auto bytes = image::jpeg_bytes(picture, kDraftQuality);
  if (!bytes) return answer_picture_failure(bytes.error());
  // One factor is widened first, so the cell count is multiplied in 64 bits.
  return answer_value(MosaicDraft{core::base64_encode(*bytes), plan->cols, plan->rows,
                                  std::uint64_t{plan->cols} * plan->rows, plan->tiles.size(), plan->skipped,
                                  assignment.gap_used, plan->key});
}

// A tile's photo as every reader of the library opens it: its row as it is now, its file from its
// library folder (none for a cloud item, fetched by its reference).
core::Result<std::optional<core::FileHandle>> open_tile_file(const index::LibraryDb& db,
                                                             const index::TileCandidate& tile) {
  // The row is read again because time passes between the plan and the opening of a tile, and the
  // photo may have been removed since.
  MOXEL_ASSIGN_OR_RETURN(auto row, index::photo_by_id(db, tile.id));
  if (!row) return core::CoreError::not_found(tile.path + " is no longer in the library");
  return open_item_file_to_decode(db, *row);
}

// Milliseconds since the system clock's epoch, held at 0 when the clock is set before it.
std::int64_t now_milliseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
}

// Among the tiles not yet given up on, the one whose mean colour is nearest the failed one's.
std::optional<std::uint32_t> nearest_unused_tile(const std::vector<image::Rgb>& colours, std::vector<bool>& used,
                                                 std::uint32_t failed) {
  // The mark outlives this call, since `used` belongs to the whole build: a tile that failed once
  // is not offered again as a substitute.
  if (failed < used.size()) used[failed] = true;
  const image::Rgb& from = colours[failed];
  std::optional<std::uint32_t> best;
  std::int64_t best_distance = 0;
  // Compares squared distances over the three channels. From (100,100,100), a tile of
  // (110,100,100) is at 100 and one of (105,105,105) at 75, so the second is chosen. On a tie the
  // lower index stays, and the result is empty once every tile is marked.
  for (std::uint32_t t = 0; t < colours.size(); ++t) {
    if (used[t]) continue;
    std::int64_t d = 0;
    for (int k = 0; k < 3; ++k) {
      // Signed and wide, because a channel may be darker than the failed tile's and the difference
      // then falls below zero.
      const std::int64_t delta = std::int64_t{colours[t][k]} - from[k];
      d += delta * delta;
    }
    if (!best || d < best_distance) {
      best = t;
      best_distance = d;
    }
  }
  return best;
}

// The build itself, on a thread of the mosaic's group while the command waits for it.
CommandAnswer build_mosaic(const PictureSaving& saving, MosaicState* mosaic, const DraftArgs& args) {
  // Planned by the same function and the same arguments as the draft, so while the library is
  // unchanged the build has the draft's cells, tiles and key, and can take the target's cells from
  // the cache.
  auto plan = plan_mosaic(*saving.library, args, mosaic ? &mosaic->target_cells : nullptr);
  if (!plan) return answer_picture_failure(plan.error());
  const auto assignment = image::assign_tiles(plan->cells, plan->cols, plan->colours, args.gap);
  std::vector<std::filesystem::path> paths;
  paths.reserve(plan->tiles.size());
  for (const auto& tile : plan->tiles) paths.emplace_back(tile.path);
  std::vector<bool> used(plan->tiles.size(), false);

  EventSink* events = saving.events.get();
  image::FullMosaicCallbacks callbacks;
  // The return value is how a cancel reaches the renderer: true to go on, false once the flag is
  // raised. The report goes out first in both cases.
  callbacks.progress = [&](std::uint64_t done, std::uint64_t total) {
    report_mosaic_progress(*mosaic, events, kMosaicBuildEvent, done, total);
    return !mosaic->cancel.load();
  };
  callbacks.substitute = [&](std::uint32_t failed) { return nearest_unused_tile(plan->colours, used, failed); };
  // A preview that cannot be encoded is dropped without failing the build.
  callbacks.preview = [&](const image::DecodedPicture& picture) {
    auto bytes = image::jpeg_bytes(picture, kPreviewQuality);
    if (bytes && events) emit_event(*events, kMosaicPreviewEvent, MosaicPreview{core::base64_encode(*bytes)});
  };
  image::FullMosaicInput input{plan->cells, plan->cols,  plan->rows,   assignment.cells,
                               paths,       plan->width, plan->height, args.blend};
  // Each job opens its tile's file once and reads it through that file alone.
  input.open_tile = [&](std::uint32_t tile) { return open_tile_file(*saving.library, plan->tiles[tile]); };
  auto picture = image::render_full(input, callbacks);
  if (!picture) return answer_picture_failure(picture.error());

  // Filled by `describe` when the pyramid's sizes are known. The same value then goes to the
  // files, the setting and the answer, so the three agree.
  BuiltInfo info;
  const auto describe = [&](const image::PyramidInfo& pyramid) {
    info = BuiltInfo{plan->key,      pyramid.width,      pyramid.height, pyramid.dpi,
                     pyramid.levels, now_milliseconds(), plan->cols,     plan->rows};
    return built_info_json(info);
  };
  auto written = image::write_tile_pyramid(*picture, mosaic->mosaic_dir, args.dpi, describe);
  core::idle_memory().note_large_work();
  if (!written) return answer_picture_failure(written.error());
  // The files are in place and describe themselves; the setting follows them.
  auto recorded = index::set_setting(*saving.library, core::kMosaicBuilt, built_info_json(info));
  // The command answers with an error here although the picture files are already written.
  if (!recorded.ok()) return answer_error(recorded.error());
  return answer_value(info);
}

// Takes the job slot, then the page render turn, and holds both until the answer is returned. A
// refused slot answers with its own text, a refused turn as busy.
CommandAnswer mosaic_build(const PictureSaving& saving, const MosaicPtr& mosaic, const MosaicDraftArgs& input) {
  const DraftArgs& args = input.args;
  if (!mosaic) return CommandAnswer::error(kNoMosaicFolder);
  auto job = MosaicJobSlot::take(*mosaic, MosaicPhase::Build);
  if (!job) return CommandAnswer::error(job.error().detail());
  const auto turn = PageRenderTurn::take();
  if (!turn) return CommandAnswer::error(std::string(kPageRenderBusy));
  // Stays empty if the job never ran, which is how the check below tells a cancelled start from a
  // build that answered.
  std::optional<CommandAnswer> answer;
  auto built = run_mosaic_jobs(*mosaic, 1, [&] { answer = build_mosaic(saving, mosaic.get(), args); });
  if (!built || !answer) return CommandAnswer::error("Cancelled.");
  return *std::move(answer);
}

CommandAnswer mosaic_save(const PictureSaving& saving, const MosaicPtr& mosaic, const MosaicSaveArgs& args) {
  const SaveChoice& choice = args.choice;
  if (!mosaic) return CommandAnswer::error(kNoMosaicFolder);
  // mosaic_build holds the same turn while it writes the pyramid, so a save does not read the
  // files halfway through a build.
  const auto turn = PageRenderTurn::take();
  if (!turn) return CommandAnswer::error(std::string(kPageRenderBusy));
  // Resolved here only to refuse a bad choice early. The path is not kept, because
  // save_under_free_name takes the choice itself and hands over the path to write.
  if (auto chosen = resolve_save_path(*saving.library, choice, std::nullopt); !chosen)
    return answer_error(chosen.error());
  // Brought into range and not refused: 0 becomes 1 and 200 becomes 100.
  const auto quality = std::clamp<std::uint8_t>(choice.quality, 1, 100);
  const auto built = load_mosaic_built(*saving.library, *mosaic);
  if (!built) return CommandAnswer::error("Build the mosaic first.");
  // The picture comes from the stored pyramid at the resolution recorded by the build, so settings
  // changed since then have no effect on the saved file.
  auto target = save_under_free_name(saving, choice, std::nullopt, [&](const std::filesystem::path& path) {
    return image::write_mosaic_file(mosaic->mosaic_dir, path, built->dpi, quality);
  });
  if (!target) return answer_picture_failure(target.error());
  auto finished = finish_saved_picture(saving, *target);
  if (!finished) return answer_error(finished.error());
  return answer_value(*finished);
}

}  // namespace

void add_mosaic_commands(CommandTable& table) {
  using enum CommandClass;
  // Commands that touch flags and settings are Sync; those that read many photos or make pictures
  // are Async. get_mosaic and set_mosaic are declared on the library alone, so the settings
  // document can be kept without a mosaic service.
  declare_mosaic_command<NoArguments, MosaicStatus>(table, "mosaic_status", Sync, mosaic_status);
  declare_mosaic_command<NoArguments, void>(table, "mosaic_cancel", Sync, mosaic_cancel);
  declare_library_command<NoArguments, std::optional<std::string>>(
      table, "get_mosaic", Sync,
      [](const index::LibraryDb& db, const NoArguments&) { return index::get_setting(db, core::kMosaicSettings); });
  declare_library_command<MosaicDocArgs, void>(table, "set_mosaic", Sync, set_mosaic);
  declare_mosaic_command<NoArguments, std::optional<BuiltInfo>>(table, "get_mosaic_built", Sync, get_mosaic_built);
  declare_mosaic_command<TileSourceArgs, MosaicIndexResult>(table, "mosaic_index", Async, mosaic_index);
  declare_mosaic_command<MosaicDraftArgs, MosaicDraft>(table, "mosaic_draft", Async, mosaic_draft);
  declare_mosaic_command<MosaicDraftArgs, BuiltInfo>(table, "mosaic_build", Async, mosaic_build);
  declare_mosaic_command<MosaicSaveArgs, std::string>(table, "mosaic_save", Async, mosaic_save);
}

}  // namespace moxel::app
