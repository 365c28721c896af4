// The one HTTP(S) client of the outside services: one request at a time per call, on the calling
// thread, with a fixed user agent, an overall time limit, transparent gzip, a cap on the answer's
// size, and connections kept for reuse between calls of the same client. Its streaming mode hands
// a download's body over as it arrives, for files too large to keep in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // complete and already encoded; sent unchanged
  HttpHeaders headers;
  std::string body;  // sent only when not empty or when the method is not GET
};

struct HttpLimits {
  // The whole exchange: name resolution, connecting, redirects, sending and reading the answer.
  std::chrono::milliseconds total{5000};
  // Bytes of the answer's body kept; a longer body is cut there without an error.
  std::size_t max_body = 8u << 20;
  long max_redirects = 5;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer, names in lower case
  std::string body;     // decoded when it came gzip-compressed
  bool cut = false;     // the body was longer than the cap
};

// A chunk of a streamed body as it arrives; answering false stops the transfer, which is no error.
using HttpChunkSink = std::function<bool(std::string_view chunk)>;

// No default bounds: each service states its own.
struct HttpStreamLimits {
  std::chrono::seconds connect{};
  // The longest the exchange may go without a byte arriving, from the request on: waiting for the
  // headers, or in the middle of the body. The whole transfer has no time limit.
  std::chrono::seconds stall{};
  long max_redirects = 5;
};

struct HttpStreamed {
  bool stopped = false;  // the sink asked to stop
};

class HttpClient {
 public:
  HttpClient(std::string user_agent, HttpLimits limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any answer that arrives is a response, whatever its status; only a transport failure (name
  // resolution, connection, TLS, time limit, too many redirects, a malformed answer, a failed
  // read) is an `Io` error, whose detail is the reason of core/outside_failures.hpp; the client's
  // own description goes to the log. Safe from any thread.
  Result<HttpResponse> send(const HttpRequest& request) const;
  Result<HttpResponse> get(std::string url) const;
  // A GET whose body goes to `sink`, without a cap on its size; the client's overall time limit
  // does not apply, `limits` do. An answer of status 400 or above is an `Io` error (its body is
  // no download), and so is a body that stalls (a time-out).
  Result<HttpStreamed> stream(const std::string& url, const HttpStreamLimits& limits, const HttpChunkSink& sink) const;

  const HttpLimits& limits() const { return limits_; }

 private:
  struct Shared;
  std::string user_agent_;
  HttpLimits limits_;
  std::unique_ptr<Shared> shared_;
};

// Ends every transfer to an outside service, those under way (within about a second: libcurl
// looks at least once a second) and those asked for later, which fail at once: a service that does
// not answer must not keep a quitting program waiting. Called once the program is ending; there
// is no way back.
void end_outside_transfers();
bool outside_transfers_ended();
// Makes the libcurl handle `handle` (a transfer this client does not make) end with the others.
void end_with_outside_transfers(void* handle);

// libcurl's process-wide set-up, made once: every user of libcurl (this client, the mail sender)
// calls it before its first handle.
void prepare_curl();

// A libcurl handle of its own, for a transfer this client does not speak (the mail sender's SMTP),
// made after libcurl's set-up; null when libcurl gives none.
struct CurlHandleCleanup {
  void operator()(void* handle) const;
};
using CurlHandle = std::unique_ptr<void, CurlHandleCleanup>;
CurlHandle make_curl_handle();

// A service's base address (scheme and host, maybe a port, no path) followed by a path and query
// that starts with "/"; a trailing "/" of the base is dropped so that none is doubled.
std::string service_url(std::string_view base, std::string_view path_and_query);

// An outside service's address that this program goes to: the trimmed text when it is an https
// address, or a plain-http one whose host is exactly `localhost` or `127.0.0.1` (no user part),
// the local stand-in of a test; otherwise none. A port it names is from 1 to 65535.
std::optional<std::string> accept_service_address(std::string_view text);

// Every byte but ASCII letters, digits and "-", ".", "_", "~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace moxel::core
