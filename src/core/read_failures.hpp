// Why a file could not be read, in the words the user reads. Every reader that names a file it
// could not use (a collage's photos, a mosaic's tiles) puts this reason into its sentence, so no
// decoder or system text such as "image: InvalidInput(100): … iloc box …" reaches a screen; the
// reader writes that detail to the log.
#pragma once

#include <string>

#include "core/core_error.hpp"

namespace moxel::core {

// A clause for the reader's sentence: "the file is not there any more", "Moxel has no permission
// to read it", "the drive could not read it", "it is damaged or is no picture Moxel can read",
// "Moxel cannot read this kind of file", "its name is too long", …; an `Invalid` error keeps its
// sentence, and any other failure, of the system or not, is "it could not be opened": the system's
// own text ("… (os error 36)") never reaches a sentence.
std::string read_failure_reason(const CoreError& error);

// "{name} could not be read: {reason}.", the sentence of a file a made picture needed.
std::string could_not_read_sentence(const std::string& name, const CoreError& error);

}  // namespace moxel::core
