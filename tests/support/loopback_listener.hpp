// A listening TCP socket on a free port of the loopback address, for a test's stand-in server.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace moxel::test_support {

struct LoopbackListener {
  int fd = -1;  // -1 when none could be made
  std::uint16_t port = 0;
};

inline LoopbackListener open_loopback_listener(int backlog = 8) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  return {fd, ntohs(address.sin_port)};
}

}  // namespace moxel::test_support
