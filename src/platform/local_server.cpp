#include "platform/local_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/held_mutex.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/local_server_connections.hpp"

namespace moxel::platform {

namespace {

using core::equals_ignoring_ascii_case;

constexpr char kCookiePrefix[] = "moxel_token_";
constexpr char kTokenHeader[] = "X-Moxel-Token";
constexpr char kFallbackAddress[] = "127.0.0.1";
// The last part of a drawn address: neither a network's address nor its broadcast one.
constexpr unsigned kFirstDrawn = 2;
constexpr unsigned kLastDrawn = 254;
// Workers that no event stream or media reply may take, so that commands always find one however
// many clients hold streams open or take their pictures and videos slowly (or never).
constexpr int kWorkersKeptForCommands = 8;
// An event stream whose client stopped reading is dropped once this much waits for it; the
// front end's event source connects again.
constexpr std::size_t kMaxPendingEvents = 4096;
constexpr std::size_t kMaxPendingEventBytes = 8u << 20;
// A route that has not answered by then gets 504, so that a stuck worker cannot pile up requests.
constexpr auto kMediaAnswerLimit = std::chrono::seconds(120);
// An idle event stream sends a comment this often, which also finds clients that went away.
constexpr auto kEventKeepAlive = std::chrono::seconds(15);
// What one read of a streamed file body takes.
constexpr std::size_t kFileBodyChunk = 256 * 1024;

constexpr char kFallbackPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Moxel</title></head>"
    "<body><h1>Moxel is running</h1><p>The front end has not been built yet. Build it with "
    "<code>make</code> and reload this page.</p></body></html>";

bool same_secret(const std::string& given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string cookie_value(const std::string& header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

HeaderMap lower_case_headers(const httplib::Headers& headers) {
  HeaderMap map;
  for (const auto& [name, value] : headers) {
    map.emplace(core::to_lower_ascii(name), value);
  }
  return map;
}

std::optional<std::string> query_of(const httplib::Request& request) {
  std::size_t mark = request.target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  return request.target.substr(mark + 1);
}

std::string_view content_type_of(const std::filesystem::path& file) {
  static const std::pair<std::string_view, std::string_view> types[] = {{".html", "text/html; charset=utf-8"},
                                                                        {".js", "application/javascript"},
                                                                        {".mjs", "application/javascript"},
                                                                        {".css", "text/css"},
                                                                        {".json", "application/json"},
                                                                        {".svg", "image/svg+xml"},
                                                                        {".png", "image/png"},
                                                                        {".jpg", "image/jpeg"},
                                                                        {".jpeg", "image/jpeg"},
                                                                        {".webp", "image/webp"},
                                                                        {".ico", "image/x-icon"},
                                                                        {".woff2", "font/woff2"},
                                                                        {".woff", "font/woff"},
                                                                        {".txt", "text/plain; charset=utf-8"},
                                                                        {".map", "application/json"},
                                                                        {".wasm", "application/wasm"},
                                                                        {".webmanifest", "application/manifest+json"}};
  const std::string extension = file.extension().string();
  for (const auto& [ext, type] : types)
    if (extension == ext) return type;
  return "application/octet-stream";
}

// The file of the front end a request path names, or nothing. Every segment must be a plain name,
// and the resolved file must lie inside the folder (no way out through a link).
std::optional<std::filesystem::path> front_end_file(const std::filesystem::path& folder, const std::string& path) {
  std::string relative = path == "/" ? "index.html" : path.substr(1);
  std::filesystem::path file = folder;
  std::size_t pos = 0;
  while (pos <= relative.size()) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string::npos) end = relative.size();
    std::string segment = relative.substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\0') != std::string::npos)
      return std::nullopt;
    file /= segment;
    pos = end + 1;
  }
  std::error_code ec;
  auto real_folder = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  auto real_file = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(real_file, ec)) return std::nullopt;
  auto [folder_end, file_it] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  if (folder_end != real_folder.end()) return std::nullopt;
  return real_file;
}

// One SSE message; a payload line break starts another data line, as the format wants.
std::string sse_message(const std::string& name, const std::string& payload) {
  std::string message = "event: " + name + "\n";
  std::size_t pos = 0;
  do {
    std::size_t end = payload.find('\n', pos);
    if (end == std::string::npos) end = payload.size();
    message += "data: ";
    message.append(payload, pos, end - pos);
    message += "\n";
    pos = end + 1;
  } while (pos <= payload.size());
  message += "\n";
  return message;
}

// The open event streams. One lock over all of them keeps every stream in the same order. Each
// stream's queue lives here, under that lock, and a stream is named by its number alone, so that
// nothing reaches a queue but through the guarded table.
class EventHub {
 public:
  using Stream = std::uint64_t;
  enum class Wait { Messages, Idle, Closed };

  Stream subscribe() {
    core::MutexLock lock(streams_mutex_);
    const Stream stream = next_stream_++;
    queues_.try_emplace(stream);
    return stream;
  }

  void unsubscribe(Stream stream) {
    core::MutexLock lock(streams_mutex_);
    queues_.erase(stream);
  }

  void broadcast(const std::string& message) {
    {
      core::MutexLock lock(streams_mutex_);
      for (auto& [stream, queue] : queues_) {
        if (queue.dropped) continue;
        if (queue.pending.size() >= kMaxPendingEvents || queue.pending_bytes + message.size() > kMaxPendingEventBytes) {
          queue.dropped = true;
          queue.pending.clear();
          queue.pending_bytes = 0;
          continue;
        }
        queue.pending_bytes += message.size();
        queue.pending.push_back(message);
      }
    }
    changed_.notify_all();
  }

  Wait next(Stream stream, std::deque<std::string>& out) {
    core::MutexLock lock(streams_mutex_);
    changed_.wait_for(lock, kEventKeepAlive,
                      [&]() MOXEL_REQUIRES(streams_mutex_) { return state_of(stream) != Wait::Idle; });
    const Wait found = state_of(stream);
    if (found == Wait::Messages) {
      Queue& queue = queues_.at(stream);
      out.swap(queue.pending);
      queue.pending_bytes = 0;
    }
    return found;
  }

  void close() {
    {
      core::MutexLock lock(streams_mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  std::size_t count() const {
    core::MutexLock lock(streams_mutex_);
    return queues_.size();
  }

 private:
  struct Queue {
    std::deque<std::string> pending;
    std::size_t pending_bytes = 0;
    bool dropped = false;  // fell too far behind; its stream ends
  };

  // What the stream's reader finds now; a stream no longer here has ended.
  Wait state_of(Stream stream) const MOXEL_REQUIRES(streams_mutex_) {
    const auto queue = queues_.find(stream);
    if (closed_ || queue == queues_.end() || queue->second.dropped) return Wait::Closed;
    return queue->second.pending.empty() ? Wait::Idle : Wait::Messages;
  }

  mutable core::HeldMutex streams_mutex_;
  std::condition_variable_any changed_;
  std::map<Stream, Queue> queues_ MOXEL_GUARDED_BY(streams_mutex_);
  Stream next_stream_ MOXEL_GUARDED_BY(streams_mutex_) = 0;
  bool closed_ MOXEL_GUARDED_BY(streams_mutex_) = false;
};

// The workers that event streams and media replies hold at once. Each holds its worker until its
// reply has been written (a stream until it ends), so the count is taken for that whole time.
class HeldWorkers {
 public:
  explicit HeldWorkers(int workers) : most_(std::max(1, workers - std::min(kWorkersKeptForCommands, workers / 4))) {}

  // One worker's share, given back when the last copy of it goes; none when the share is used up.
  class Hold {
   public:
    explicit Hold(std::shared_ptr<std::atomic<int>> held) : held_(std::move(held)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { held_->fetch_sub(1); }

   private:
    std::shared_ptr<std::atomic<int>> held_;
  };
  std::shared_ptr<Hold> take() {
    if (held_->fetch_add(1) >= most_) {
      held_->fetch_sub(1);
      return nullptr;
    }
    return std::make_shared<Hold>(held_);
  }

 private:
  const int most_;
  std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

// What a request that finds the share used up gets; the page asks again. The connection ends with
// the answer, so that the worker does not wait on it for a next request.
void answer_busy(httplib::Response& response, const char* retry_after) {
  response.status = 503;
  response.set_header("Retry-After", retry_after);
  connections::GuardedServer::close_after_reply();
}

}  // namespace

struct MediaResponder::State {
  std::promise<MediaResponse> answer;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true)) answer.set_value(MediaResponse{500, {}, {}});
  }
};

void MediaResponder::operator()(MediaResponse response) const {
  if (!state_->answered.exchange(true)) state_->answer.set_value(std::move(response));
}

std::pair<MediaResponder, std::future<MediaResponse>> make_media_responder() {
  auto state = std::make_shared<MediaResponder::State>();
  auto answer = state->answer.get_future();
  return {MediaResponder(std::move(state)), std::move(answer)};
}

struct LocalServer::Impl {
  explicit Impl(const LocalServerOptions& chosen)
      : options(chosen), server(connections::ConnectionLimits{.workers = chosen.worker_threads}) {}

  LocalServerOptions options;
  IpcHandler ipc;
  MediaRouter media;
  connections::GuardedServer server;
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  HeldWorkers held{options.worker_threads};
  std::string token;
  std::string cookie_name;
  std::string address = kFallbackAddress;
  int port = 0;
  std::thread listener;
  std::atomic<bool> listener_done{false};

  std::string authority() const { return address + ":" + std::to_string(port); }

  // Our own address; `localhost` names only the fallback address, but no page can rebind it.
  bool host_is_ours(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    return host == authority() || host == "localhost:" + std::to_string(port);
  }

  bool origin_is_ours(const httplib::Request& request) const {
    if (!request.has_header("Origin")) return true;
    const std::string origin = request.get_header_value("Origin");
    return origin == "http://" + authority() || origin == "http://localhost:" + std::to_string(port);
  }

  bool carries_token(const httplib::Request& request) const {
    if (request.has_header(kTokenHeader) && same_secret(request.get_header_value(kTokenHeader), token)) return true;
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i)
      if (same_secret(cookie_value(request.get_header_value("Cookie", i), cookie_name), token)) return true;
    return false;
  }

  std::size_t body_limit(std::string_view command) const {
    if (auto raw = options.raw_body_limits.find(std::string(command)); raw != options.raw_body_limits.end())
      return raw->second;
    return options.command_body_limit;
  }

  std::size_t largest_body_limit() const {
    std::size_t largest = options.command_body_limit;
    for (const auto& [name, limit] : options.raw_body_limits) largest = std::max(largest, limit);
    return largest;
  }

  // A body that may not come is refused from its headers alone; nothing of it is read.
  bool refuse_body(const httplib::Request& request, httplib::Response& response) const {
    if (request.has_header("Transfer-Encoding")) {
      response.status = 411;
      return true;
    }
    if (!request.has_header("Content-Length")) return false;
    const std::string length_text = request.get_header_value("Content-Length");
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    std::size_t limit = options.command_body_limit;
    if (request.path.rfind("/ipc/", 0) == 0) limit = body_limit(std::string_view(request.path).substr(5));
    else limit = 0;  // only commands take a body
    if (error != std::errc() || end != length_text.data() + length_text.size() || length > limit) {
      response.status = 413;
      response.set_content("\"The request is too large.\"", "application/json");
      return true;
    }
    return false;
  }

  // Refusals leave any body unread, so the connection ends with them.
  static void refuse(httplib::Response& response) {
    response.status = 403;
    response.set_content("Forbidden", "text/plain");
    connections::GuardedServer::close_after_reply();
  }

  httplib::Server::HandlerResponse guard(const httplib::Request& request, httplib::Response& response) {
    if (!host_is_ours(request) || !origin_is_ours(request)) {
      refuse(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The launch URL: trade the token for a cookie and show the bare address.
    if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
      if (!same_secret(request.get_param_value("token"), token)) {
        refuse(response);
        return httplib::Server::HandlerResponse::Handled;
      }
      std::string location = "/";
      std::string rest;
      for (const auto& [key, value] : request.params) {
        if (key == "token") continue;
        rest += (rest.empty() ? "" : "&") + httplib::detail::encode_query_param(key) + "=" +
                httplib::detail::encode_query_param(value);
      }
      if (!rest.empty()) location += "?" + rest;
      response.status = 303;
      response.set_header("Location", location);
      response.set_header("Set-Cookie", cookie_name + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
      response.set_header("Cache-Control", "no-store");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!carries_token(request)) {
      refuse(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (refuse_body(request, response)) {
      connections::GuardedServer::close_after_reply();
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void serve_ipc(const httplib::Request& request, httplib::Response& response) {
    IpcCall call{request.matches[1], request.body, lower_case_headers(request.headers)};
    IpcAnswer answer = ipc(std::move(call));
    response.status = answer.status;
    // Moved, not copied as set_content would: the map's answer over a large library is tens of megabytes.
    response.body = std::move(answer.json);
    response.set_header("Content-Type", "application/json");
    response.set_header("Cache-Control", "no-store");
  }

  void serve_events(const httplib::Request&, httplib::Response& response) {
    auto hub = events;
    auto hold = held.take();
    if (!hold) return answer_busy(response, "5");
    const EventHub::Stream stream = hub->subscribe();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [hub, stream, opened = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!opened) {
            opened = true;
            static constexpr char kHello[] = ": connected\n\n";
            return sink.write(kHello, sizeof kHello - 1);
          }
          std::deque<std::string> batch;
          switch (hub->next(stream, batch)) {
            case EventHub::Wait::Closed: sink.done(); return true;
            case EventHub::Wait::Idle: {
              static constexpr char kPing[] = ": ping\n\n";
              return sink.write(kPing, sizeof kPing - 1);
            }
            case EventHub::Wait::Messages:
              for (const auto& message : batch)
                if (!sink.write(message.data(), message.size())) return false;
              return true;
          }
          return false;
        },
        [hub, stream, hold](bool) { hub->unsubscribe(stream); });
  }

  void serve_media(const httplib::Request& request, httplib::Response& response) {
    auto hold = held.take();
    if (!hold) return answer_busy(response, "1");
    MediaRequest media_request;
    std::string path = request.path.substr(std::string_view("/moxel").size());
    media_request.path = path.empty() ? "/" : path;
    media_request.query = query_of(request);
    media_request.headers = lower_case_headers(request.headers);
    auto [responder, answer] = make_media_responder();
    media(std::move(media_request), std::move(responder));
    if (answer.wait_for(kMediaAnswerLimit) != std::future_status::ready) {
      response.status = 504;
      return;
    }
    MediaResponse reply = answer.get();
    // The routes read the Range header themselves and answer with the part asked for; the server
    // would cut that part again. The request object is the server's own, not a constant.
    const_cast<httplib::Request&>(request).ranges.clear();
    response.status = reply.status;
    std::string content_type = "application/octet-stream";
    for (auto& [name, value] : reply.headers) {
      if (equals_ignoring_ascii_case(name, "Content-Type")) content_type = value;
      else response.set_header(name, value);
    }
    if (reply.file_body) return stream_file_body(std::move(reply.file_body), content_type, std::move(hold), response);
    if (reply.body.empty()) {
      if (reply.status == 200) response.set_content(reply.body, content_type);
      return;
    }
    // Written from the reply while the client takes it, the worker's share held until then.
    const std::size_t length = reply.body.size();
    response.set_content_provider(length, content_type,
                                  [body = std::move(reply.body), hold = std::move(hold)](
                                      std::size_t offset, std::size_t left, httplib::DataSink& sink) {
                                    return sink.write(body.data() + offset, std::min(left, kFileBodyChunk));
                                  });
  }

  // The body is read while the client takes it; a client that stops taking it, or a file that
  // ends early, ends the connection. The worker's share is held until then.
  static void stream_file_body(std::shared_ptr<FileBody> body, const std::string& content_type,
                               std::shared_ptr<HeldWorkers::Hold> hold, httplib::Response& response) {
    const auto length = static_cast<std::size_t>(body->length);
    auto read_on = [body = std::move(body), hold = std::move(hold), chunk = std::vector<char>()](
                       std::size_t offset, std::size_t left, httplib::DataSink& sink) mutable {
      chunk.resize(std::min(left, kFileBodyChunk));
      ssize_t got = 0;
      do {
        got = ::pread(body->file.fd(), chunk.data(), chunk.size(), static_cast<off_t>(body->offset + offset));
      } while (got < 0 && errno == EINTR);
      return got > 0 && sink.write(chunk.data(), static_cast<std::size_t>(got));
    };
    response.set_content_provider(length, content_type, std::move(read_on));
  }

  void serve_front_end(const httplib::Request& request, httplib::Response& response) {
    auto file = front_end_file(options.front_end_folder, request.path);
    if (!file) {
      std::error_code ec;
      if (request.path == "/" && !std::filesystem::exists(options.front_end_folder / "index.html", ec)) {
        response.set_content(kFallbackPage, "text/html; charset=utf-8");
        return;
      }
      response.status = 404;
      return;
    }
    auto bytes = core::read_file_bytes(*file);
    if (!bytes.ok()) {
      response.status = 500;
      return;
    }
    // Built assets carry a content hash in their names; the page itself must be fetched afresh.
    const bool hashed_asset = request.path.rfind("/assets/", 0) == 0;
    response.set_header("Cache-Control", hashed_asset ? "public, max-age=31536000, immutable" : "no-cache");
    response.set_content(*bytes, std::string(content_type_of(*file)));
  }
};

LocalServer::LocalServer(const LocalServerOptions& options, IpcHandler ipc, MediaRouter media)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->ipc = std::move(ipc);
  impl_->media = std::move(media);
}

LocalServer::~LocalServer() { stop(); }

core::Status LocalServer::start() {
  auto token = random_token_hex(32);
  if (!token.ok()) return token.error();
  impl_->token = std::move(token).value();

  auto cookie_suffix = random_token_hex(6);
  if (!cookie_suffix.ok()) return cookie_suffix.error();
  // Browsers keep cookies per host, not per port: a name of its own keeps this run's cookie apart
  // from another instance's on the same address.
  impl_->cookie_name = kCookiePrefix + *cookie_suffix;

  Impl* impl = impl_.get();
  auto& server = impl->server;
  // A grid page asks for hundreds of thumbnails over a few connections: send each reply at once
  // instead of waiting for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // What the replies' Keep-Alive header tells the client; the connections themselves keep to the
  // limits of the connection handling.
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);
  server.set_payload_max_length(impl->largest_body_limit());
  server.set_pre_routing_handler(
      [impl](const httplib::Request& request, httplib::Response& response) { return impl->guard(request, response); });
  // The front end is same-origin; no reply may open the server to other origins.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    response.headers.erase("Access-Control-Allow-Origin");
  });
  server.Post(R"(/ipc/([^/]+))", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->serve_ipc(request, response);
  });
  server.Get("/events", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->serve_events(request, response);
  });
  server.Get(R"(/moxel(/.*)?)", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->serve_media(request, response);
  });
  // The server refuses a Range header it cannot parse (a reversed or malformed one) with a bare
  // 416 before any handler runs. The media routes have their own rules for such headers (a
  // reversed range is 416 with "Content-Range", a malformed one the default range), so those
  // requests go through the guard and the route after all.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([impl](const httplib::Request& request, httplib::Response& response) {
        const bool refused_range = response.status == 416 && !response.has_header("Content-Range");
        const bool media = request.path == "/moxel" || request.path.rfind("/moxel/", 0) == 0;
        if (!refused_range || !media || request.method != "GET") return httplib::Server::HandlerResponse::Unhandled;
        response = httplib::Response();
        if (impl->guard(request, response) == httplib::Server::HandlerResponse::Unhandled)
          impl->serve_media(request, response);
        response.headers.erase("Access-Control-Allow-Origin");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.Get(R"(/.*)", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->serve_front_end(request, response);
  });

  // A loopback address of its own (Linux serves all of 127.0.0.0/8) keeps other local services
  // from being sent this run's cookie; where it cannot be bound, the usual address serves.
  std::vector<std::string> addresses;
  if (impl->options.own_loopback_address) {
    auto chosen = random_loopback_address();
    if (chosen.ok()) addresses.push_back(*chosen);
  }
  addresses.emplace_back(kFallbackAddress);
  // The library's default also sets SO_REUSEPORT, which lets a second run of this user listen on
  // the same address and port (and be handed it as a free one): only SO_REUSEADDR is kept, so that
  // a port whose last connections are still closing can be taken again.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  bool bound = false;
  const auto& options = impl->options;
  if (options.port == 0 && options.earlier_port != 0 && is_own_loopback_address(options.earlier_address) &&
      server.bind_to_port(options.earlier_address, options.earlier_port)) {
    impl->address = options.earlier_address;
    impl->port = options.earlier_port;
    bound = true;
  }
  for (const auto& address : addresses) {
    if (bound) break;
    if (impl->options.port == 0) {
      impl->port = server.bind_to_any_port(address);
      bound = impl->port > 0;
    } else {
      bound = server.bind_to_port(address, impl->options.port);
      impl->port = impl->options.port;
    }
    if (bound) {
      impl->address = address;
      break;
    }
  }
  if (!bound) {
    if (impl->options.port == 0) return core::CoreError::io("no free port on 127.0.0.1");
    return core::CoreError::io("port " + std::to_string(impl->options.port) + " on 127.0.0.1 is not free");
  }
  MOXEL_RETURN_IF_ERROR(server.start_connections());
  impl->listener = std::thread([impl] {
    impl->server.listen_after_bind();
    impl->listener_done = true;
  });
  // The server's stop only reaches a listener that is already running; one stopped earlier would
  // wait in accept() for ever, and so would whoever joins it.
  while (!impl->server.is_running() && !impl->listener_done) std::this_thread::yield();
  return {};
}

void LocalServer::stop() {
  if (!impl_->listener.joinable()) return;
  impl_->events->close();
  impl_->server.stop();
  impl_->listener.join();
  impl_->server.stop_connections();
}

std::uint16_t LocalServer::port() const { return static_cast<std::uint16_t>(impl_->port); }
const std::string& LocalServer::token() const { return impl_->token; }

const std::string& LocalServer::address() const { return impl_->address; }
const std::string& LocalServer::cookie_name() const { return impl_->cookie_name; }

std::string LocalServer::launch_url() const { return "http://" + impl_->authority() + "/?token=" + impl_->token; }

void LocalServer::broadcast(const std::string& name, const std::string& json_payload) {
  impl_->events->broadcast(sse_message(name, json_payload));
}

#ifdef MOXEL_TEST_SEAMS
std::size_t LocalServer::event_client_count() const { return impl_->events->count(); }
#endif

bool is_own_loopback_address(std::string_view address) {
  const std::string text(address);
  in_addr parsed{};
  char written[INET_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 || !inet_ntop(AF_INET, &parsed, written, sizeof written) ||
      text != written)
    return false;
  const std::uint32_t host = ntohl(parsed.s_addr);
  const std::uint32_t last = host & 0xffu;
  return host >> 24 == 127 && (text == kFallbackAddress || (last >= kFirstDrawn && last <= kLastDrawn));
}

core::Result<std::string> random_loopback_address() {
  unsigned char random[3] = {};
  if (RAND_bytes(random, sizeof random) != 1) return core::CoreError::io("the system's random generator failed");
  // Neither the block's network nor its broadcast address, and not the address everyone uses.
  const unsigned last = kFirstDrawn + random[2] % (kLastDrawn - kFirstDrawn + 1);
  return "127." + std::to_string(random[0]) + "." + std::to_string(random[1]) + "." + std::to_string(last);
}

core::Result<std::string> random_token_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    return core::CoreError::io("the system's random generator failed");
  return core::hex_lower(random);
}

}  // namespace moxel::platform
