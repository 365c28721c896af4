#include "core/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <optional>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/log.hpp"
#include "core/outside_failures.hpp"
#include "core/text.hpp"

namespace moxel::core {

namespace {

std::atomic<bool> g_transfers_ended{false};
constexpr char kEndedText[] = "the program is ending";

// libcurl calls this at least once a second, also while it waits for an answer.
int end_when_program_ends(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return outside_transfers_ended() ? 1 : 0;
}

struct Transfer {
  std::size_t cap = 0;
  HttpResponse* response = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string& body = t.response->body;
  const std::size_t room = t.cap - std::min(t.cap, body.size());
  if (n > room) {
    // Keeping what fits and answering short ends the transfer; `cut` tells it from a failure.
    body.append(data, room);
    t.response->cut = true;
    return room;
  }
  body.append(data, n);
  return n;
}

struct Stream {
  const HttpChunkSink* sink = nullptr;
  std::chrono::seconds stall{0};
  bool stopped = false;
  bool stalled = false;
  curl_off_t last_received = -1;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
};

// The read time-out: the client calls this at least once a second, so a body that stops
// arriving for the stall time ends the transfer however long the whole transfer has run.
int on_stream_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  if (outside_transfers_ended()) return 1;
  auto* stream = static_cast<Stream*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (received != stream->last_received) {
    stream->last_received = received;
    stream->last_progress = now;
    return 0;
  }
  if (now - stream->last_progress < stream->stall) return 0;
  stream->stalled = true;
  return 1;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* stream = static_cast<Stream*>(user);
  const std::size_t bytes = size * count;
  if (bytes == 0) return 0;
  if (!(*stream->sink)(std::string_view(data, bytes))) {
    stream->stopped = true;
    return 0;  // any short count makes the client stop
  }
  return bytes;
}

OutsideFailure outside_failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT: return OutsideFailure::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return OutsideFailure::NoSuchHost;
    case CURLE_OPERATION_TIMEDOUT: return OutsideFailure::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return OutsideFailure::Tls;
    case CURLE_HTTP_RETURNED_ERROR: return OutsideFailure::HttpStatus;
    default: return OutsideFailure::Other;
  }
}

// A failed transfer as the user reads it; libcurl's own description, which names the host (never
// the rest of the address, which may carry an authorisation), goes to the log.
CoreError transport_failure(CURL* curl, CURLcode code, const char* error_text) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  log_line("[http] " + library_message(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  return CoreError::io(outside_failure_reason(outside_failure_of(code), status));
}

std::string trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A status line starts the headers of the next answer of a redirect chain.
  if (line.starts_with("HTTP/")) {
    t.response->headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  t.response->headers.emplace_back(std::move(name), trim_blanks(line.substr(colon + 1)));
  return n;
}

}  // namespace

// Idle transfer handles of one client, each keeping its own open connections, so that requests
// to the same host reuse one; a handle serves one request at a time. Name lookups are shared
// through a share object, which curl locks around each use (its connection cache is not shared:
// curl does not support that between threads).
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One per kind of shared data, taken and given back in two separate callbacks of curl's, so
  // the thread-safety analysis could not pair them; what they guard is curl's, not a member here.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  HeldMutex idle_mutex;
  std::vector<CURL*> idle MOXEL_GUARDED_BY(idle_mutex);

  Shared() {
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
          static_cast<Shared*>(user)->locks[data].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Shared() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
  }

  CURL* take() {
    {
      core::MutexLock lock(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    // Options go back to their defaults, so nothing points at the finished call's buffers; the
    // handle's open connections stay.
    curl_easy_reset(handle);
    core::MutexLock lock(idle_mutex);
    idle.push_back(handle);
  }
};

HttpClient::HttpClient(std::string user_agent, HttpLimits limits)
    : user_agent_(std::move(user_agent)), limits_(limits) {
  prepare_curl();
  shared_ = std::make_unique<Shared>();
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::get(std::string url) const {
  HttpRequest request;
  request.url = std::move(url);
  return send(request);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  if (outside_transfers_ended()) return CoreError::io(kEndedText);
  CURL* curl = shared_->take();
  if (!curl) return CoreError::io("cannot start the HTTP client");
  HttpResponse response;
  Transfer transfer{limits_.max_body, &response};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line.append(": ").append(value);
    headers = curl_slist_append(headers, line.c_str());
  }

  if (shared_->share) curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits_.max_redirects);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  end_with_outside_transfers(curl);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method != "HEAD") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  std::optional<CoreError> failure;
  if (code == CURLE_ABORTED_BY_CALLBACK) failure = CoreError::io(kEndedText);
  else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && response.cut))
    failure = transport_failure(curl, code, error_text);
  shared_->give_back(curl);
  curl_slist_free_all(headers);
  if (failure) return *failure;
  return response;
}

Result<HttpStreamed> HttpClient::stream(const std::string& url, const HttpStreamLimits& limits,
                                        const HttpChunkSink& sink) const {
  if (outside_transfers_ended()) return CoreError::io(kEndedText);
  CURL* curl = shared_->take();
  if (!curl) return CoreError::io("cannot start the HTTP client");
  char error_text[CURL_ERROR_SIZE] = {};
  Stream stream{&sink, limits.stall};
  if (shared_->share) curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stream);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_stream_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
  const CURLcode code = curl_easy_perform(curl);
  std::optional<CoreError> failure;
  if (code != CURLE_OK && !stream.stopped) {
    if (stream.stalled) {
      log_line("[http] no data received for " + std::to_string(limits.stall.count()) + " seconds");
      failure = CoreError::io(outside_failure_reason(OutsideFailure::TimedOut));
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      failure = CoreError::io(kEndedText);
    } else {
      failure = transport_failure(curl, code, error_text);
    }
  }
  shared_->give_back(curl);
  if (failure) return *failure;
  return HttpStreamed{stream.stopped};
}

void end_outside_transfers() { g_transfers_ended.store(true); }

bool outside_transfers_ended() { return g_transfers_ended.load(); }

void end_with_outside_transfers(void* handle) {
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, end_when_program_ends);
}

void prepare_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlHandleCleanup::operator()(void* handle) const { curl_easy_cleanup(handle); }

CurlHandle make_curl_handle() {
  prepare_curl();
  return CurlHandle(curl_easy_init());
}

std::string service_url(std::string_view base, std::string_view path_and_query) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += path_and_query;
  return url;
}

namespace {

enum class UserPart : std::uint8_t { Refused, Allowed };

// The host of an address's authority, when the port it names, if any, is a port (1 to 65535);
// none for a user part where it is refused.
std::optional<std::string_view> address_host(std::string_view url, std::string_view scheme, UserPart user_part) {
  if (!url.starts_with(scheme)) return std::nullopt;
  const std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (user_part == UserPart::Refused) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal holds colons of its own; its port follows the bracket.
  const std::size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
  if (host_end == std::string_view::npos) return std::nullopt;
  const auto colon = authority.find(':', host_end);
  if (colon == std::string_view::npos) return authority;
  const std::string_view port = authority.substr(colon + 1);
  unsigned number = 0;
  const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (failed != std::errc() || end != port.data() + port.size() || port.empty() || port.size() > 5 || number == 0 ||
      number > 65535)
    return std::nullopt;
  return authority.substr(0, colon);
}

}  // namespace

std::optional<std::string> accept_service_address(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(text);
  if (const auto host = address_host(trimmed, "https://", UserPart::Allowed); host && !host->empty())
    return std::string(trimmed);
  // A user part of a plain-http address ("localhost@elsewhere") names another host.
  const auto host = address_host(trimmed, "http://", UserPart::Refused);
  if (host && (*host == "localhost" || *host == "127.0.0.1")) return std::string(trimmed);
  return std::nullopt;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letter_or_digit || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace moxel::core
