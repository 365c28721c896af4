// One HTTP/1.1 exchange over a fresh loopback connection, as a browser would make it: the tests
// see the bytes the server really sends, headers included.
#pragma once

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace moxel::app::test_http {

struct RawReply {
  int status = 0;    // 0 when nothing or no whole head came back
  std::string head;  // status line and headers, lower-cased
  std::string body;
  bool has_header(const std::string& line) const { return head.find(line) != std::string::npos; }
};

// Sends `request` (which should ask for "Connection: close") and reads until the server closes.
inline RawReply raw_http_exchange(std::uint16_t port, const std::string& request) {
  RawReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A handler that never answers fails the test instead of hanging it. It is no measure of speed: a
  // ThreadSanitizer build on a busy machine takes half a minute over a body of a few megabytes.
  timeval patience{120, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return reply;
  }
  (void)!write(fd, request.data(), request.size());
  std::string text;
  char buffer[65536];
  // A child program of a command ending (SIGCHLD) interrupts the read; that is not the end.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  const auto split = text.find("\r\n\r\n");
  if (text.size() < 12 || split == std::string::npos) return reply;
  reply.status = std::stoi(text.substr(9, 3));
  reply.head = text.substr(0, split + 2);
  std::transform(reply.head.begin(), reply.head.end(), reply.head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  reply.body = text.substr(split + 4);
  return reply;
}

}  // namespace moxel::app::test_http
