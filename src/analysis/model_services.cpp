/*
 * Loads the search model and the face models in the background, hands them to the pipeline and
 * reports their state. One template serves both: create builds the service, registers it for
 * pipeline changes and starts a loader thread, which fetches the files, opens the model and ends
 * in finish_load or fail_load. mutex_ guards the state shown in the status, and loader_mutex_,
 * taken before it, guards the thread itself. publish_status takes mutex_ on its own, so it is
 * called only once that lock is released.
 */
#include "analysis/model_services.hpp"

#include <limits>
#include <type_traits>

#include "core/data_layout.hpp"
#include "core/disk_full.hpp"
#include "core/log.hpp"

namespace moxel::analysis {

namespace {

// Picks the branch in the helpers below; a model type other than SearchModel is treated as the
// face models.
template <class Model>
constexpr bool kSearch = std::is_same_v<Model, SearchModel>;

template <class Model>
std::string fallback_text() {
  return kSearch<Model> ? "the search model could not start" : "the face models could not start";
}

std::uint64_t total_size(const std::vector<ModelFile>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

}  // namespace

// Only sets the starting state. Nothing that needs shared_from_this can run here, as no shared
// pointer owns the object yet; create does that afterwards.
template <class Model, class Status>
ModelService<Model, Status>::ModelService(Config config, bool enabled)
    : config_(std::move(config)), models_(enabled ? "missing" : "off"), enabled_(enabled) {}

template <class Model, class Status>
void ModelService<Model, Status>::register_listener() {
  // The service holds the pipeline and the pipeline holds this listener, so a strong pointer would
  // close a circle and neither would be freed. Inside the listener, lock keeps the service alive
  // until the status is out.
  std::weak_ptr<ModelService> weak = this->shared_from_this();
  config_.pipeline->add_status_listener([weak] {
    if (auto service = weak.lock()) service->publish_status();
  });
}

template <class Model, class Status>
void ModelService<Model, Status>::give_to_pipeline(std::shared_ptr<Model> model) {
  if constexpr (kSearch<Model>) config_.pipeline->set_search_model(std::move(model));
  else config_.pipeline->set_face_models(std::move(model));
}

template <class Model, class Status>
void ModelService<Model, Status>::take_from_pipeline() {
  if constexpr (kSearch<Model>) config_.pipeline->clear_search_model();
  else config_.pipeline->clear_face_models();
}

template <class Model, class Status>
std::optional<std::string> ModelService<Model, Status>::pipeline_error() {
  if constexpr (kSearch<Model>) return config_.pipeline->search_error_text();
  else return config_.pipeline->face_error_text();
}

template <class Model, class Status>
core::Result<std::pair<std::uint64_t, std::uint64_t>> ModelService<Model, Status>::count() {
  if constexpr (kSearch<Model>) return config_.library->count_embedded_photos(config_.version);
  else return config_.library->count_face_scanned(config_.version);
}

// Does nothing when the service is off, a load is running, the model is already there or the
// loader was stopped for good. loader_mutex_ is held to the end, so two callers cannot both
// replace loader_.
template <class Model, class Status>
void ModelService<Model, Status>::start_loader() {
  core::MutexLock loader_lock(loader_mutex_);
  if (loader_stopped_) return;
  {
    core::MutexLock lock(mutex_);
    if (!enabled_ || loading_ || model_) return;
    // Set under the same lock as the check above, so a second caller sees the load as running
    // before its thread exists.
    loading_ = true;
    models_ = "downloading";
    error_.reset();
    model_done_ = 0;
    // Known from the file table, so the first status already shows the full size, before any
    // progress report.
    model_total_ = total_size(config_.files);
  }
  publish_status();
  auto loader = core::WorkerThread::start(
      [service = this->shared_from_this()](core::WorkerSignal& signal) { service->run_loader(signal); });
  if (!loader.ok()) {
    // No thread, no load: say so rather than stay "downloading".
    fail_load(fallback_text<Model>() + ": " + loader.error().detail());
    return;
  }
  // The loader held before has finished its load (none starts while one runs): joining it is quick.
  loader_ = std::move(loader).value();
}

// The flag is set under the mutex start_loader holds, so no new thread can start afterwards. The
// thread is moved out and stopped with the mutex free, so that another caller of start_loader is
// not held up meanwhile.
template <class Model, class Status>
void ModelService<Model, Status>::stop_loader() {
  core::WorkerThread loader;
  {
    core::MutexLock lock(loader_mutex_);
    loader_stopped_ = true;
    loader = std::move(loader_);
  }
  loader.stop();
}

template <class Model, class Status>
void ModelService<Model, Status>::run_loader(const core::WorkerSignal& signal) {
  try {
    // No percentage can equal this, so the first report is published even at 0.
    std::uint64_t last_percent = std::numeric_limits<std::uint64_t>::max();
    auto progress = [this, &last_percent, &signal](std::uint64_t done, std::uint64_t total) {
      {
        core::MutexLock lock(mutex_);
        model_done_ = done;
        model_total_ = total;
      }
      // Whole percents limit the publishing to about a hundred statuses per load: 1,234,567 of
      // 4,900,000 bytes is 25, and nothing more goes out until 26. The minimum of 1 avoids
      // dividing by a total of 0.
      const std::uint64_t percent = done * 100 / std::max<std::uint64_t>(total, 1);
      if (percent != last_percent) {
        last_percent = percent;
        publish_status();
      }
      // False tells the download to give up; this is how a stop request reaches it.
      return !signal.stop_requested();
    };
    auto files = ensure_model_files(config_.model_folder, config_.files, *config_.fetcher, progress);
    if (!files.ok()) {
      finish_load(std::move(files).error());
      return;
    }
    finish_load(config_.loader(config_.model_folder));
  } catch (const std::exception& error) {
    // An exception leaving the thread's function would end the program, and without fail_load
    // loading_ would stay true and block every later start.
    fail_load(error.what());
  } catch (...) {
    core::log_caught_exception("[analysis] loading a model");
    fail_load(fallback_text<Model>());
  }
}

template <class Model, class Status>
void ModelService<Model, Status>::finish_load(core::Result<std::shared_ptr<Model>> loaded) {
  {
    core::MutexLock lock(mutex_);
    // Cleared in the same locked section that stores the model, so start_loader cannot find
    // neither a load nor a model in between.
    loading_ = false;
    // A result can be ok and still hold a null pointer; that counts as a failure and gets the
    // fallback text.
    if (loaded.ok() && *loaded) {
      // Kept even if the service was switched off during the load, so that switching it on again
      // needs no second load.
      model_ = std::move(*loaded);
      if (enabled_) {
        models_ = "ready";
        give_to_pipeline(model_);
      } else {
        models_ = "off";
      }
    } else if (enabled_) {
      models_ = "error";
      // Model files that found no room in the data folder say so as every other write there does.
      if (loaded.ok()) error_ = fallback_text<Model>();
      else if (core::is_disk_full(loaded.error())) error_ = core::disk_full_sentence();
      else error_ = loaded.error().detail();
    } else {
      models_ = "off";  // switched off while loading: a late failure is no longer news
    }
  }
  publish_status();
}

// The end of a load that has only a text to show, from an exception or a thread that did not
// start. Switched off meanwhile, the service drops the text.
template <class Model, class Status>
void ModelService<Model, Status>::fail_load(std::string text) {
  {
    core::MutexLock lock(mutex_);
    loading_ = false;
    if (enabled_) {
      models_ = "error";
      error_ = std::move(text);
    } else {
      models_ = "off";
    }
  }
  publish_status();
}

// Decides under the lock and acts after it, on its own copy of the model pointer. Setting the
// present value again changes and publishes nothing.
template <class Model, class Status>
void ModelService<Model, Status>::set_enabled(bool enabled) {
  std::shared_ptr<Model> model;
  {
    core::MutexLock lock(mutex_);
    if (enabled == enabled_) return;
    enabled_ = enabled;
    models_ = !enabled ? "off" : model_ ? "ready" : "missing";
    model = model_;
  }
  if (enabled && model) {
    give_to_pipeline(std::move(model));
  } else if (enabled) {
    // If an earlier load is still running this returns at once, and that load's finish_load sees
    // enabled_ and hands the model over.
    start_loader();
  } else {
    // Only the pipeline lets go of the model; model_ keeps it for the next time.
    take_from_pipeline();
  }
  publish_status();
}

// Pausing holds for the pipeline's work only: a model load does not look at paused_ and goes on.
template <class Model, class Status>
void ModelService<Model, Status>::set_paused(bool paused) {
  {
    core::MutexLock lock(mutex_);
    paused_ = paused;
  }
  config_.pipeline->set_pipeline_paused(paused);
}

template <class Model, class Status>
Status ModelService<Model, Status>::read_status() {
  auto counts = count();
  const std::uint64_t pending = config_.pipeline->pending_photo_count();
  Status status;
  {
    core::MutexLock lock(mutex_);
    status.models = models_;
    status.model_done = model_done_;
    status.model_total = model_total_;
    status.paused = paused_;
    // The face status alone has a rev, so this part must not be compiled for the search service. A
    // failed read shows as 0.
    if constexpr (!kSearch<Model>) {
      auto rev = config_.library->read_face_rev();
      status.rev = rev.ok() ? *rev : 0;
    }
    status.unlisted = config_.pipeline->unlisted_count();
    // While the data folder's disk is full nothing can be kept, models or results: that is what
    // the user must mend first.
    if (core::data_folder_disk().full()) status.error = core::disk_full_sentence();
    else status.error = error_ ? error_ : pipeline_error();
  }
  status.done = counts.ok() ? counts->first : 0;
  // Pending photos are added to the library's total: 900 done of 1000 with 50 pending shows 900 of
  // 1050. If the count failed, the status shows 0 done and only the pending ones as the total.
  status.total = (counts.ok() ? counts->second : 0) + pending;
  return status;
}

template <class Model, class Status>
void ModelService<Model, Status>::publish_status() {
  const Status status = read_status();
  if (config_.publish) config_.publish(status);
}

// Null until a load has succeeded. The caller's copy keeps the model alive for as long as it is in
// use.
template <class Model, class Status>
std::shared_ptr<Model> ModelService<Model, Status>::model_handle() {
  core::MutexLock lock(mutex_);
  return model_;
}

// The member templates are defined in this source file, so other files can link only to the kinds
// instantiated here.
template class ModelService<SearchModel, AnalysisStatus>;
template class ModelService<FaceAnalyzer, PeopleStatus>;

std::shared_ptr<AnalysisService> AnalysisService::create(AnalysisServiceConfig config, bool enabled) {
  std::shared_ptr<AnalysisService> service(new AnalysisService(std::move(config), enabled));
  // Both calls need the shared pointer made above. The listener comes first, so pipeline changes
  // during the load are already published; for a service that is off, start_loader returns at
  // once.
  service->register_listener();
  service->start_loader();
  return service;
}

// embeddings_ belongs to the service and is passed to each search, so what one search leaves in it
// is there for the next.
core::Result<std::uint64_t> AnalysisService::run_text_search(TextSearchLibrary& library, std::string_view text) {
  return analysis::run_text_search(library, model_handle(), embeddings_, text);
}

std::shared_ptr<PeopleService> PeopleService::create(PeopleServiceConfig config, bool enabled) {
  std::shared_ptr<PeopleService> service(new PeopleService(std::move(config), enabled));
  service->register_listener();
  service->start_loader();
  return service;
}

namespace {

// Fills what both services have in common; files, loader and publish are left to the caller.
template <class Config>
Config make_config(std::string_view version, const std::filesystem::path& data_folder,
                   const std::shared_ptr<ModelStatusLibrary>& library, const std::shared_ptr<ModelPipeline>& pipeline) {
  Config config;
  config.version = std::string(version);
  config.model_folder = core::data_layout::models_folder(data_folder, version);
  config.library = library;
  config.fetcher = std::make_shared<DownloadModelFile>();
  config.pipeline = pipeline;
  return config;
}

}  // namespace

AnalysisServiceConfig search_service_config(const std::filesystem::path& data_folder,
                                            const std::shared_ptr<ModelStatusLibrary>& library,
                                            const std::shared_ptr<ModelPipeline>& pipeline,
                                            std::function<void(const AnalysisStatus&)> publish) {
  auto config = make_config<AnalysisServiceConfig>(kSearchModelVersion, data_folder, library, pipeline);
  auto files = model_files(kSearchModelVersion);
  if (files.ok()) config.files = std::move(*files);
  // A model table that cannot be read is the load's failure.
  std::optional<core::CoreError> table_error;
  if (!files.ok()) table_error = files.error();
  // The table error is captured by value and returned before the folder is touched, so it reaches
  // finish_load and is shown like other load errors.
  config.loader = [table_error](const std::filesystem::path& folder) -> core::Result<std::shared_ptr<SearchModel>> {
    if (table_error) return *table_error;
    auto model = load_search_model(folder);
    if (!model.ok()) return std::move(model).error();
    return std::shared_ptr<SearchModel>(std::move(*model));
  };
  config.publish = std::move(publish);
  return config;
}

PeopleServiceConfig face_service_config(const std::filesystem::path& data_folder,
                                        const std::shared_ptr<ModelStatusLibrary>& library,
                                        const std::shared_ptr<ModelPipeline>& pipeline,
                                        std::function<void(const PeopleStatus&)> publish) {
  auto config = make_config<PeopleServiceConfig>(kFaceModelVersion, data_folder, library, pipeline);
  auto files = model_files(kFaceModelVersion);
  if (files.ok()) config.files = std::move(*files);
  std::optional<core::CoreError> table_error;
  if (!files.ok()) table_error = files.error();
  // The loader's result is typed as the FaceAnalyzer interface, the type the face service is
  // instantiated with, so the concrete FaceModels pointer is converted here.
  config.loader = [table_error](const std::filesystem::path& folder) -> core::Result<std::shared_ptr<FaceAnalyzer>> {
    if (table_error) return *table_error;
    auto models = load_face_models(folder);
    if (!models.ok()) return std::move(models).error();
    return std::shared_ptr<FaceAnalyzer>(std::move(*models));
  };
  config.publish = std::move(publish);
  return config;
}

}  // namespace moxel::analysis
