#include "app/ask/ask_client.hpp"

#include "app/runtime/settings.hpp"
#include "core/text.hpp"

namespace moxel::app {

namespace {

constexpr std::string_view kAskPath = "/v1/ask";
constexpr std::string_view kFeedbackPath = "/v1/feedback";
constexpr std::size_t kInstallIdLength = 36;

bool is_local_http_address(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user part ("localhost@elsewhere") names another host: it is no local address.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  return host == "localhost" || host == "127.0.0.1";
}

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
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_space(*text);
  if (trimmed.starts_with("https://") || is_local_http_address(trimmed)) return std::string(trimmed);
  return std::nullopt;
}

std::string ask_endpoint(const index::LibraryDb* library) {
  const std::string chosen = setting_text(library, core::kAskAddress);
  auto accepted = accept_ask_url(chosen);
  return accepted ? *accepted : std::string(kBuiltInAskUrl);
}

std::optional<std::string> feedback_address(std::string_view ask_address) {
  if (!ask_address.ends_with(kAskPath)) return std::nullopt;
  return std::string(ask_address.substr(0, ask_address.size() - kAskPath.size())) + std::string(kFeedbackPath);
}

AskReply post_ask_request(const core::HttpClient& client, std::string_view address, std::string_view install_id,
                          std::string_view body) {
  if (!is_install_id(install_id) || body.size() > kAskBodyLimit) return {400, ""};
  core::HttpRequest request;
  request.method = "POST";
  request.url = std::string(address);
  request.headers = {{"Content-Type", "application/json"}, {"X-Install-Id", std::string(install_id)}};
  request.body = std::string(body);
  auto response = client.send(request);
  if (!response.ok()) return {0, ""};
  AskReply reply{static_cast<std::int32_t>(response->status), std::move(response->body)};
  if (reply.body.size() > kAskBodyLimit) reply.body.resize(kAskBodyLimit);
  if (!core::is_valid_utf8(reply.body)) reply.body.clear();
  return reply;
}

const core::HttpClient& ask_http_client() {
  static const core::HttpClient kClient("Moxel/0.3.1 (+https://moxel.app)",
                                        core::HttpLimits{std::chrono::seconds(60), kAskBodyLimit, 0});
  return kClient;
}

}  // namespace moxel::app
