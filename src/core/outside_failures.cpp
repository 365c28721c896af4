/*
 * Turns a failure cause into a fixed clause with no capital or full stop, ready to sit inside a
 * caller's sentence; `status` is read for `HttpStatus` alone.
 */
#include "core/outside_failures.hpp"

namespace moxel::core {

std::string outside_failure_reason(OutsideFailure failure, long status) {
  switch (failure) {
    case OutsideFailure::Refused: return "the server refused the connection";
    case OutsideFailure::NoSuchHost: return "no server has that name";
    case OutsideFailure::TimedOut: return "the server took too long to answer";
    case OutsideFailure::Tls: return "no secure connection could be made to the server";
    case OutsideFailure::HttpStatus: return "the server answered with an error (HTTP " + std::to_string(status) + ")";
    // Leaves the switch for the general clause, which a value outside the enumeration gets too.
    case OutsideFailure::Other: break;
  }
  return "the connection to the server failed";
}

}  // namespace moxel::core
