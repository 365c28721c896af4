// The HTTP side of the OneDrive client, shared by its .cpp files: one HTTP client per time limit,
// the token form, Graph requests and the reading of JSON replies.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_client.hpp"
#include "mail/onedrive_client.hpp"

namespace moxel::mail {

using Json = nlohmann::json;

struct OneDriveClient::Requests {
  core::HttpClient token;
  core::HttpClient graph;
  core::HttpClient upload;
  core::HttpClient cleanup;
  explicit Requests(const OneDriveRequestLimits& limits);
};

inline core::CoreError onedrive_failure(std::string text) { return core::CoreError::invalid(std::move(text)); }

core::Result<Json> read_json_reply(const core::HttpResponse& reply);
core::Result<Json> post_token_form(const core::HttpClient& http, const std::string& address,
                                   const std::vector<std::pair<std::string, std::string>>& pairs);
// The reply's JSON (null when the body is not JSON), or "Could not reach OneDrive: …" and the
// status errors "NNN: body".
core::Result<Json> graph_request(const core::HttpClient& http, std::string_view method, const std::string& address,
                                 const std::string& access_token, const std::optional<Json>& body);

// A string member, or none when absent or of another type.
std::optional<std::string> json_text(const Json& value, std::string_view key);
// An unsigned integer member, or none when absent, negative, fractional or of another type.
std::optional<std::uint64_t> json_count(const Json& value, std::string_view key);
// The member, or null; never throws.
const Json& json_member(const Json& value, std::string_view key);

}  // namespace moxel::mail
