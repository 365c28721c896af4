/*
 * Decides which files make up a model version and gets them onto the disk with the right contents.
 * `model_files` takes the list from a model table file if one is set, else from the lists built in
 * here. `ensure_model_files` then walks that list in order: a file whose digest matches is kept,
 * and another is streamed through the `ModelFetcher` into a part file, hashed on the way and
 * renamed to its final name once the digest agrees. The two table paths are the state shared
 * between threads, so both sit behind one mutex.
 */
#include "analysis/model_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/held_mutex.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/http_client.hpp"
#include "core/sha256.hpp"

namespace moxel::analysis {

namespace {

constexpr std::string_view kClipRevision =
    "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/d15189d7028b43f1d3e65039190477f6af591c2a/";
constexpr std::string_view kOpenCvZoo = "https://media.githubusercontent.com/media/opencv/opencv_zoo/main/models/";

// Built on the first call, which the language makes thread-safe, and kept to the end of the
// program, so the reference returned stays valid. Adding or changing a file here needs its digest
// too, because a wrong one makes each load end in a checksum mismatch.
const std::vector<ModelFile>& search_files() {
  static const std::vector<ModelFile> files = {
      {"vision.onnx", std::string(kClipRevision) + "onnx/vision_model_quantized.onnx",
       "583fd1110a514667812fee7d684952aaf82a99b959760c8d7dca7e0ab9839299", 89'117'001},
      {"text.onnx", std::string(kClipRevision) + "onnx/text_model_quantized.onnx",
       "73baab855d406190da9faa498cfedf65f15cf309f4cc7385b7b032e6d08e5c3a", 64'504'507},
      {"tokenizer.json", std::string(kClipRevision) + "tokenizer.json",
       "f7f3b7af117d467b58374797691a6438d3e6b9e9cef800dfd5dced7f697a90cd", 2'224'119},
  };
  return files;
}

const std::vector<ModelFile>& face_files() {
  static const std::vector<ModelFile> files = {
      {"yunet.onnx", std::string(kOpenCvZoo) + "face_detection_yunet/face_detection_yunet_2023mar.onnx",
       "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", 232'589},
      {"sface.onnx", std::string(kOpenCvZoo) + "face_recognition_sface/face_recognition_sface_2021dec.onnx",
       "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79", 38'696'353},
  };
  return files;
}

constexpr const char* kModelUserAgent = "Moxel/0.3.1 (+https://moxel.app)";

core::HeldMutex model_table_mutex;
std::filesystem::path model_table_setting MOXEL_GUARDED_BY(model_table_mutex);
std::filesystem::path default_model_table MOXEL_GUARDED_BY(model_table_mutex);

}  // namespace

// An unknown version is not an error here: it yields a reference to a static empty list, for which
// `ensure_model_files` has nothing to fetch and succeeds.
const std::vector<ModelFile>& builtin_model_files(std::string_view version) {
  static const std::vector<ModelFile> none;
  if (version == kSearchModelVersion) return search_files();
  if (version == kFaceModelVersion) return face_files();
  return none;
}

void set_model_table(std::filesystem::path path) {
  core::MutexLock lock(model_table_mutex);
  model_table_setting = std::move(path);
}

void set_default_model_table(std::filesystem::path path) {
  core::MutexLock lock(model_table_mutex);
  default_model_table = std::move(path);
}

// Splits each line at white space, so neither a name nor an address can contain a space. Blank
// lines are skipped, but a line with too few fields or a size that is no number fails the whole
// read, even when it belongs to another version. A table without lines for `version` gives an
// empty list, not an error.
core::Result<std::vector<ModelFile>> read_model_table(const std::filesystem::path& path, std::string_view version) {
  std::ifstream in(path);
  if (!in) return model_error("cannot read the model table " + path.string());
  std::vector<ModelFile> files;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string line_version;
    ModelFile file;
    if (!(fields >> line_version)) continue;
    if (!(fields >> file.name >> file.address >> file.size >> file.sha256))
      return model_error("bad line in the model table " + path.string() + ": " + line);
    if (line_version == version) files.push_back(std::move(file));
  }
  return files;
}

core::Result<std::vector<ModelFile>> model_files(std::string_view version) {
  std::filesystem::path table;
  {
    // The path is copied under the lock and the table is read after the lock is gone, so slow file
    // access does not hold up the setters.
    core::MutexLock lock(model_table_mutex);
    table = model_table_setting.empty() ? default_model_table : model_table_setting;
  }
  if (table.empty()) return builtin_model_files(version);
  return read_model_table(table, version);
}

core::Status DownloadModelFile::fetch(const std::string& address, const ChunkSink& sink) {
  const core::HttpClient client(kModelUserAgent, core::HttpLimits{});
  auto streamed = client.stream(address, limits_, [&sink](std::string_view chunk) {
    return sink(std::span(reinterpret_cast<const std::byte*>(chunk.data()), chunk.size()));
  });
  if (!streamed.ok()) return model_error("download failed: " + streamed.error().detail());
  return {};
}

bool file_matches_digest(const std::filesystem::path& path, std::string_view expected) {
  // A FIFO in the model folder would hold the loader (and the program's end) in open().
  auto file = core::open_regular_file(path);
  if (!file.ok()) return false;
  const int fd = file->fd();
  core::Sha256 digest;
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      // A signal can interrupt the read before any byte arrives; the same block is then asked for
      // again. Other read errors count as a mismatch, which makes the caller fetch the file
      // afresh.
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    digest.add(block.data(), static_cast<std::size_t>(got));
  }
  return digest.hex() == expected;
}

core::Status ensure_model_files(const std::filesystem::path& folder, const std::vector<ModelFile>& files,
                                ModelFetcher& fetcher, const ModelProgress& progress) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    // With no error code but still no directory at the path, there is no system error to report,
    // so ENOTDIR stands in for it.
    const int number = error ? error.value() : ENOTDIR;
    return model_error("cannot create " + folder.string() + ": " + core::os_error_text(number)).with_os_cause(number);
  }
  // The total covers the files already present as well. For the built-in search files it is
  // 89117001 + 64504507 + 2224119 = 155845627 bytes, and with `vision.onnx` already in place the
  // first report is 89117001 of 155845627.
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  std::uint64_t done = 0;
  for (const auto& file : files) {
    const auto final_path = folder / file.name;
    if (file_matches_digest(final_path, file.sha256)) {
      done += file.size;
      // Progress is reported for a kept file too, which lets a cancel take effect between two long
      // digest checks.
      if (!progress(done, total)) return model_error("cancelled");
      continue;
    }
    // A part file left by an earlier run is removed, then made afresh without following links.
    const auto part_path = folder / (file.name + ".part");
    ::unlink(part_path.c_str());
    // The name function ignores its argument, so the file created is the `part_path` that the
    // rename and unlink below work on.
    core::FreshFile fresh = core::open_fresh_file(
        folder, [&file](int) { return file.name + ".part"; }, 1);
    if (!fresh.ok())
      return model_error("cannot write " + part_path.string() + ": " + core::os_error_text(fresh.error))
          .with_os_cause(fresh.error);
    core::FileHandle part = std::move(fresh.file);
    const int fd = part.fd();
    core::Sha256 digest;
    std::uint64_t received = 0;
    int write_error = 0;
    bool cancelled = false;
    // The sink writes a chunk before hashing and counting it, so digest and progress cover bytes
    // that reached the file. Answering false stops the fetch without an error, which is why the
    // reason is kept in `write_error` or `cancelled` for the code after the call.
    auto fetched = fetcher.fetch(file.address, [&](std::span<const std::byte> chunk) {
      if (int failed = core::write_all(fd, {reinterpret_cast<const char*>(chunk.data()), chunk.size()}); failed != 0) {
        write_error = failed;
        return false;
      }
      digest.add(chunk.data(), chunk.size());
      received += chunk.size();
      if (progress(done + received, total)) return true;
      cancelled = true;
      return false;
    });
    std::string outcome;
    int outcome_error = 0;  // the system's error of a failed write, if that was the failure
    // The order of these cases matters: a stopped download has an incomplete digest, so testing
    // the digest before the write error and the cancel would report both as a checksum mismatch.
    if (!fetched.ok()) {
      outcome = fetched.error().detail();
    } else if (write_error != 0) {
      outcome = "cannot write " + file.name + ": " + core::os_error_text(write_error);
      outcome_error = write_error;
    } else if (cancelled) {
      outcome = "cancelled";
    } else if (digest.hex() != file.sha256) {
      outcome = "checksum mismatch for " + file.name;
    } else {
      // The handle is given up before the rename, so the file gets its final name only after
      // writing has ended.
      part = core::FileHandle();
      // The final name is meant to be replaced here: whatever is there failed its check.
      if (std::rename(part_path.c_str(), final_path.c_str()) != 0) {
        // errno is saved at once, since building the message below could change it.
        outcome_error = errno;
        outcome = "cannot finish " + file.name + ": " + core::os_error_text(outcome_error);
      }
    }
    part = core::FileHandle();
    if (!outcome.empty()) {
      ::unlink(part_path.c_str());
      return model_error(outcome).with_os_cause(outcome_error);
    }
    // Adds the declared size, not the bytes received, so a file whose declared size is off does
    // not shift the progress of the files after it.
    done += file.size;
  }
  return {};
}

}  // namespace moxel::analysis
