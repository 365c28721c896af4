/*
 * Starts the search and face model services from the stored settings and carries their status to
 * the interface. Start-up names the model sources first, then builds both services over one shared
 * pipeline and one shared source of counts, each with its feature switch as the initial state. A
 * status change goes from a service to its listener, which reduces it to the common view and
 * passes it to emit_model_status with that service's own slot. Switching and retrying act later on
 * the services made here.
 */
#include "app/models/model_setup.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "analysis/library_adapters.hpp"
#include "analysis/onnx_runtime.hpp"
#include "app/browse/library_records.hpp"
#include "app/people/people_records.hpp"
#include "app/runtime/settings.hpp"
#include "app/runtime/state_services.hpp"
#include "app/activity/status_listeners.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "index/people/faces.hpp"
#include "index/people/people_overview.hpp"

namespace moxel::app {

namespace {

// The two services report different status types with the same field names, so one template
// reduces either to the single view that emit_model_status takes.
template <class Status>
ModelStatusView status_view(const Status& status) {
  return ModelStatusView{status.models,
                         status.model_done,
                         status.model_total,
                         static_cast<std::int64_t>(status.done),
                         static_cast<std::int64_t>(status.total),
                         status.paused,
                         status.error};
}

// The listener holds shared pointers of its own and nothing of `setup`, which is passed by
// reference and may be gone when a status arrives.
template <class Status>
std::function<void(const Status&)> status_listener(const ModelSetup& setup, std::shared_ptr<StatusSlot> slot,
                                                   core::TaskKind kind, EventKind<Status> event) {
  return [events = setup.events, tracker = setup.tracker, slot = std::move(slot), kind, event](const Status& status) {
    emit_model_status(*events, *tracker, *slot, kind, status_view(status), WrittenEvent(event, status));
  };
}

}  // namespace

void choose_model_sources(const index::LibraryDb* library) {
  // A table named by the setting (or a test run's stand-in) replaces the built-in lists.
  analysis::set_default_model_table(setting_text(library, core::kModelTable));
  // The ONNX Runtime build to open, where the user points at another than the one beside the program.
  analysis::choose_onnxruntime_library(setting_text(library, core::kOnnxRuntimeLibrary));
}

ModelServices start_model_services(const ModelSetup& setup) {
  // This has to come before the services are created, because creating one with its feature on
  // starts a model load.
  choose_model_sources(setup.library.get());
  // Saver mode wins over the stored switches: both flags are then false without the settings being
  // read.
  const bool tags = !setup.saver_mode && setting_on(*setup.library, core::kAnalysisTags);
  const bool faces = !setup.saver_mode && setting_on(*setup.library, core::kAnalysisFaces);
  const std::shared_ptr<analysis::ModelPipeline>& pipeline = setup.pipeline;
  std::shared_ptr<analysis::ModelStatusLibrary> counts = setup.counts;
  if (!counts) counts = analysis::library_model_status(setup.library);

  ModelServices services;
  // The service is made even when `tags` is false, which lets switch_model_services turn it on
  // later without building it.
  services.analysis_service = analysis::AnalysisService::create(
      analysis::search_service_config(
          setup.data_dir, counts, pipeline,
          status_listener(setup, setup.search_status_slot, core::TaskKind::Models, kAnalysisStatusEvent)),
      tags);
  services.people_service = analysis::PeopleService::create(
      analysis::face_service_config(
          setup.data_dir, counts, pipeline,
          status_listener(setup, setup.face_status_slot, core::TaskKind::FaceModels, kPeopleStatusEvent)),
      faces);
  return services;
}

// Each service is optional: a null one is passed over and the other still gets its switch.
void switch_model_services(const AnalysisServices& models, bool tags, bool faces) {
  if (models.analysis_service) models.analysis_service->set_enabled(tags);
  if (models.people_service) models.people_service->set_enabled(faces);
}

void retry_model_services(const AnalysisServices& models) {
  if (models.analysis_service) models.analysis_service->retry();
  if (models.people_service) models.people_service->retry();
}

}  // namespace moxel::app
