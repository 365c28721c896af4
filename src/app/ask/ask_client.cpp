/*
 * Chooses the address for questions and feedback and carries one request there. The stored address
 * passes the same check as any other text before use, and the feedback address is derived from the
 * result. Failures before or during the exchange come back as a status in the reply, so callers
 * have a single path to handle.
 */
#include "app/ask/ask_client.hpp"

#include "app/runtime/settings.hpp"
#include "core/text.hpp"

namespace moxel::app {

namespace {

constexpr std::string_view kAskPath = "/v1/ask";
constexpr std::string_view kFeedbackPath = "/v1/feedback";
constexpr std::size_t kInstallIdLength = 36;

bool is_install_id(std::string_view id) {
  if (id.size() != kInstallIdLength) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> accept_ask_url(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return core::accept_service_address(*text);
}

std::string ask_endpoint(const index::LibraryDb* library) {
  const std::string chosen = setting_text(library, core::kAskAddress);
  auto accepted = accept_ask_url(chosen);
  // A refused or unusable setting falls back to the built-in address, so there is always one to
  // send to.
  return accepted ? *accepted : std::string(kBuiltInAskUrl);
}

std::optional<std::string> feedback_address(std::string_view ask_address) {
  if (!ask_address.ends_with(kAskPath)) return std::nullopt;
  // Cuts the 7 characters of the ending and keeps what stands before it: host/v1/ask becomes
  // host/v1/feedback.
  return std::string(ask_address.substr(0, ask_address.size() - kAskPath.size())) + std::string(kFeedbackPath);
}

AskReply post_ask_request(const core::HttpClient& client, std::string_view address, std::string_view install_id,
                          std::string_view body) {
  // Checked before the request is built; the caller sees the same 400 a service could answer with.
  if (!is_install_id(install_id) || body.size() > kAskBodyLimit) return {400, ""};
  core::HttpRequest request;
  request.method = "POST";
  request.url = std::string(address);
  request.headers = {{"Content-Type", "application/json"}, {"X-Install-Id", std::string(install_id)}};
  request.body = std::string(body);
  auto response = client.send(request);
  // 0 is no HTTP status, so it cannot be mistaken for an answer.
  if (!response.ok()) return {0, ""};
  AskReply reply{static_cast<std::int32_t>(response->status), std::move(response->body)};
  if (reply.body.size() > kAskBodyLimit) reply.body.resize(kAskBodyLimit);
  // Text that is not valid UTF-8 is emptied, but the status is kept.
  if (!core::is_valid_utf8(reply.body)) reply.body.clear();
  return reply;
}

const core::HttpClient& ask_http_client() {
  // Built on the first call and shared by all later ones.
  static const core::HttpClient kClient("Moxel/0.3.1 (+https://moxel.app)",
                                        core::HttpLimits{std::chrono::seconds(60), kAskBodyLimit, 0});
  return kClient;
}

}  // namespace moxel::app
