// The question service of the assistant: where questions and feedback notes go, and the one POST
// that carries the front end's JSON there and hands back the status and reply text unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/mail/mail_records.hpp"
#include "core/http_client.hpp"
#include "core/setting_keys.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

inline constexpr std::string_view kBuiltInAskUrl = core::kAskAddress.fallback;
inline constexpr std::size_t kAskBodyLimit = 65536;

// The trimmed text when it is an https address, or a plain-http one whose host is exactly
// `localhost` or `127.0.0.1` (a port allowed); otherwise none.
std::optional<std::string> accept_ask_url(std::optional<std::string_view> text);
// The address setting (or its test stand-in) when it is accepted, else the built-in address.
// `library` is null before set-up.
std::string ask_endpoint(const index::LibraryDb* library);
// The ask address with its final "/v1/ask" made "/v1/feedback"; none without that ending.
std::optional<std::string> feedback_address(std::string_view ask_address);

// The install id is 36 characters of hexadecimal digits and hyphens; a bad id or a body over
// 65,536 bytes is {400, ""} with nothing sent. A transport failure is {0, ""}; any reply is its
// status and body text.
AskReply post_ask_request(const core::HttpClient& client, std::string_view address, std::string_view install_id,
                          std::string_view body);
// The client these requests use: 60 seconds for the whole exchange, answers cut at 65,536 bytes,
// and no redirects, so the install id never follows an answer to another address.
const core::HttpClient& ask_http_client();

}  // namespace moxel::app
