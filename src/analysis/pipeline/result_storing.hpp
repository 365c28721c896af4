// The storing stage of a batch, on the pipeline thread: the only writer of embeddings, automatic
// tags, faces and artwork verdicts. It also turns repeated model errors into the failing state
// the model services show, and regroups faces once enough new ones came in.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/pipeline/batch.hpp"
#include "analysis/pipeline/item_analysis.hpp"

namespace moxel::analysis {

inline constexpr std::uint64_t kFailingAfterErrors = 3;
inline constexpr std::uint64_t kRegroupAfterFaceChanges = 300;

class ResultStore {
 public:
  ResultStore(AnalysisPipeline& pipeline, BatchContext& batch) : pipeline_(pipeline), batch_(batch) {}
  void store(const WorkItem& item, std::int64_t photo_id, ItemOutcome outcome);
  std::uint64_t done() const { return done_; }

 private:
  void store_unreadable(const WorkItem& item, std::int64_t photo_id, bool never_readable);
  void store_embedding_part(const WorkItem& item, std::int64_t photo_id, ItemOutcome& outcome);
  void store_faces_part(const WorkItem& item, std::int64_t photo_id, ItemOutcome& outcome);

  AnalysisPipeline& pipeline_;
  BatchContext& batch_;
  std::uint64_t embed_errors_ = 0;
  std::uint64_t face_errors_ = 0;
  std::uint64_t done_ = 0;
  bool storing_met_full_disk_ = false;  // for the item being stored
};

// Logs a failed write of an item's results in `area` ("analysis" or "people"), unless the item's
// folder is gone.
void report_failed_write(AnalysisPipeline& pipeline, const WorkItem& item, std::string_view area,
                         const core::CoreError& error);

// Takes the count of changed faces and regroups; the count comes back when it gave up.
void regroup_faces(AnalysisPipeline& pipeline);

}  // namespace moxel::analysis
