// Texts of outgoing mail: recipients typed by the user, header encoding, the checks of subject and
// message, attachment names and content types, and the size estimate against a provider's limit.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::mail {

// The addresses of a recipients text cut at commas, semicolons and white space, each checked and
// repeated ones (ignoring ASCII case) left out; the first bad piece is an `Invalid` error.
core::Result<std::vector<std::string>> split_address_list(std::string_view text);
// Plain printable ASCII stays as it is; anything else becomes one RFC 2047 encoded word.
std::string encode_header_text(std::string_view text);

core::Result<std::string> check_subject(std::string_view subject);
// Line ends become LF; the text is not trimmed.
core::Result<std::string> clean_message_text(std::string_view text);
core::Status check_header_text(std::string_view text);
std::string sanitize_name_part(std::string_view text);
// A safe file name for an attachment, unique within `used` without regard to case, since the mail
// is often opened on Windows, whose disks take "a.jpg" and "A.jpg" for one file; it is added.
std::string unique_attachment_name(std::string_view name, std::optional<std::string_view> extension,
                                   std::set<std::string>& used);
// The content type of a file sent to the recipient, from its file name.
std::string attachment_content_type(std::string_view file_name);
core::Status check_mail_size(std::uint64_t bytes, std::uint32_t limit_mb);

}  // namespace moxel::mail
