// Set-up's step for the analysis pipeline: its configuration, its thread, and its latest-item
// listener, which names the folder being worked on and sends "analysis-latest".
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "analysis/pipeline/pipeline_state.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/activity_tracker.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

std::shared_ptr<analysis::PipelineHandle> start_pipeline(const std::filesystem::path& thumbs_dir,
                                                         const std::shared_ptr<index::LibraryDb>& library,
                                                         const std::shared_ptr<std::atomic<bool>>& scan_running,
                                                         std::shared_ptr<EventSink> events,
                                                         std::shared_ptr<core::ActivityTracker> tracker);

}  // namespace moxel::app
