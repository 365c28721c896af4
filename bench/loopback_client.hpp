// A keep-alive HTTP/1.1 client of a loopback server: the route benchmarks' in-process server, or
// the program's own command server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace moxel::bench {

// Keep-alive HTTP/1.1 to the server, reading each reply by its Content-Length. When the server
// ends a connection (it allows a few requests on each) the request goes again on a new one.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : port_(port) { open(); }
  // A server on another loopback address than 127.0.0.1, as the program takes one of its own.
  Connection(const std::string& address, std::uint16_t port) : port_(port) {
    inet_pton(AF_INET, address.c_str(), &address_);
    open();
  }
  ~Connection() { close(fd_); }

  // The reply's status; 0 when no connection could carry the request, or when no reply came
  // within the limit (then the connection is a new one, and the request is not sent again: the
  // server may still be working on it).
  int get(const std::string& request) {
    timed_out_ = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (int status = try_get(request)) return status;
      ++reconnects;
      open();
      if (timed_out_) return 0;
    }
    return 0;
  }

  // The longest a reply may take from now on; none unless set.
  void set_reply_limit(std::chrono::seconds limit) {
    limit_ = limit;
    apply_limit();
  }
  bool timed_out() const { return timed_out_; }

  // The body of the last reply `get` read.
  const std::string& body() const { return body_; }

  long reconnects = 0;

 private:
  void open() {
    if (fd_ >= 0) close(fd_);
    buffer_.clear();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr = address_;
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    apply_limit();
  }

  void apply_limit() {
    if (limit_.count() == 0) return;
    timeval limit{static_cast<time_t>(limit_.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  int try_get(const std::string& request) {
    if (!ok_ || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return 0;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    const std::string head = buffer_.substr(0, head_end);
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "})
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (buffer_.size() < head_end + 4 + length)
      if (!fill()) return 0;
    const int status = std::stoi(head.substr(9, 3));
    body_ = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    if (head.find("Connection: close") != std::string::npos) {
      ++reconnects;
      open();
    }
    return status;
  }

  bool fill() {
    char chunk[65536];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_;
  in_addr address_{htonl(INADDR_LOOPBACK)};
  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
  std::string body_;
  std::chrono::seconds limit_{0};
  bool timed_out_ = false;
};

}  // namespace moxel::bench
