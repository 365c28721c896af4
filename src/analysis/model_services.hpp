// The two model services: each keeps its feature's switch, gets its model files verified and
// loaded on a one-shot loader thread that the service owns, lends the model to the analysis pipeline and publishes its
// status record ("analysis-status" for the search model, "people-status" for the face models).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/face_models.hpp"
#include "analysis/model_status.hpp"
#include "analysis/model_store.hpp"
#include "analysis/search_model.hpp"
#include "analysis/text_search.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/worker_thread.hpp"

namespace moxel::analysis {

// What the services need of the analysis pipeline: its model slots, its pause switch, its
// progress and error texts, and a listener it calls whenever it publishes progress.
class ModelPipeline {
 public:
  virtual ~ModelPipeline() = default;
  virtual void set_search_model(std::shared_ptr<SearchModel> model) = 0;
  virtual void clear_search_model() = 0;
  virtual void set_face_models(std::shared_ptr<FaceAnalyzer> models) = 0;
  virtual void clear_face_models() = 0;
  virtual void set_pipeline_paused(bool paused) = 0;
  virtual std::uint64_t pending_photo_count() = 0;
  virtual std::uint64_t unlisted_count() = 0;
  virtual std::optional<std::string> search_error_text() = 0;
  virtual std::optional<std::string> face_error_text() = 0;
  virtual void add_status_listener(std::function<void()> listener) = 0;
};

// What the status records count in the library.
class ModelStatusLibrary {
 public:
  virtual ~ModelStatusLibrary() = default;
  // (visible photos with an embedding row of the version, visible photos).
  virtual core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view version) = 0;
  // (visible photos scanned for faces with the version, visible photos).
  virtual core::Result<std::pair<std::uint64_t, std::uint64_t>> count_face_scanned(std::string_view version) = 0;
  virtual core::Result<std::int64_t> read_face_rev() = 0;
};

template <class Model, class Status>
struct ServiceConfig {
  std::string version;
  std::filesystem::path model_folder;
  std::shared_ptr<ModelStatusLibrary> library;
  std::vector<ModelFile> files;
  std::shared_ptr<ModelFetcher> fetcher;
  std::function<core::Result<std::shared_ptr<Model>>(const std::filesystem::path&)> loader;
  std::shared_ptr<ModelPipeline> pipeline;
  std::function<void(const Status&)> publish;
};

using AnalysisServiceConfig = ServiceConfig<SearchModel, AnalysisStatus>;
using PeopleServiceConfig = ServiceConfig<FaceAnalyzer, PeopleStatus>;

// The twin logic; the two services below differ only in what they own and report.
template <class Model, class Status>
class ModelService : public std::enable_shared_from_this<ModelService<Model, Status>> {
 public:
  using Config = ServiceConfig<Model, Status>;

  // Start the loader if the feature is on, no loader runs and no model is loaded.
  void start_loader();
  void retry() { start_loader(); }
  void set_enabled(bool enabled);
  void set_paused(bool paused);
  Status read_status();
  void publish_status();
  // The loaded model, whether or not the feature is on; never waits for a load.
  std::shared_ptr<Model> model_handle();
  // For the end of the program: a download in progress gives up, the loader is joined and no
  // later one starts.
  void stop_loader();

 protected:
  ModelService(Config config, bool enabled);
  void register_listener();

 private:
  void run_loader(const core::WorkerSignal& signal);
  void finish_load(core::Result<std::shared_ptr<Model>> loaded);
  void fail_load(std::string text);
  void give_to_pipeline(std::shared_ptr<Model> model);
  void take_from_pipeline();
  std::optional<std::string> pipeline_error();
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count();

  Config config_;
  core::HeldMutex mutex_;
  std::string models_ MOXEL_GUARDED_BY(mutex_);
  std::optional<std::string> error_ MOXEL_GUARDED_BY(mutex_);
  std::uint64_t model_done_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::uint64_t model_total_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::shared_ptr<Model> model_ MOXEL_GUARDED_BY(mutex_);
  bool paused_ MOXEL_GUARDED_BY(mutex_) = false;
  bool loading_ MOXEL_GUARDED_BY(mutex_) = false;
  bool enabled_ MOXEL_GUARDED_BY(mutex_) = false;

  core::HeldMutex loader_mutex_;
  core::WorkerThread loader_ MOXEL_GUARDED_BY(loader_mutex_);
  bool loader_stopped_ MOXEL_GUARDED_BY(loader_mutex_) = false;
};

class AnalysisService : public ModelService<SearchModel, AnalysisStatus> {
 public:
  static std::shared_ptr<AnalysisService> create(AnalysisServiceConfig config, bool enabled);
  // The search command: text search over the stored vectors with the loaded model.
  core::Result<std::uint64_t> run_text_search(TextSearchLibrary& library, std::string_view text);

 private:
  using ModelService::ModelService;
  EmbeddingsCache embeddings_;
};

class PeopleService : public ModelService<FaceAnalyzer, PeopleStatus> {
 public:
  static std::shared_ptr<PeopleService> create(PeopleServiceConfig config, bool enabled);

 private:
  using ModelService::ModelService;
};

// The configurations set-up builds: the version folder under `<data folder>/models`, the
// model files of `model_files`, a downloader and the model's own loader.
AnalysisServiceConfig search_service_config(const std::filesystem::path& data_folder,
                                            const std::shared_ptr<ModelStatusLibrary>& library,
                                            const std::shared_ptr<ModelPipeline>& pipeline,
                                            std::function<void(const AnalysisStatus&)> publish);
PeopleServiceConfig face_service_config(const std::filesystem::path& data_folder,
                                        const std::shared_ptr<ModelStatusLibrary>& library,
                                        const std::shared_ptr<ModelPipeline>& pipeline,
                                        std::function<void(const PeopleStatus&)> publish);

}  // namespace moxel::analysis
