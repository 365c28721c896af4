// Errors of the analysis models carry the very text the model services show as their error.
#pragma once

#include <string>

#include "core/core_error.hpp"

namespace moxel::analysis {

inline core::CoreError model_error(std::string text) { return core::CoreError::invalid(std::move(text)); }

}  // namespace moxel::analysis
