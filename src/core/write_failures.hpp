// Why a file could not be written, in the words the user reads. Every writer of the user's files
// (saved copies, collages, mosaics, video frames, exports, kept imports) puts this reason into its
// own sentence, so a cause the user can act on reads the same everywhere and no system text such
// as "Read-only file system (os error 30)" reaches a screen for it.
#pragma once

#include <string>

#include "core/core_error.hpp"

namespace moxel::core {

// A clause for the sentence of the writer: "the disk is full" (a full disk or quota), "the folder
// is read-only", "Moxel has no permission to write in the folder", "the folder is not there any
// more", "there is a file where the folder should be", "the name is too long", "the drive could
// not write it"; any other failure is "it could not be written", never the system's text.
std::string write_failure_reason(int error_number);
// The same for a failure already made a CoreError: by the operating-system error it carries, else
// its detail as it is.
std::string write_failure_reason(const CoreError& error);

// "Could not save {path}: {reason}.", the sentence of a picture that could not be saved.
std::string could_not_save_sentence(const std::string& path, const std::string& reason);

}  // namespace moxel::core
