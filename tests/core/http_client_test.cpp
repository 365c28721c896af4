#include "core/http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/outside_failures.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_listener.hpp"
#include "support/stalling_http_server.hpp"

namespace moxel::core {
namespace {

using testing::HttpTestServer;

constexpr unsigned char kGzipHello[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb, 0x48, 0xcd,
                                        0xc9, 0xc9, 0xd7, 0x51, 0x48, 0xaf, 0xca, 0x2c, 0x50, 0x28, 0xcf, 0x2f, 0xca,
                                        0x49, 0x01, 0x00, 0xeb, 0x83, 0x46, 0x82, 0x11, 0x00, 0x00, 0x00};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.get("/plain",
               [](const httplib::Request&, httplib::Response& r) { r.set_content("plain body", "text/plain"); });
    server.get("/gzip", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(reinterpret_cast<const char*>(kGzipHello), sizeof kGzipHello), "text/plain");
      r.set_header("Content-Encoding", "gzip");
    });
    server.get("/missing", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("no such thing", "text/plain");
    });
    server.get("/big", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string((8u << 20) + 1, 'x'), "application/octet-stream");
    });
    // Answers only once the test lets it: until then the exchange can only end by the client's limit.
    server.get("/slow", [this](const httplib::Request&, httplib::Response& r) {
      std::unique_lock lock(slow_mutex);
      slow_let_go.wait(lock, [this] { return slow_may_answer; });
      slow_answered = true;
      r.set_content("late", "text/plain");
    });
    server.get("/hop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/plain"); });
    server.get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
    server.post("/echo", [](const httplib::Request& q, httplib::Response& r) { r.set_content(q.body, "text/plain"); });
    server.start();
  }

  void TearDown() override { let_slow_answer(); }
  void let_slow_answer() {
    std::lock_guard lock(slow_mutex);
    slow_may_answer = true;
    slow_let_go.notify_all();
  }

  std::mutex slow_mutex;  // guards the slow_ flags
  std::condition_variable slow_let_go;
  bool slow_may_answer = false;
  bool slow_answered = false;
  HttpTestServer server;
  HttpClient client{"Moxel-test/1", HttpLimits{}};
};

TEST_F(HttpClientTest, SendsTheUserAgentAndGzipAndDecodesTheAnswer) {
  auto plain = client.get(server.base() + "/plain");
  ASSERT_TRUE(plain.ok()) << plain.error().detail();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "plain body");
  auto zipped = client.get(server.base() + "/gzip");
  ASSERT_TRUE(zipped.ok());
  EXPECT_EQ(zipped->body, "hello, gzip world");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Moxel-test/1");
  EXPECT_NE(seen[0].headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
}

TEST_F(HttpClientTest, KeepsTheConnectionForTheNextRequest) {
  ASSERT_TRUE(client.get(server.base() + "/plain").ok());
  ASSERT_TRUE(client.get(server.base() + "/plain").ok());
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST_F(HttpClientTest, AnErrorStatusIsAResponseNotAFailure) {
  auto answer = client.get(server.base() + "/missing");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "no such thing");
}

TEST_F(HttpClientTest, ALongerBodyIsCutAtTheCapWithoutAnError) {
  auto answer = client.get(server.base() + "/big");
  ASSERT_TRUE(answer.ok()) << answer.error().detail();
  EXPECT_EQ(answer->body.size(), 8u << 20);
  EXPECT_TRUE(answer->cut);
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimit) {
  auto hopped = client.get(server.base() + "/hop");
  ASSERT_TRUE(hopped.ok());
  EXPECT_EQ(hopped->body, "plain body");
  auto looped = client.get(server.base() + "/loop");
  EXPECT_FALSE(looped.ok());
  EXPECT_EQ(server.count_starting("/loop"), 6u);  // the first request and five redirects
}

TEST_F(HttpClientTest, TheOverallLimitEndsASlowExchange) {
  HttpClient quick("Moxel-test/1", HttpLimits{std::chrono::milliseconds(300)});
  auto answer = quick.get(server.base() + "/slow");
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind(), ErrorKind::Io);
  // The client gave up while the server still held its answer back.
  {
    std::lock_guard lock(slow_mutex);
    EXPECT_FALSE(slow_answered);
  }
  EXPECT_EQ(server.count_starting("/slow"), 1u);
}

TEST_F(HttpClientTest, PostsABodyWithItsHeaders) {
  HttpRequest request;
  request.method = "POST";
  request.url = server.base() + "/echo";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto answer = client.send(request);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->body, R"({"a":1})");
  EXPECT_EQ(server.seen().back().headers.find("Content-Type")->second, "application/json");
}

TEST(HttpClient, AnUnreachableHostIsAnIoFailure) {
  HttpClient client("Moxel-test/1", HttpLimits{std::chrono::milliseconds(2000)});
  // Port 9 on the loopback address refuses at once.
  auto answer = client.get("http://127.0.0.1:9/x");
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().detail().empty());
}

// Each kind of failure to reach a service is one plain reason, the same for a buffered request and
// a streamed one; the client's own description of it ("Failed to connect to 127.0.0.1 port 9 after
// 0 ms: Couldn't connect to server") is for the log alone.
// A loopback server that answers each connection at once in plain text, whatever it was sent: a
// client that expects TLS there fails its handshake without waiting for anything.
class PlainTextServer {
 public:
  PlainTextServer() {
    const test_support::LoopbackListener listener = test_support::open_loopback_listener();
    if (listener.fd < 0) return;
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // the listener was shut down
        constexpr std::string_view kAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~PlainTextServer() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  PlainTextServer(const PlainTextServer&) = delete;
  PlainTextServer& operator=(const PlainTextServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, EachKindOfFailureIsOnePlainReason) {
  test_support::StallingHttpServer silent(test_support::HttpStall::BeforeHeaders);
  ASSERT_NE(silent.port(), 0);
  const PlainTextServer plain;
  ASSERT_NE(plain.port(), 0);
  const std::string plain_server = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* what;
    std::string url;
    OutsideFailure failure;
    long status = 0;
    bool buffered = true;  // a buffered request fails too; an error status is an answer there
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:9/x", OutsideFailure::Refused},
      {"no such host", "http://no-such-host.invalid/x", OutsideFailure::NoSuchHost},
      {"time-out", silent.url(), OutsideFailure::TimedOut},
      {"TLS", "https://127.0.0.1:" + std::to_string(plain.port()) + "/plain", OutsideFailure::Tls},
      {"HTTP status", "http://" + plain_server + "/missing", OutsideFailure::HttpStatus, 404, false},
  };
  const HttpClient quick("Moxel-test/1", HttpLimits{std::chrono::milliseconds(1000)});
  const HttpStreamLimits stream_limits{std::chrono::seconds(2), std::chrono::seconds(1), 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reason = outside_failure_reason(c.failure, c.status);
    if (c.buffered) {
      auto answer = quick.get(c.url);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), CoreError::io(reason));
    }
    auto streamed = quick.stream(c.url, stream_limits, [](std::string_view) { return true; });
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), CoreError::io(reason));
  }
  EXPECT_EQ(outside_failure_reason(OutsideFailure::Refused), "the server refused the connection");
  EXPECT_EQ(outside_failure_reason(OutsideFailure::NoSuchHost), "no server has that name");
  EXPECT_EQ(outside_failure_reason(OutsideFailure::TimedOut), "the server took too long to answer");
  EXPECT_EQ(outside_failure_reason(OutsideFailure::Tls), "no secure connection could be made to the server");
  EXPECT_EQ(outside_failure_reason(OutsideFailure::HttpStatus, 503), "the server answered with an error (HTTP 503)");
  EXPECT_EQ(outside_failure_reason(OutsideFailure::Other), "the connection to the server failed");
}

// A service that stops answering at any point of the exchange fails the request within the
// client's limits, and the client leaves the connection; the server would close it itself only
// after a minute. A buffered request is bounded as a whole, a streamed one by its stall limit.
TEST(HttpStall, EveryWaitForTheServerEndsAtTheClientsLimit) {
  using test_support::HttpStall;
  const HttpClient client("Moxel-test/1", HttpLimits{std::chrono::milliseconds(1000)});
  const HttpStreamLimits stream_limits{std::chrono::seconds(1), std::chrono::seconds(1), 5};
  for (const HttpStall stall :
       {HttpStall::BeforeAccepting, HttpStall::BeforeHeaders, HttpStall::BeforeBody, HttpStall::MidBody}) {
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(test_support::http_stall_name(stall)) + (streamed ? ", streamed" : ", buffered"));
      test_support::StallingHttpServer server(stall);
      ASSERT_NE(server.port(), 0);
      std::string received;
      std::optional<CoreError> failure;
      if (streamed) {
        auto answer = client.stream(server.url(), stream_limits, [&](std::string_view chunk) {
          received += chunk;
          return true;
        });
        if (!answer.ok()) failure = answer.error();
      } else {
        auto answer = client.get(server.url());
        if (!answer.ok()) failure = answer.error();
      }
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->kind(), ErrorKind::Io);
      EXPECT_NE(failure->detail(), "the program is ending");
      EXPECT_FALSE(server.gave_up());
      if (stall != HttpStall::BeforeAccepting) {
        EXPECT_TRUE(test_support::eventually([&] { return server.client_left(); }, std::chrono::seconds(30)));
      }
      if (streamed && stall == HttpStall::MidBody) {
        EXPECT_EQ(received, std::string(test_support::StallingHttpServer::kBodySize / 2, 'x'));
      }
    }
  }
}

TEST(ServiceUrl, JoinsBaseAndPathWithOneSlashAndEncodesByteByByte) {
  EXPECT_EQ(service_url("https://tile.example.org/", "/3/4/2.png"), "https://tile.example.org/3/4/2.png");
  EXPECT_EQ(service_url("http://127.0.0.1:8080", "/reverse?x=1"), "http://127.0.0.1:8080/reverse?x=1");
  EXPECT_EQ(percent_encode("\xC3\x8Ele de R\xC3\xA9"), "%C3%8Ele%20de%20R%C3%A9");
  EXPECT_EQ(percent_encode("a-b._~Z9"), "a-b._~Z9");
}

}  // namespace
}  // namespace moxel::core
