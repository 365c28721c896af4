// Log lines go to standard error, one whole line per call even when threads write at once.
#pragma once

#include <string_view>

#include "core/core_error.hpp"

namespace moxel::core {

void log_line(std::string_view line);

// One line for a failure that nobody can act on: what was being done and the error's display text.
void log_failure(std::string_view doing, const CoreError& error);

// The line for a `catch (...)` that carries on: what was being done and what was caught. Only inside
// a catch block.
void log_caught_exception(std::string_view doing);

// The one way to let a failed Result go: `doing` names the work ("storing the tags of a photo").
template <class T>
void log_if_failed(const Result<T>& result, std::string_view doing) {
  if (!result.ok()) log_failure(doing, result.error());
}

}  // namespace moxel::core
