/*
 * Turns the outcome of one analysed item into rows of the library and into the signals that follow
 * from it. ResultStore::store picks the path by outcome kind: read failures go to the retry list,
 * unreadable pictures get empty results, and analysed ones pass through the embedding part and
 * then the faces part. Those two parts share a full-disk flag with store, which puts the item up
 * for a retry when it is set. New faces and changed artwork verdicts raise the pipeline's face
 * change count, and once that reaches its threshold the faces are regrouped on the storing thread.
 */
#include "analysis/pipeline/result_storing.hpp"

#include "core/disk_full.hpp"
#include "core/log.hpp"
#include "core/perf_report.hpp"
#include "index/analysis_results.hpp"
#include "index/library_folders.hpp"
#include "index/people/face_grouping.hpp"
#include "index/scan/file_keys.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::analysis {

void regroup_faces(AnalysisPipeline& pipeline) {
  const auto& group = pipeline.config().links.people.group_unconfirmed_faces;
  if (!group) return;
  // Taken before the grouping runs, so that faces stored meanwhile count towards the next one. If
  // the grouping returns false the taken count is added back: 12 taken and 3 come since make 15.
  // After an error it is only logged, and the count stays taken.
  const std::uint64_t changes = pipeline.face_changes().exchange(0);
  auto regrouped = group(pipeline.stopping_flag());
  if (!regrouped.ok()) index::log_regroup_failure(regrouped.error());
  if (regrouped.ok() && !*regrouped) pipeline.face_changes().fetch_add(changes);
}

// The line is left out only when the lookup worked and showed the folder gone or no longer holding
// the path. A lookup that fails itself proves nothing, so the write failure is still logged.
void report_failed_write(AnalysisPipeline& pipeline, const WorkItem& item, std::string_view area,
                         const core::CoreError& error) {
  // A folder removed meanwhile takes its rows with it; that is no failure worth a line.
  if (auto folder = index::folder_by_id(pipeline.library(), item.folder_id);
      folder.ok() && (!*folder || !index::folder_holds_path((*folder)->path, item.path)))
    return;
  core::log_line("[" + std::string(area) + "] cannot store result for " + item.path + ": " +
                 core::error_display(error));
}

// Each analysis the item asked for is recorded as done with nothing found, so that it is not
// offered again until the file changes.
void ResultStore::store_unreadable(const WorkItem& item, std::int64_t photo_id, bool never_readable) {
  const index::LibraryDb& library = pipeline_.library();
  const auto& set_photo_keys = pipeline_.config().links.duplicate_keys.set_photo_keys;
  // Only a file that can never be read gets the key; for one that is merely unreadable this time
  // the duplicate check stays open.
  if (never_readable && item.dup_key_asked && set_photo_keys)
    core::log_if_failed(set_photo_keys(photo_id, std::string(index::kUnreadableKey), std::nullopt),
                        "[dupes] marking " + item.path + " as unreadable");
  // Without a model and its version there is nothing to record the result under, so the item is
  // left unmarked for that analysis.
  if (batch_.search_model && batch_.search_version && item.embed_asked)
    core::log_if_failed(index::store_empty_embedding(library, photo_id, *batch_.search_version),
                        "[analysis] marking an unreadable picture as searched");
  const auto& replace = pipeline_.config().links.people.replace_faces;
  if (batch_.face_models && batch_.face_version && item.faces_asked && replace)
    core::log_if_failed(replace(photo_id, *batch_.face_version, {}),
                        "[people] marking an unreadable picture as faceless");
  if (item.art_asked)
    core::log_if_failed(index::clear_face_art_pending(library, photo_id),
                        "[people] marking the artwork check of an unreadable picture as done");
}

// The outcome holds an error text, a vector, or neither; neither leaves the error count and the
// status as they are.
void ResultStore::store_embedding_part(const WorkItem& item, std::int64_t photo_id, ItemOutcome& outcome) {
  if (!batch_.search_model || !batch_.search_version) return;
  if (auto* error = std::get_if<std::string>(&outcome.embedding)) {
    ++embed_errors_;
    // The count is tested first, so the flag is raised only at the limit. The exchange then lets a
    // single caller log, set the status text and stop the batch, however many errors follow.
    if (embed_errors_ >= kFailingAfterErrors && !batch_.embedder_failing.exchange(true)) {
      core::log_line("[analysis] embedder failing: " + *error);
      pipeline_.set_search_error(*error);
      batch_.stop_batch.store(true);
    }
    return;
  }
  auto* vector = std::get_if<ClipEmbedding>(&outcome.embedding);
  if (!vector) return;
  // A vector proves the model works, whether or not the row can be stored, so the count covers
  // only errors with no success between them.
  embed_errors_ = 0;
  pipeline_.set_search_error(std::nullopt);
  if (auto stored = index::store_embedding(pipeline_.library(), photo_id, *batch_.search_version, *vector);
      !stored.ok()) {
    storing_met_full_disk_ = storing_met_full_disk_ || core::is_disk_full(stored.error());
    report_failed_write(pipeline_, item, "analysis", stored.error());
    return;
  }
  // Reached only once the embedding is stored, so tags are never written for a vector that was
  // refused.
  if (!batch_.tag_prompts) return;
  const std::vector<ScoredTag> scored = score_photo_tags(*batch_.tag_prompts, *vector);
  std::vector<std::pair<std::string, float>> tags;
  tags.reserve(scored.size());
  for (const auto& tag : scored) tags.emplace_back(tag.label, tag.score);
  core::log_if_failed(
      index::replace_photo_tags(pipeline_.library(), photo_id, *batch_.search_version, kTagsVersion, tags),
      "[analysis] storing the automatic tags of a photo");
}

void ResultStore::store_faces_part(const WorkItem& item, std::int64_t photo_id, ItemOutcome& outcome) {
  if (!batch_.face_models || !batch_.face_version) return;
  if (auto* error = std::get_if<std::string>(&outcome.faces)) {
    ++face_errors_;
    if (face_errors_ >= kFailingAfterErrors && !batch_.faces_failing.exchange(true)) {
      core::log_line("[people] face engine failing: " + *error);
      pipeline_.set_face_error(*error);
      batch_.stop_batch.store(true);
    }
    return;
  }
  auto* faces = std::get_if<std::vector<FoundFace>>(&outcome.faces);
  if (!faces) return;
  face_errors_ = 0;
  pipeline_.set_face_error(std::nullopt);
  const PeopleLinks& people = pipeline_.config().links.people;
  if (!people.replace_faces) return;
  auto ids = people.replace_faces(photo_id, *batch_.face_version, *faces);
  if (!ids.ok()) {
    storing_met_full_disk_ = storing_met_full_disk_ || core::is_disk_full(ids.error());
    report_failed_write(pipeline_, item, "people", ids.error());
    return;
  }
  // Verdicts match the new ids by position, and the shorter list ends the loop. Ids 7, 8, 9 with
  // verdicts 1, 2, 0 mark 7 as artwork and 9 as not, while 2 means no verdict and leaves 8 alone.
  for (std::size_t i = 0; i < ids->size() && i < outcome.new_face_art.size(); ++i)
    if (outcome.new_face_art[i] != 2)
      core::log_if_failed(index::set_face_art(pipeline_.library(), (*ids)[i], outcome.new_face_art[i] == 1),
                          "[people] storing the artwork verdict of a new face");
  if (ids->empty()) return;
  if (people.assign_new_faces)
    if (auto placed = people.assign_new_faces(*ids); !placed.ok())
      core::log_line("[people] cannot place new faces: " + core::error_display(placed.error()));
  // Counted even when placing failed, so that the next regrouping still takes these faces in.
  pipeline_.face_changes().fetch_add(ids->size());
}

void ResultStore::store(const WorkItem& item, std::int64_t photo_id, ItemOutcome outcome) {
  core::mark_video_thread(item.meta.is_video);
  const core::StageTimer timer = core::start_stage_timer(core::PerfStageKind::Store);
  // Reset for each item, or one full disk would send every later item to the retry list too.
  storing_met_full_disk_ = false;
  switch (outcome.kind) {
    case OutcomeKind::Skipped:
    case OutcomeKind::Duplicate: break;
    case OutcomeKind::ReadFailed: pipeline_.note_read_failure(item.path, batch_.buffer.origin_of(item.path)); break;
    case OutcomeKind::Unreadable: store_unreadable(item, photo_id, false); break;
    case OutcomeKind::NeverReadable: store_unreadable(item, photo_id, true); break;
    case OutcomeKind::Analysed:
      if (!outcome.old_face_art.empty()) {
        // One change for the item, however many verdicts it brings.
        pipeline_.face_changes().fetch_add(1);
        for (const auto& [face_id, art] : outcome.old_face_art)
          core::log_if_failed(index::set_face_art(pipeline_.library(), face_id, art),
                              "[people] storing the artwork verdict of a face");
      }
      store_embedding_part(item, photo_id, outcome);
      store_faces_part(item, photo_id, outcome);
      break;
  }
  // What a full disk kept from being stored is put back, to be done again once there is room;
  // otherwise the item would stay without its results until some later scan found it again.
  if (storing_met_full_disk_) pipeline_.note_read_failure(item.path, batch_.buffer.origin_of(item.path));
  // Comes after the origin was asked for, and before drained() is read below, so that the last
  // item sees the buffer empty.
  batch_.buffer.finish_item(item.path);
  ++done_;
  // Listeners run on this thread, so they are called for every fourth item only. The drained check
  // covers the rest: a count ending at 10 reports at 4, 8 and 10.
  if (done_ % 4 == 0 || batch_.buffer.drained()) pipeline_.publish_progress();
  if (pipeline_.face_changes().load() >= kRegroupAfterFaceChanges) regroup_faces(pipeline_);
  core::finish_stage_timer(timer);
}

}  // namespace moxel::analysis
