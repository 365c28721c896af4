// The model services as the front end steers them: their status records, the pause switch and
// the retry of a failed load.
#include <array>
#include <system_error>

#include "app/runtime/state_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "app/people/people_records.hpp"
#include "app/models/model_setup.hpp"
#include "analysis/model_store.hpp"
#include "core/data_layout.hpp"
#include "index/duplicates/duplicate_worker.hpp"

namespace moxel::app {

namespace {

// What a service that set-up has not made reports.
template <class Status>
Status off_status() {
  Status status;
  status.models = "off";
  return status;
}

struct PausedArgs {
  bool paused = false;
  static constexpr auto json_fields() { return std::tuple{core::json_field("paused", &PausedArgs::paused)}; }
};

enum class ModelKind : std::uint8_t { Search = 0, Faces = 1 };

std::span<const std::string_view> json_variants(ModelKind) {
  static constexpr std::array<std::string_view, 2> kNames{"search", "faces"};
  return kNames;
}

struct ModelFileState {
  std::string name;
  std::uint64_t size = 0;
  bool present = false;

  static constexpr std::string_view json_name = "ModelFileState";
  static constexpr auto json_fields() {
    using R = ModelFileState;
    return std::tuple{core::json_field("name", &R::name), core::json_field("size", &R::size),
                      core::json_field("present", &R::present)};
  }
};

// One model's files: where they go and which of them are there.
struct ModelFiles {
  ModelKind model = ModelKind::Search;
  std::string version;
  std::string folder;
  std::vector<ModelFileState> files;

  static constexpr std::string_view json_name = "ModelFiles";
  static constexpr auto json_fields() {
    using R = ModelFiles;
    return std::tuple{core::json_field("model", &R::model), core::json_field("version", &R::version),
                      core::json_field("folder", &R::folder), core::json_field("files", &R::files)};
  }
};

void analysis_set_paused(const AnalysisServices& models, const PausedArgs& args) {
  // One switch for all background work: both model services, then the duplicate worker.
  if (models.analysis_service) models.analysis_service->set_paused(args.paused);
  if (models.people_service) models.people_service->set_paused(args.paused);
  if (models.duplicate_worker) index::set_duplicate_worker_paused(*models.duplicate_worker, args.paused);
}

// Where each model's files go and which are there, so that a user without a network can put them
// in place by hand. A file counts as there at its declared size; the loader checks its digest.
CommandAnswer model_files_status(const DataFolders& folders, NoArguments) {
  std::vector<ModelFiles> models;
  const std::pair<ModelKind, std::string_view> kinds[] = {{ModelKind::Search, analysis::kSearchModelVersion},
                                                          {ModelKind::Faces, analysis::kFaceModelVersion}};
  for (const auto& [model, version] : kinds) {
    auto files = analysis::model_files(version);
    if (!files.ok()) return answer_display(files.error());
    const std::filesystem::path folder = core::data_layout::models_folder(folders.data_dir, version);
    ModelFiles entry{model, std::string(version), folder.string(), {}};
    for (const auto& file : *files) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(folder / file.name, ec);
      entry.files.push_back(ModelFileState{file.name, file.size, !ec && size == file.size});
    }
    models.push_back(std::move(entry));
  }
  return answer_value(models);
}

}  // namespace

void add_model_commands(CommandTable& table) {
  using enum CommandClass;
  declare_command_using<NoArguments, analysis::AnalysisStatus, const AnalysisServices>(
      table, "analysis_status", Sync, [](const AnalysisServices& models, NoArguments) {
        if (!models.analysis_service) return off_status<analysis::AnalysisStatus>();
        return models.analysis_service->read_status();
      });
  declare_command_using<NoArguments, analysis::PeopleStatus, const AnalysisServices>(
      table, "people_status", Sync, [](const AnalysisServices& models, NoArguments) {
        if (!models.people_service) return off_status<analysis::PeopleStatus>();
        return models.people_service->read_status();
      });
  declare_command_using<PausedArgs, void, const AnalysisServices>(
      table, "analysis_set_paused", Sync, [](const AnalysisServices& models, const PausedArgs& args) -> core::Status {
        analysis_set_paused(models, args);
        return {};
      });
  declare_command_using<NoArguments, void, const AnalysisServices>(
      table, "analysis_retry", Sync, [](const AnalysisServices& models, NoArguments) -> core::Status {
        retry_model_services(models);
        return {};
      });
  declare_command_using<NoArguments, std::vector<ModelFiles>, const DataFolders>(table, "model_files_status", Async,
                                                                                 model_files_status);
}

}  // namespace moxel::app
