// The parts of an HTTP reply as a test reads them off the socket, whole.
#pragma once

#include <string>
#include <string_view>

namespace moxel::test_support {

// What follows the head of `reply`; empty when no whole head came back.
inline std::string http_reply_body(std::string_view reply) {
  const std::size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string_view::npos ? std::string() : std::string(reply.substr(head_end + 4));
}

}  // namespace moxel::test_support
