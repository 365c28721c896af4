// The face models as the rest of the program sees them: YuNet finds faces, SFace describes each
// aligned face by a unit vector. Both run on session pools shared by all analysis workers.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/raster.hpp"
#include "analysis/session_pool.hpp"
#include "analysis/yunet.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

using FaceEmbedding = std::vector<float>;

class FaceAnalyzer {
 public:
  virtual ~FaceAnalyzer() = default;
  // Faces in fractions of the picture, best score first.
  virtual core::Result<std::vector<FaceDetection>> detect(const RasterView& picture) = 0;
  // The vector of a face that `detect` found in this same picture.
  virtual core::Result<FaceEmbedding> embed(const RasterView& picture, const FaceDetection& face) = 0;
  virtual std::string_view version() const = 0;
#ifdef MOXEL_TEST_SEAMS
  virtual std::size_t session_count() const = 0;
#endif
  virtual void add_worker_sessions(std::size_t count) = 0;
  virtual void shrink_pools() = 0;
};

class FaceModels : public FaceAnalyzer {
 public:
  core::Result<std::vector<FaceDetection>> detect(const RasterView& picture) override;
  core::Result<FaceEmbedding> embed(const RasterView& picture, const FaceDetection& face) override;
  std::string_view version() const override;
#ifdef MOXEL_TEST_SEAMS
  std::size_t session_count() const override { return detector_->active(); }
#endif
  void add_worker_sessions(std::size_t count) override;
  void shrink_pools() override;
#ifdef MOXEL_TEST_SEAMS
  std::size_t recogniser_session_count() const { return recogniser_->active(); }
#endif

 private:
  friend core::Result<std::shared_ptr<FaceModels>> load_face_models_with(const std::filesystem::path&, std::size_t);
  FaceModels(std::unique_ptr<SessionPool> detector, std::unique_ptr<SessionPool> recogniser)
      : detector_(std::move(detector)), recogniser_(std::move(recogniser)) {}

  std::unique_ptr<SessionPool> detector_;
  std::unique_ptr<SessionPool> recogniser_;
  std::atomic<std::uint64_t> calls_{0};
};

// Opens `count` sessions (1 to 12) of `yunet.onnx` and of `sface.onnx` in `folder`.
core::Result<std::shared_ptr<FaceModels>> load_face_models_with(const std::filesystem::path& folder, std::size_t count);
// The same with as many sessions as the current performance preset runs workers.
core::Result<std::shared_ptr<FaceModels>> load_face_models(const std::filesystem::path& folder);

}  // namespace moxel::analysis
