// The model store: one folder per model version under the data folder's `models` folder, each
// file checked by its SHA-256 digest and fetched again from its pinned address when it fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model_error.hpp"
#include "core/core_error.hpp"
#include "core/http_client.hpp"

namespace moxel::analysis {

inline constexpr std::string_view kSearchModelVersion = "clip-b32-q8-1";
inline constexpr std::string_view kFaceModelVersion = "yunet2023mar-sface2021dec-1";

struct ModelFile {
  std::string name;        // file name inside the version folder
  std::string address;     // pinned download address
  std::string sha256;      // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;  // declared size, for progress only
};

// The built-in lists: `vision.onnx`, `text.onnx`, `tokenizer.json` and `yunet.onnx`, `sface.onnx`.
const std::vector<ModelFile>& builtin_model_files(std::string_view version);

// The files to use for a version: the built-in list, unless a model table file is set: the one
// `set_model_table` names, else the program's default (`set_default_model_table`, from its setting
// at start). Each line of that file is "version name address size sha256"; tests serve their own
// models this way.
void set_model_table(std::filesystem::path path);
void set_default_model_table(std::filesystem::path path);
core::Result<std::vector<ModelFile>> model_files(std::string_view version);
core::Result<std::vector<ModelFile>> read_model_table(const std::filesystem::path& path, std::string_view version);

using ChunkSink = std::function<bool(std::span<const std::byte> chunk)>;

// Streams the resource at an address to a sink, chunk by chunk; the sink answers false to stop,
// which is not an error.
class ModelFetcher {
 public:
  virtual ~ModelFetcher() = default;
  virtual core::Status fetch(const std::string& address, const ChunkSink& sink) = 0;
};

// The one fetcher: a fresh HTTP client per call, HTTP and HTTPS only.
class DownloadModelFile : public ModelFetcher {
 public:
  // A model host gets 20 s to be reached and 30 s for each read; a large model may take as long
  // as it needs as a whole.
  static constexpr core::HttpStreamLimits kHostLimits{std::chrono::seconds(20), std::chrono::seconds(30), 5};
  DownloadModelFile() = default;
  explicit DownloadModelFile(core::HttpStreamLimits limits) : limits_(limits) {}
  core::Status fetch(const std::string& address, const ChunkSink& sink) override;

 private:
  core::HttpStreamLimits limits_ = kHostLimits;
};

// Called with (bytes done, bytes total); answers false to cancel.
using ModelProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Makes every listed file present in `folder` with its expected digest, fetching the others one
// after another through `<name>.part`. The first failure ends the run with its text.
core::Status ensure_model_files(const std::filesystem::path& folder, const std::vector<ModelFile>& files,
                                ModelFetcher& fetcher, const ModelProgress& progress);

// True only when the file can be read to its end and its lower-case SHA-256 equals `expected`.
bool file_matches_digest(const std::filesystem::path& path, std::string_view expected);

}  // namespace moxel::analysis
