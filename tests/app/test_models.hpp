// The analysis test models put in place of the real ones: copied into a data folder's model
// folders, with a table of their digests whose addresses lead nowhere, so that the loader finds
// them already downloaded. Installing them fails at once when ONNX Runtime cannot be opened:
// without it the models never become ready, and a test waiting for them would only learn so when
// its wait runs out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "analysis/model_store.hpp"
#include "analysis/onnx_runtime.hpp"

namespace moxel::app::testing {

inline void install_test_models(const std::filesystem::path& data, const std::filesystem::path& table_path) {
  auto runtime = analysis::onnxruntime_version();
  ASSERT_TRUE(runtime.ok()) << "these tests load models with ONNX Runtime, which cannot be opened ("
                            << runtime.error().detail() << "); scripts/install-deps puts it in "
                            << "third_party/onnxruntime";
  const std::filesystem::path models = MOXEL_TEST_MODELS;
  std::ofstream table(table_path);
  std::ifstream digests(models / "digests.txt");
  ASSERT_TRUE(digests) << models;
  std::string path, sha;
  std::uint64_t size;
  while (digests >> path >> size >> sha) {
    std::string_view version;
    if (path.rfind("clip/", 0) == 0) version = analysis::kSearchModelVersion;
    if (path.rfind("faces/", 0) == 0) version = analysis::kFaceModelVersion;
    if (version.empty()) continue;
    const std::string name = path.substr(path.find('/') + 1);
    std::filesystem::create_directories(data / "models" / version);
    std::filesystem::copy_file(models / path, data / "models" / version / name,
                               std::filesystem::copy_options::overwrite_existing);
    table << version << ' ' << name << " http://127.0.0.1:1/" << name << ' ' << size << ' ' << sha << '\n';
  }
}

}  // namespace moxel::app::testing
