// The pipeline thread: pass after pass it yields, waits or runs one batch of 8 reader threads,
// the analysis workers, a stall watchdog and the storing stage, and between batches it does the
// idle work (Live Photo clips, the tags pass, regrouping faces, releasing model sessions).
#pragma once

#include <chrono>
#include <optional>

#include "analysis/pipeline/pipeline_state.hpp"

namespace moxel::analysis {

inline constexpr unsigned kReaderThreads = 8;

// What the loop remembers from one pass to the next.
struct PassMemory {
  std::optional<std::chrono::steady_clock::time_point> idle_since;
  bool sessions_released = false;
};

enum class PassKind : std::uint8_t {
  Stopped,  // the stop flag is set
  Yielded,  // paused, or a scan runs and no job is queued
  Worked,   // a batch took items or was fed from the queue
  Idle,     // a batch found nothing to do
};

struct PassResult {
  PassKind kind = PassKind::Stopped;
  std::chrono::milliseconds wait{0};  // how long the loop sleeps before the next pass
  std::uint64_t taken = 0;            // items the batch took
};

// One pass; it never sleeps itself, the loop does.
PassResult run_pipeline_pass(AnalysisPipeline& pipeline, PassMemory& memory);
// Runs passes until the stop flag is set.
void run_pipeline_loop(AnalysisPipeline& pipeline);

}  // namespace moxel::analysis
