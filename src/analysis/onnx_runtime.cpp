/*
 * Runs ONNX models through an ONNX Runtime library that is opened with dlopen at run time, so the
 * program needs no link to it. `open_runtime` finds the library, copies the needed entries out of
 * its C function table and creates the environment, once per process; `ModelSession` and
 * `onnxruntime_version` go through it. A session loads a model file, reads its input and output
 * names, and turns each run's outputs into float tensors of its own. A runtime call reports
 * failure by a status object, which `status_text` turns into text and frees, with empty text
 * meaning success.
 */
#include "analysis/onnx_runtime.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/held_mutex.hpp"

namespace moxel::analysis {

namespace {

core::HeldMutex chosen_library_mutex;
std::filesystem::path chosen_library MOXEL_GUARDED_BY(chosen_library_mutex);

// Opaque runtime objects; only pointers to them are ever used.
struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtAllocator;
struct OrtRunOptions;

using OrtLoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                    const char* code_location, const char* message);

// Mirrors the struct that the library's `OrtGetApiBase` returns, so the order of its two members
// must stay as it is. `GetApi` answers null for a version that the library does not offer.
struct OrtApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// Every entry called below was in the table's first version, so version 1 is the one asked for.
constexpr std::uint32_t kApiVersion = 1;

// The table slots used, by their fixed position in the runtime's function table.
enum Slot : std::size_t {
  // These numbers count function pointers from the start of the table, beginning at 0. The
  // compiler cannot check them: a wrong one makes `take` fetch a different function, which would
  // then be called with the wrong arguments.
  kGetErrorMessage = 2,
  kCreateEnvWithCustomLogger = 4,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputCount = 30,
  kSessionGetOutputCount = 31,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kIsTensor = 50,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
};

// The table entries with their declared types.
struct Api {
  // The signatures must match the runtime's C interface, with its enums passed as plain int.
  // Entries returning `OrtStatus*` answer null for success; any other status belongs to the caller
  // and has to be released, which passing it to `status_text` does.
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtStatus* (*CreateEnvWithCustomLogger)(OrtLoggingFunction, void*, int, const char*, OrtEnv**);
  OrtStatus* (*CreateSession)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, std::size_t,
                    const char* const*, std::size_t, OrtValue**);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions**);
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int);
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t*);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t*);
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t, OrtAllocator*, char**);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t, OrtAllocator*, char**);
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                               std::size_t, int, OrtValue**);
  OrtStatus* (*IsTensor)(const OrtValue*, int*);
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void**);
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int*);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t*);
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
  OrtStatus* (*CreateCpuMemoryInfo)(int, int, OrtMemoryInfo**);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void*);
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator**);
  void (*ReleaseEnv)(OrtEnv*);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
};

// Reads the table as an array of pointers and casts the chosen one to the target's type. With
// 8-byte pointers, slot 9 (`kRun`) is the pointer at byte 72. The member's declaration in `Api` is
// the sole source of the signature, so member and slot have to be paired correctly at each call.
template <class Fn>
void take(Fn& target, const void* table, std::size_t slot) {
  target = reinterpret_cast<Fn>(static_cast<void* const*>(const_cast<void*>(table))[slot]);
}

constexpr int kLoggingVerbose = 0;
constexpr int kFloatElement = 1;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;

// The runtime's messages are diagnostics for developers, never for the user.
void discard_log(void*, int, const char*, const char*, const char*, const char*) {}

// Filled step by step by `open_runtime`, so after a failure the later members are still null;
// callers then get the error instead of this object. The library stays open until the process
// ends, because the pointers in `api` lead into it.
struct Runtime {
  void* library = nullptr;
  const OrtApiBase* base = nullptr;
  Api api{};
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;
  OrtAllocator* allocator = nullptr;
};

// Resolves the running program through Linux's /proc. If that fails it falls back to the current
// directory, and if that fails too the path is empty, which ends the search in
// `onnxruntime_library` before its first step.
std::filesystem::path executable_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : self.parent_path();
}

// Takes the status's text and frees it; empty for success.
std::string status_text(const Api& api, OrtStatus* status) {
  if (status == nullptr) return {};
  // The message belongs to the status, so it is copied out before the status is released.
  std::string text = core::library_message(api.GetErrorMessage(status));
  api.ReleaseStatus(status);
  // Callers take empty text for success, so a failure without a message must get some text here.
  if (text.empty()) text = "unknown ONNX Runtime error";
  return text;
}

// Concurrent first callers wait in `call_once` until one of them has finished the set-up;
// afterwards `failure` and `runtime` no longer change and can be read without a lock. A failure is
// final for the process: later calls return the same text and do not try again.
core::Result<Runtime*> open_runtime() {
  static std::once_flag once;
  static Runtime runtime;
  static std::string failure;
  std::call_once(once, [] {
    auto path = onnxruntime_library();
    // RTLD_NOW resolves the library's symbols here, so an unresolved one shows up as an error text
    // instead of ending the program at a later call. RTLD_LOCAL keeps its symbols out of the
    // lookup for libraries loaded afterwards.
    runtime.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (runtime.library == nullptr) {
      const char* why = dlerror();
      failure = "cannot open ONNX Runtime " + path.string() + ": " + (why ? why : "unknown error");
      return;
    }
    auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(runtime.library, "OrtGetApiBase"));
    if (get_base == nullptr || (runtime.base = get_base()) == nullptr) {
      failure = "cannot open ONNX Runtime " + path.string() + ": OrtGetApiBase is missing";
      return;
    }
    const void* table = runtime.base->GetApi(kApiVersion);
    if (table == nullptr) {
      failure = "ONNX Runtime " + path.string() + " does not offer API version " + std::to_string(kApiVersion);
      return;
    }
    Api& api = runtime.api;
    // The whole table is copied before the first runtime call, since `status_text` itself needs
    // `GetErrorMessage` and `ReleaseStatus` to handle a failure.
    take(api.GetErrorMessage, table, kGetErrorMessage);
    take(api.CreateEnvWithCustomLogger, table, kCreateEnvWithCustomLogger);
    take(api.CreateSession, table, kCreateSession);
    take(api.Run, table, kRun);
    take(api.CreateSessionOptions, table, kCreateSessionOptions);
    take(api.SetIntraOpNumThreads, table, kSetIntraOpNumThreads);
    take(api.SessionGetInputCount, table, kSessionGetInputCount);
    take(api.SessionGetOutputCount, table, kSessionGetOutputCount);
    take(api.SessionGetInputName, table, kSessionGetInputName);
    take(api.SessionGetOutputName, table, kSessionGetOutputName);
    take(api.CreateTensorWithDataAsOrtValue, table, kCreateTensorWithDataAsOrtValue);
    take(api.IsTensor, table, kIsTensor);
    take(api.GetTensorMutableData, table, kGetTensorMutableData);
    take(api.GetTensorElementType, table, kGetTensorElementType);
    take(api.GetDimensionsCount, table, kGetDimensionsCount);
    take(api.GetDimensions, table, kGetDimensions);
    take(api.GetTensorTypeAndShape, table, kGetTensorTypeAndShape);
    take(api.CreateCpuMemoryInfo, table, kCreateCpuMemoryInfo);
    take(api.AllocatorFree, table, kAllocatorFree);
    take(api.GetAllocatorWithDefaultOptions, table, kGetAllocatorWithDefaultOptions);
    take(api.ReleaseEnv, table, kReleaseEnv);
    take(api.ReleaseStatus, table, kReleaseStatus);
    take(api.ReleaseMemoryInfo, table, kReleaseMemoryInfo);
    take(api.ReleaseSession, table, kReleaseSession);
    take(api.ReleaseValue, table, kReleaseValue);
    take(api.ReleaseTensorTypeAndShapeInfo, table, kReleaseTensorTypeAndShapeInfo);
    take(api.ReleaseSessionOptions, table, kReleaseSessionOptions);

    // One environment for the process, kept to the end; sessions bring their own threads.
    failure =
        status_text(api, api.CreateEnvWithCustomLogger(discard_log, nullptr, kLoggingVerbose, "default", &runtime.env));
    // Each further step runs only while `failure` is empty, so the first error is the one kept.
    if (failure.empty())
      failure = status_text(api, api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &runtime.cpu_memory));
    if (failure.empty()) failure = status_text(api, api.GetAllocatorWithDefaultOptions(&runtime.allocator));
  });
  if (!failure.empty()) return model_error(failure);
  return &runtime;
}

// Asks for the count, then for one name at a time, for the inputs or the outputs as `inputs` says.
// The names come back in the model's own order.
core::Result<std::vector<std::string>> read_names(const Runtime& rt, OrtSession* session, bool inputs) {
  const Api& api = rt.api;
  std::size_t count = 0;
  auto text =
      status_text(api, inputs ? api.SessionGetInputCount(session, &count) : api.SessionGetOutputCount(session, &count));
  if (!text.empty()) return model_error(text);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    text = status_text(api, inputs ? api.SessionGetInputName(session, i, rt.allocator, &name)
                                   : api.SessionGetOutputName(session, i, rt.allocator, &name));
    if (!text.empty()) return model_error(text);
    names.emplace_back(name);
    // The runtime allocated the name with this allocator, so it goes back there once the string
    // above has copied it. `status_text` is called to free a possible status; its text is dropped
    // because the name has already been read.
    status_text(api, api.AllocatorFree(rt.allocator, name));
  }
  return names;
}

// Releases the values a run made or was given.
struct Values {
  // A reference, so a `Values` must not outlive the table; the one in the static `Runtime` lasts
  // long enough. Copying a `Values` would release the same items twice.
  const Api& api;
  std::vector<OrtValue*> items;
  ~Values() {
    for (auto* value : items) api.ReleaseValue(value);
  }
};

// Copies shape and numbers out of the runtime's value, so the result stays usable after `Values`
// has released that value.
core::Result<FloatTensor> read_float_output(const Api& api, OrtValue* value, const std::string& name) {
  int is_tensor = 0;
  auto text = status_text(api, api.IsTensor(value, &is_tensor));
  if (!text.empty()) return model_error(text);
  if (!is_tensor) return model_error("output " + name + " is not a tensor");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  text = status_text(api, api.GetTensorTypeAndShape(value, &info));
  if (!text.empty()) return model_error(text);
  FloatTensor tensor;
  int element = 0;
  std::size_t rank = 0;
  text = status_text(api, api.GetTensorElementType(info, &element));
  if (text.empty()) text = status_text(api, api.GetDimensionsCount(info, &rank));
  if (text.empty()) {
    // `GetDimensions` writes into memory of the caller, so the vector needs its `rank` entries
    // beforehand.
    tensor.shape.resize(rank);
    text = status_text(api, api.GetDimensions(info, tensor.shape.data(), rank));
  }
  // Released before the text is looked at, so that a failed query does not leak the shape object.
  api.ReleaseTensorTypeAndShapeInfo(info);
  if (!text.empty()) return model_error(text);
  // The data pointer below carries no type, so another element type would be read as meaningless
  // floats, possibly past the end of the data.
  if (element != kFloatElement) return model_error("output " + name + " is not a float tensor");
  std::size_t count = 1;
  // The product of the dimensions: shape {2, 512} gives 1024 values, an empty shape (a scalar)
  // gives 1, and a zero or negative dimension gives 0, so nothing is copied.
  for (auto dim : tensor.shape) count *= dim < 0 ? 0 : static_cast<std::size_t>(dim);
  void* data = nullptr;
  text = status_text(api, api.GetTensorMutableData(value, &data));
  if (!text.empty()) return model_error(text);
  const float* floats = static_cast<const float*>(data);
  tensor.values.assign(floats, floats + count);
  return tensor;
}

}  // namespace

// Takes effect only if called before the first use of the runtime, because `open_runtime` asks for
// the path once. An empty path brings back the search.
void choose_onnxruntime_library(std::filesystem::path path) {
  core::MutexLock lock(chosen_library_mutex);
  chosen_library = std::move(path);
}

// A chosen path is returned without checking that it exists; a wrong one shows up as the dlopen
// error. Otherwise the search climbs from the program's folder: for a program in /opt/app/bin it
// tries /opt/app/bin/third_party/onnxruntime, then /opt/app/third_party/onnxruntime, and so on up
// to the root.
std::filesystem::path onnxruntime_library() {
  {
    core::MutexLock lock(chosen_library_mutex);
    if (!chosen_library.empty()) return chosen_library;
  }
  std::filesystem::path relative = "third_party/onnxruntime/libonnxruntime.so.1";
  std::error_code error;
  for (auto folder = executable_folder(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / relative, error)) return folder / relative;
    // The root is its own parent, so without this the loop would not end when nothing is found.
    if (folder == folder.parent_path()) break;
  }
  // The path contains a slash, so dlopen takes it relative to the current directory and does not
  // search the system's library folders.
  return relative;
}

core::Result<std::string> onnxruntime_version() {
  auto runtime = open_runtime();
  if (!runtime.ok()) return std::move(runtime).error();
  return std::string((*runtime)->base->GetVersionString());
}

// Errors from each step get the file name in front, including a failure to open the runtime
// itself, so the text tells which model could not be loaded.
core::Result<std::unique_ptr<ModelSession>> ModelSession::open(const std::filesystem::path& path) {
  const std::string prefix = "cannot load " + path.filename().string() + ": ";
  auto runtime = open_runtime();
  if (!runtime.ok()) return model_error(prefix + runtime.error().detail());
  const Runtime& rt = **runtime;
  const Api& api = rt.api;
  OrtSessionOptions* options = nullptr;
  auto text = status_text(api, api.CreateSessionOptions(&options));
  // With one thread the runtime does not spread a single operator's work over several processor
  // cores.
  if (text.empty()) text = status_text(api, api.SetIntraOpNumThreads(options, 1));
  OrtSession* session = nullptr;
  if (text.empty()) text = status_text(api, api.CreateSession(rt.env, path.c_str(), options, &session));
  // Session creation is over by now, so the options are released here for success and failure
  // alike, ahead of the return below.
  api.ReleaseSessionOptions(options);
  if (!text.empty()) return model_error(prefix + text);
  // From here on the `ModelSession` owns the session, so the early returns below release it
  // through the destructor.
  std::unique_ptr<ModelSession> model(new ModelSession(session));
  auto inputs = read_names(rt, session, true);
  if (!inputs.ok()) return model_error(prefix + inputs.error().detail());
  auto outputs = read_names(rt, session, false);
  if (!outputs.ok()) return model_error(prefix + outputs.error().detail());
  model->input_names_ = std::move(*inputs);
  model->output_names_ = std::move(*outputs);
  return model;
}

ModelSession::~ModelSession() {
  // A session can exist only after the runtime was opened, so this fetches the finished `Runtime`
  // and does not start a set-up.
  auto runtime = open_runtime();
  if (runtime.ok()) (*runtime)->api.ReleaseSession(static_cast<OrtSession*>(session_));
}

// Wraps the inputs, runs the model and copies out the requested outputs, in the order of
// `outputs`. The two `Values` release the runtime's objects on every way out, early returns
// included.
core::Result<std::vector<FloatTensor>> ModelSession::run(const std::vector<TensorInput>& inputs,
                                                         const std::vector<std::string>& outputs) {
  auto runtime = open_runtime();
  if (!runtime.ok()) return std::move(runtime).error();
  const Runtime& rt = **runtime;
  const Api& api = rt.api;
  Values input_values{api, {}};
  // The names handed to the runtime must be NUL-terminated.
  std::vector<std::string> owned_input_names;
  std::vector<const char*> input_names;
  owned_input_names.reserve(inputs.size());
  input_names.reserve(inputs.size());
  for (const auto& input : inputs) owned_input_names.emplace_back(input.name);
  // The pointers are taken after all names are stored: a short string keeps its characters inside
  // the object, so a vector that still moved its strings would leave them dangling.
  for (const auto& name : owned_input_names) input_names.push_back(name.c_str());
  for (const auto& input : inputs) {
    OrtValue* value = nullptr;
    // The tensor refers to the caller's memory and does not copy it, so `input.data` must stay
    // valid until `Run` has returned. The cast is needed because the C entry takes a non-const
    // pointer.
    auto text = status_text(api, api.CreateTensorWithDataAsOrtValue(rt.cpu_memory, const_cast<void*>(input.data),
                                                                    input.bytes, input.shape.data(), input.shape.size(),
                                                                    static_cast<int>(input.element), &value));
    if (!text.empty()) return model_error(text);
    input_values.items.push_back(value);
  }
  std::vector<const char*> output_names;
  for (const auto& name : outputs) {
    bool known = false;
    // Checked against the names read at opening, so a request for a missing output is refused
    // before the model does any work.
    for (const auto& have : output_names_) known = known || have == name;
    if (!known) return model_error("the model has no output " + name);
    output_names.push_back(name.c_str());
  }
  // A null entry asks the runtime to allocate that output itself. `Run` writes the pointers into
  // this vector, which makes `output_values` their owner.
  Values output_values{api, std::vector<OrtValue*>(outputs.size(), nullptr)};
  auto text = status_text(
      api, api.Run(static_cast<OrtSession*>(session_), nullptr, input_names.data(), input_values.items.data(),
                   input_names.size(), output_names.data(), output_names.size(), output_values.items.data()));
  if (!text.empty()) return model_error(text);
  std::vector<FloatTensor> results;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto tensor = read_float_output(api, output_values.items[i], outputs[i]);
    // One unreadable output fails the whole run; the tensors already copied are dropped, so a
    // caller gets either all requested outputs or an error.
    if (!tensor.ok()) return std::move(tensor).error();
    results.push_back(std::move(*tensor));
  }
  return results;
}

}  // namespace moxel::analysis
