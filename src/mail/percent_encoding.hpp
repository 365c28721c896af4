// Percent escapes for text put into links, OneDrive request paths and MIME header parameters:
// every UTF-8 byte outside the kept set becomes "%" and two upper-case hex digits.
#pragma once
#include <string>
#include <string_view>

namespace moxel::mail {

// Keeps ASCII letters, digits and "-._~" (links and OneDrive paths).
std::string percent_encode_url(std::string_view text);
// Keeps ASCII letters, digits and "-._" (the RFC 2231 "filename*" parameter).
std::string percent_encode_mime(std::string_view text);

}  // namespace moxel::mail
