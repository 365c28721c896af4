// A loopback HTTP server for tests of the outside-service clients: handlers are set per path
// pattern, and every request it got is recorded (method, path with query, headers) in order, before it is answered.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moxel::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  int remote_port = 0;  // the client's end of the connection
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpTestServer() {
    // Recorded before the handler runs, so a request is in `seen` by the time its answer arrives.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(seen_mutex_);
      seen_.push_back({request.method, request.target, request.headers, request.remote_port});
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~HttpTestServer() { stop(); }

  void get(const std::string& pattern, Handler handler) { server_.Get(pattern, std::move(handler)); }
  void post(const std::string& pattern, Handler handler) { server_.Post(pattern, std::move(handler)); }
  void put(const std::string& pattern, Handler handler) { server_.Put(pattern, std::move(handler)); }
  void del(const std::string& pattern, Handler handler) { server_.Delete(pattern, std::move(handler)); }

  // Binds a free loopback port and serves on a thread of its own.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(seen_mutex_);
    return seen_;
  }
  std::size_t count_starting(const std::string& prefix) const {
    std::lock_guard lock(seen_mutex_);
    std::size_t n = 0;
    for (const auto& r : seen_) n += r.target.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex seen_mutex_;  // guards seen_
  std::vector<SeenRequest> seen_;
};

}  // namespace moxel::testing
