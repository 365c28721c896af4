/*
 * Runs the two face networks on their session pools. A photo goes through detect, which fills the
 * detector tensor, leases a session and turns the raw outputs into faces; each face found can then
 * go to embed, which aligns it and returns its vector. Both methods draw their lease numbers from
 * one shared atomic counter, so several workers can call them at once. Loading opens both pools or
 * reports the first error.
 */
#include "analysis/face_models.hpp"

#include "analysis/align.hpp"
#include "analysis/model_store.hpp"
#include "analysis/search_model.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"

namespace moxel::analysis {

core::Result<std::vector<FaceDetection>> FaceModels::detect(const RasterView& picture) {
  // The tensor (4.9 MB) stays with the analysis worker for its next photo: made afresh, its pages
  // were mapped, faulted in and zeroed again for every photo, a large share of the analysis'
  // processor time. The workers end with their batch, and the tensor with them.
  thread_local DetectorInput input;
  // The thread's input still holds the previous photo until this call, and finish_detections later
  // reads scaled_w and scaled_h from it, so it has to be filled before anything else.
  fill_yunet_input(picture, input);
  const auto& names = yunet_output_names();
  auto lease = detector_->lease_session(static_cast<std::size_t>(calls_.fetch_add(1)));
  auto out = lease.session().run({{"input",
                                   TensorElement::Float,
                                   input.tensor.data(),
                                   input.tensor.size() * sizeof(float),
                                   {1, 3, kYunetSide, kYunetSide}}},
                                 std::vector<std::string>(names.begin(), names.end()));
  if (!out.ok()) return std::move(out).error();
  YunetOutputs outputs;
  // Output i belongs to name i of yunet_output_names, because the run was asked for them in that
  // order.
  for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = std::move((*out)[i].values);
  auto candidates = decode_yunet_outputs(outputs);
  // A model whose outputs do not fit its grid is broken, not a picture without faces.
  if (!candidates.ok()) return model_error("the face model crashed");
  return finish_detections(suppress_overlaps(std::move(*candidates)), input.scaled_w, input.scaled_h);
}

core::Result<FaceEmbedding> FaceModels::embed(const RasterView& picture, const FaceDetection& face) {
  const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
  FivePoints landmarks;
  for (std::size_t j = 0; j < 5; ++j) {
    // Landmarks come as x, y pairs in fractions of the picture, while align_face gets pixels: an x
    // of 0.25 in a picture 4000 wide becomes 1000.
    landmarks[2 * j] = face.landmarks[2 * j] * w;
    landmarks[2 * j + 1] = face.landmarks[2 * j + 1] * h;
  }
  std::vector<float> tensor = sface_input(align_face(picture, landmarks));
  auto lease = recogniser_->lease_session(static_cast<std::size_t>(calls_.fetch_add(1)));
  auto out = lease.session().run({{"data",
                                   TensorElement::Float,
                                   tensor.data(),
                                   tensor.size() * sizeof(float),
                                   {1, 3, kAlignedSide, kAlignedSide}}},
                                 {"fc1"});
  if (!out.ok()) return std::move(out).error();
  FaceEmbedding embedding = std::move((*out)[0].values);
  // At unit length the dot product of two embeddings is their cosine.
  scale_to_unit_length(embedding);
  return embedding;
}

std::string_view FaceModels::version() const { return kFaceModelVersion; }

// A pool that cannot grow is only logged, and a failure of the first does not keep the second from
// being tried.
void FaceModels::add_worker_sessions(std::size_t count) {
  core::log_if_failed(detector_->add_sessions(count), "[analysis] adding a face detector for another worker");
  core::log_if_failed(recogniser_->add_sessions(count), "[analysis] adding a face recogniser for another worker");
}

void FaceModels::shrink_pools() {
  detector_->shrink_sessions(1);
  recogniser_->shrink_sessions(1);
}

core::Result<std::shared_ptr<FaceModels>> load_face_models_with(const std::filesystem::path& folder,
                                                                std::size_t count) {
  auto detector = new_named_session_pool(folder, "yunet.onnx", count);
  if (!detector.ok()) return std::move(detector).error();
  auto recogniser = new_named_session_pool(folder, "sface.onnx", count);
  if (!recogniser.ok()) return std::move(recogniser).error();
  // The constructor is private and reached through friendship, which std::make_shared does not
  // have, hence the plain new.
  return std::shared_ptr<FaceModels>(new FaceModels(std::move(*detector), std::move(*recogniser)));
}

core::Result<std::shared_ptr<FaceModels>> load_face_models(const std::filesystem::path& folder) {
  return load_face_models_with(folder, core::workers_for_preset());
}

}  // namespace moxel::analysis
