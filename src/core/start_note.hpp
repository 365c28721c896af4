// What the start is busy with before the commands can answer, for the answer they give meanwhile:
// an update of the library file to this version may take minutes on a large library, and the
// first page says so while it waits.
#pragma once

#include <optional>
#include <string>

namespace moxel::core {

// The sentence to show, or none once the start has nothing to say.
void set_start_note(std::optional<std::string> note);
std::optional<std::string> start_note();

}  // namespace moxel::core
