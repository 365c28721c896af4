// A loopback HTTP server that serves the test models, plus a missing file and a stalling one.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace moxel::analysis::testing {

inline const std::filesystem::path kTestModels = MOXEL_TEST_MODELS;

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ModelServer {
 public:
  ModelServer() {
    // The pattern `.+` also matches slashes, so /models/a/b is looked up as a/b below kTestModels.
    // A path that is no regular file, a folder included, gets a 404 with no body set here.
    server_.Get(R"(/models/(.+))", [](const httplib::Request& request, httplib::Response& response) {
      auto path = kTestModels / request.matches[1].str();
      if (!std::filesystem::is_regular_file(path)) {
        response.status = 404;
        return;
      }
      response.set_content(read_bytes(path), "application/octet-stream");
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // The offset counts the bytes already sent: the first call sends ten, and later calls hold
        // the response open until the server stops or the client leaves. Returning false then
        // breaks off the transfer.
        if (offset == 0) {
          sink.write("0123456789", 10);
          return true;
        }
        while (!stopping_ && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ModelServer() {
    // Raise the flag before stopping, so that a handler still waiting in /stall leaves its loop;
    // otherwise the join could wait on it for as long as its client stays connected.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string address(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace moxel::analysis::testing
