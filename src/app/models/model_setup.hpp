// The two model services of set-up: the search model ("analysis-status") and the face models
// ("people-status"), each loading its model at start when its feature is on, and the switches
// and retry that load it later.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/state_services.hpp"
#include "analysis/model_services.hpp"
#include "app/activity/activity_feed.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/activity_tracker.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

struct AnalysisServices;

struct ModelSetup {
  std::filesystem::path data_dir;
  bool saver_mode = false;  // both features off, nothing loaded
  std::shared_ptr<index::LibraryDb> library;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<core::ActivityTracker> tracker;
  std::shared_ptr<StatusSlot> search_status_slot;
  std::shared_ptr<StatusSlot> face_status_slot;
  // The analysis pipeline the models are lent to.
  std::shared_ptr<analysis::ModelPipeline> pipeline;
  // The library's embedding and face counts; null takes them from `library`.
  std::shared_ptr<analysis::ModelStatusLibrary> counts;
};

struct ModelServices {
  std::shared_ptr<analysis::AnalysisService> analysis_service;
  std::shared_ptr<analysis::PeopleService> people_service;
};

// Hands the model table and the ONNX Runtime library that the settings name to the analysis
// module (before the first model is opened).
void choose_model_sources(const index::LibraryDb* library);

// Reads the switches, builds both services with their status
// listeners and starts the loads of the features that are on.
ModelServices start_model_services(const ModelSetup& setup);

// The features switched on or off at once; a switched-on model not at hand is loaded.
void switch_model_services(const AnalysisServices& analysis, bool tags, bool faces);
// Loads again each model of a feature that is on and has none (after a failed download).
void retry_model_services(const AnalysisServices& analysis);

}  // namespace moxel::app
