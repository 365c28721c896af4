/*
 * Turns errors into display text; what as_sentence returns is Invalid, so error_to_text gives its
 * sentence back unchanged.
 */
#include "app/runtime/error_text.hpp"

namespace moxel::app {

std::string error_to_text(const core::CoreError& error) {
  if (error.kind() == core::ErrorKind::Image || error.kind() == core::ErrorKind::Invalid) return error.detail();
  return core::user_message(error);
}

core::CoreError as_sentence(const core::CoreError& error) {
  return core::CoreError::invalid(core::user_message(error));
}

}  // namespace moxel::app
