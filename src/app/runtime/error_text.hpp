// The texts of errors that commands hand the front end.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/core_error.hpp"

namespace moxel::app {

// The answer to a command that needs what set-up has not made yet.
inline constexpr std::string_view kStillStarting = "Moxel is still starting. Try again in a moment.";

// For Image and Invalid errors their own detail, which names the picture or the fault; for the
// other kinds the user's sentence.
std::string error_to_text(const core::CoreError& error);
// The error as an Invalid one whose detail is the user's sentence, for a caller that shows the
// detail as it is.
core::CoreError as_sentence(const core::CoreError& error);
// An Invalid error whose detail is this sentence for the user.
inline core::CoreError sentence(std::string text) { return core::CoreError::invalid(std::move(text)); }

}  // namespace moxel::app
