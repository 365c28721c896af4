// ONNX Runtime, opened with dlopen at first use and reached through its C function table.
// A `ModelSession` is one session over one model file; it is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model_error.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

// The library file to open: the one set-up chose (its setting) if any, else
// third_party/onnxruntime/libonnxruntime.so.1 found in the executable's folder or one of its
// parents. Only its answer when the library is first opened counts.
std::filesystem::path onnxruntime_library();
// Set-up's choice; an empty path goes back to the copy beside the program.
void choose_onnxruntime_library(std::filesystem::path path);

// The release string of the opened library ("1.22.0"), opening it if needed.
core::Result<std::string> onnxruntime_version();

enum class TensorElement : int { Float = 1, Int64 = 7 };

// One named input over memory the caller keeps alive for the run.
struct TensorInput {
  std::string_view name;
  TensorElement element = TensorElement::Float;
  const void* data = nullptr;
  std::size_t bytes = 0;
  std::vector<std::int64_t> shape;
};

// One output read as 32-bit floats.
struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

class ModelSession {
 public:
  // Opens a session over `path` with one intra-op thread; "cannot load <file name>: <runtime text>".
  static core::Result<std::unique_ptr<ModelSession>> open(const std::filesystem::path& path);
  ~ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }

  // Runs the model and copies the named float outputs, in the order asked.
  core::Result<std::vector<FloatTensor>> run(const std::vector<TensorInput>& inputs,
                                             const std::vector<std::string>& outputs);

 private:
  explicit ModelSession(void* session) : session_(session) {}
  void* session_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

}  // namespace moxel::analysis
