// Checks of short texts typed for contacts, the mail account and outgoing mail. Each returns the
// trimmed text to store, or an `Invalid` error whose detail is the sentence for the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/core_error.hpp"

namespace moxel::core {

Result<std::string> validate_email(std::string_view text);
Result<std::string> validate_nickname(std::string_view text);
// The host name is returned lower-cased.
Result<std::string> validate_mail_server(std::string_view text);
// Accepts at most `max_chars` characters and no control character; the empty text passes.
Result<std::string> check_single_line(std::string_view text, std::size_t max_chars, std::string_view field);

}  // namespace moxel::core
