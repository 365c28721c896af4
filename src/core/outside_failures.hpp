// Why an outside service could not be reached, in the words the user reads. Every client of an
// outside service puts this reason into its own sentence ("Could not reach Microsoft: …"), so a
// cause reads the same everywhere and no library text such as "Failed to connect to 127.0.0.1
// port 1 after 0 ms: Couldn't connect to server" reaches a screen; that text goes to the log.
#pragma once

#include <cstdint>
#include <string>

namespace moxel::core {

enum class OutsideFailure : std::uint8_t {
  Refused,     // nothing answers at the address
  NoSuchHost,  // the server's name is not known
  TimedOut,    // the server took longer than the client's limit
  Tls,         // no secure connection could be made
  HttpStatus,  // the server answered with an error status
  Other,       // the connection broke, or anything else
};

// A clause for the sentence of the client: "the server refused the connection", "no server has
// that name", "the server took too long to answer", "no secure connection could be made to the
// server", "the server answered with an error (HTTP 503)" (`status` is that answer's) or "the
// connection to the server failed".
std::string outside_failure_reason(OutsideFailure failure, long status = 0);

}  // namespace moxel::core
