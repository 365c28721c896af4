// The model services as the front end steers them: their status records, the pause switch and
// the retry of a failed load.
#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "app/people/people_records.hpp"
#include "app/models/model_setup.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "analysis/model_store.hpp"

namespace moxel::app {

namespace {

// What a service that set-up has not made reports.
template <class Status>
Status off_status() {
  Status status;
  status.models = "off";
  return status;
}

CommandAnswer analysis_status(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  if (!state->analysis_service) return answer_value(off_status<analysis::AnalysisStatus>());
  return answer_value(state->analysis_service->read_status());
}

CommandAnswer people_status(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  if (!state->people_service) return answer_value(off_status<analysis::PeopleStatus>());
  return answer_value(state->people_service->read_status());
}

CommandAnswer analysis_set_paused(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  bool paused = false;
  in.required("paused", paused);
  if (in.failed()) return in.failure();
  // One switch for all background work: both model services, then the duplicate worker.
  if (state->analysis_service) state->analysis_service->set_paused(paused);
  if (state->people_service) state->people_service->set_paused(paused);
  if (state->duplicate_worker) index::set_duplicate_worker_paused(*state->duplicate_worker, paused);
  return answer_null();
}

CommandAnswer analysis_retry(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  retry_model_services(*state);
  return answer_null();
}

// Where each model's files go and which are there, so that a user without a network can put them
// in place by hand. A file counts as there at its declared size; the loader checks its digest.
CommandAnswer model_files_status(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  const std::pair<const char*, std::string_view> kinds[] = {{"search", analysis::kSearchModelVersion},
                                                            {"faces", analysis::kFaceModelVersion}};
  for (const auto& [model, version] : kinds) {
    auto files = analysis::model_files(version);
    if (!files.ok()) return answer_display(files.error());
    const std::filesystem::path folder = state->data_dir / "models" / std::string(version);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& file : *files) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(folder / file.name, ec);
      list.push_back({{"name", file.name}, {"size", file.size}, {"present", !ec && size == file.size}});
    }
    models.push_back({{"model", model}, {"version", version}, {"folder", folder.string()}, {"files", std::move(list)}});
  }
  return CommandAnswer::result(models.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

void add_model_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("analysis_status", Sync, ReadsState, analysis_status);
  table.add("people_status", Sync, ReadsState, people_status);
  table.add("analysis_set_paused", Sync, ReadsState, analysis_set_paused);
  table.add("analysis_retry", Sync, ReadsState, analysis_retry);
  table.add("model_files_status", Async, ReadsState, model_files_status);
}

}  // namespace moxel::app
