// The loopback HTTP server that carries everything between the front end and the back end: the
// built front end, commands (POST /ipc/{command}), events (GET /events, Server-Sent Events) and
// the media routes (GET /moxel/...). Only this machine's user gets in: the server binds a loopback
// address, checks Host and Origin, and wants the run's secret token on every request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"

namespace moxel::platform {

// Header names in lower case.
using HeaderMap = std::map<std::string, std::string>;

struct IpcCall {
  std::string command;
  std::string body;  // the JSON object of named arguments, or raw bytes for the raw-body commands
  HeaderMap headers;
};

struct IpcAnswer {
  int status = 200;  // 200 result, 400 error sentence, 404 unknown command
  std::string json;  // the result, or a JSON string holding the sentence
};

// Answers one command; called on a server thread, which waits for the answer.
using IpcHandler = std::function<IpcAnswer(IpcCall)>;

struct MediaRequest {
  std::string path;                  // with the /moxel prefix removed
  std::optional<std::string> query;  // the text after "?", absent without one
  HeaderMap headers;
};

// A body read from an open file while the client takes it: a reply of any length holds no more than
// one read's worth in memory.
struct FileBody {
  core::FileHandle file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<FileBody> file_body = nullptr;  // in place of `body` when set
};

// Takes exactly one response, on any thread, at once or later. A responder dropped without an
// answer answers 500.
class MediaResponder {
 public:
  struct State;
  explicit MediaResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(MediaResponse response) const;

 private:
  std::shared_ptr<State> state_;
};

// A responder and the future its one answer goes to.
std::pair<MediaResponder, std::future<MediaResponse>> make_media_responder();

using MediaRouter = std::function<void(MediaRequest, MediaResponder)>;

struct LocalServerOptions {
  std::uint16_t port = 0;                    // 0: any free port
  std::filesystem::path front_end_folder{};  // the built front end (index.html, assets/)
  int worker_threads = 64;
  // A random address in 127.0.0.0/8, falling back to 127.0.0.1; false: 127.0.0.1 only.
  bool own_loopback_address = false;
  // Where an earlier run served (a loopback address and a port), taken again first when `port` is
  // 0 and it is still free: the page's origin stays the same from run to run, and with it the
  // local storage the page keeps its preferences in.
  std::string earlier_address{};
  std::uint16_t earlier_port = 0;
  // The most a command's body may hold; a longer one is answered 413 unread.
  std::size_t command_body_limit = 4u << 20;
  // Commands that take raw bytes, each with its own limit in place of the one above.
  std::map<std::string, std::size_t> raw_body_limits{};
};

class LocalServer {
 public:
  LocalServer(const LocalServerOptions& options, IpcHandler ipc, MediaRouter media);
  ~LocalServer();  // stops the server
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds a loopback address, makes the run's token and starts serving on threads of its own.
  core::Status start();
  void stop();

  std::uint16_t port() const;
  // The loopback address bound, "127.x.y.z".
  const std::string& address() const;
  // The name of this run's session cookie.
  const std::string& cookie_name() const;
  // The run's secret: give it only to the window or print it on the launch line, never log it.
  const std::string& token() const;
  // http://ADDRESS:PORT/?token=TOKEN
  std::string launch_url() const;

  // Sends one event to every open /events client, in the order of the calls; any thread.
  void broadcast(const std::string& name, const std::string& json_payload);
#ifdef MOXEL_TEST_SEAMS
  std::size_t event_client_count() const;
#endif

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `address` is one this server may serve on, written as it writes it: 127.0.0.1, or an
// address of the block it draws its own from (127.x.y.z, z from 2 to 254), in the one text form
// that survives a round trip through inet_pton and inet_ntop.
bool is_own_loopback_address(std::string_view address);

// A random address of the loopback block, never 127.0.0.1 itself.
core::Result<std::string> random_loopback_address();

// A fresh random token of `bytes` bytes from the system's secure generator, in hex.
core::Result<std::string> random_token_hex(std::size_t bytes);

}  // namespace moxel::platform
