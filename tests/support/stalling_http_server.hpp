// A loopback HTTP server that stops answering at one point of the exchange, as an outside service
// that hangs: it never takes the connection, takes it and reads the request but sends nothing,
// sends the headers but no body, or sends half the body. It holds the connection until the client
// leaves or, long past any limit a test gives its client, gives up and closes it itself.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/loopback_listener.hpp"

namespace moxel::test_support {

enum class HttpStall : std::uint8_t { BeforeAccepting, BeforeHeaders, BeforeBody, MidBody };

inline const char* http_stall_name(HttpStall stall) {
  switch (stall) {
    case HttpStall::BeforeAccepting: return "before accepting";
    case HttpStall::BeforeHeaders: return "before the headers";
    case HttpStall::BeforeBody: return "before the body";
    case HttpStall::MidBody: return "in the middle of the body";
  }
  return "?";
}

class StallingHttpServer {
 public:
  // The body the headers announce; MidBody sends its first half.
  static constexpr std::size_t kBodySize = 100;

  explicit StallingHttpServer(HttpStall stall, std::chrono::seconds give_up = std::chrono::seconds(60))
      : stall_(stall), give_up_at_(std::chrono::steady_clock::now() + give_up) {
    const LoopbackListener listener = open_loopback_listener();
    if (listener.fd < 0) return;
    listener_ = listener.fd;
    port_ = listener.port;
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingHttpServer() {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!::write(wake_[1], &byte, 1);
      thread_.join();
    }
    for (const int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  StallingHttpServer(const StallingHttpServer&) = delete;
  StallingHttpServer& operator=(const StallingHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }
  std::uint16_t port() const { return port_; }
  // The client closed the connection while the server held it.
  bool client_left() const { return client_left_.load(); }
  // The server's own deadline came first.
  bool gave_up() const { return gave_up_.load(); }

 private:
  // Waits until `fd` is readable; false when the server is stopping or its deadline came first.
  bool wait_readable(int fd) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        gave_up_ = true;
        return false;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
      if (ready > 0) return true;
    }
  }

  void serve() {
    if (stall_ == HttpStall::BeforeAccepting) {
      // The connection waits in the listen queue, taken by the system but never by the server.
      wait_readable(wake_[0]);
      return;
    }
    if (!wait_readable(listener_)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(client)) return close_client(client);
      const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) return close_client(client);
      request.append(chunk, static_cast<std::size_t>(got));
    }
    std::string answer;
    if (stall_ != HttpStall::BeforeHeaders)
      answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kBodySize) +
          "\r\n\r\n";
    if (stall_ == HttpStall::MidBody) answer.append(kBodySize / 2, 'x');
    if (!answer.empty()) (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    // Whatever else the client sends is read and dropped; its end of the connection closing is
    // what the test waits for.
    while (wait_readable(client)) {
      const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) {
        client_left_ = true;
        break;
      }
    }
    close_client(client);
  }
  static void close_client(int client) { ::close(client); }

  const HttpStall stall_;
  const std::chrono::steady_clock::time_point give_up_at_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> client_left_{false};
  std::atomic<bool> gave_up_{false};
  std::thread thread_;
};

}  // namespace moxel::test_support
