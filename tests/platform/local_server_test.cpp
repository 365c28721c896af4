#include "platform/local_server.hpp"

#include <gtest/gtest.h>
// Given by AddressSanitizer's run time when the program runs with it; absent otherwise. The test's own
// code is built without the sanitizers, so it asks at run time.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

// Polls until `done` holds or a generous deadline passes.
template <class Predicate>
bool eventually(Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "dist" / "assets");
    write(folder_ / "dist" / "index.html", "<!doctype html><title>Moxel</title>");
    write(folder_ / "dist" / "assets" / "app.js", std::string(4096, 'a'));
    write(folder_ / "secret.txt", "not for the web");
  }

  void TearDown() override {
    // The workers waiting on held replies are let go first, so that the stop need not wait for them.
    for (const auto& respond : held()) respond(MediaResponse{204, {}, {}});
    server_.reset();
  }

  std::vector<MediaResponder> held() {
    std::lock_guard lock(held_mutex_);
    return held_;
  }

  static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  void start(fs::path front_end) {
    IpcHandler ipc = [this](const IpcCall& call) {
      calls_.push_back(call);
      if (call.command == "echo") return IpcAnswer{200, call.body};
      return IpcAnswer{404, "\"Command " + call.command + " not found\""};
    };
    MediaRouter media = [this](const MediaRequest& request, const MediaResponder& respond) {
      if (request.path == "/drop") return;  // never answers
      if (request.path == "/hold") {        // answers when the test ends
        std::lock_guard lock(held_mutex_);
        held_.push_back(respond);
        return;
      }
      if (request.path == "/ranged") {
        // The route cuts the range itself; the server must not cut it again.
        respond(MediaResponse{206, {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 10-12/100"}}, "abc"});
        return;
      }
      MediaResponse response;
      response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
      response.body = request.path + "|" + request.query.value_or("<none>");
      std::thread([respond, response] { respond(response); }).detach();
    };
    options_.front_end_folder = std::move(front_end);
    server_ = std::make_unique<LocalServer>(options_, ipc, media);
    ASSERT_TRUE(server_->start().ok());
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers with_token() const { return {{"X-Moxel-Token", server_->token()}}; }
  // One request past the share of the workers that streams and media replies may hold is refused
  // at once, and commands still find a worker.
  void expect_refused_while_commands_answer(const std::string& request);

  test_support::TempFolder temp_{"server"};
  fs::path folder_ = temp_.path();
  LocalServerOptions options_{0, {}, 8};
  std::unique_ptr<LocalServer> server_;
  std::vector<IpcCall> calls_;
  std::mutex held_mutex_;  // guards held_
  std::vector<MediaResponder> held_;
};

TEST_F(LocalServerTest, StopRightAfterStartEndsTheServer) {
  // A stop that came before the listener ran used to leave it in accept() and the stop joining it.
  for (int i = 0; i < 50; ++i) {
    LocalServer server(
        LocalServerOptions{0, folder_ / "dist", 2}, [](const IpcCall&) { return IpcAnswer{}; },
        [](const MediaRequest&, const MediaResponder&) {});
    ASSERT_TRUE(server.start().ok());
    server.stop();
  }
}

TEST_F(LocalServerTest, TokenIsFreshAndLongPerRun) {
  auto a = random_token_hex(32);
  auto b = random_token_hex(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

TEST_F(LocalServerTest, LaunchUrlTradesTheTokenForACookieAndRedirects) {
  start(folder_ / "dist");
  EXPECT_EQ(server_->launch_url(),
            "http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + server_->token());
  auto c = client();
  auto launch = c.Get(("/?token=" + server_->token() + "&window=viewer").c_str());
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->status, 303);
  EXPECT_EQ(launch->get_header_value("Location"), "/?window=viewer");
  const std::string cookie = launch->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find(server_->cookie_name() + "=" + server_->token()), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  auto page = c.Get("/?window=viewer", {{"Cookie", "other=1; " + server_->cookie_name() + "=" + server_->token()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Moxel</title>"), std::string::npos);
}

TEST_F(LocalServerTest, RefusesRequestsThatAreNotOurs) {
  start(folder_ / "dist");
  const std::string port = std::to_string(server_->port());
  const std::string token = server_->token();
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/", {}, 403},
      {"wrong token", "/", {{"X-Moxel-Token", std::string(64, '0')}}, 403},
      {"wrong cookie", "/", {{"Cookie", server_->cookie_name() + "=abc"}}, 403},
      {"another run's cookie name", "/", {{"Cookie", "moxel_token=" + token}}, 403},
      {"wrong launch token", "/?token=abc", {}, 403},
      {"token header", "/", {{"X-Moxel-Token", token}}, 200},
      {"localhost host", "/", {{"X-Moxel-Token", token}, {"Host", "localhost:" + port}}, 200},
      {"foreign host", "/", {{"X-Moxel-Token", token}, {"Host", "evil.example:" + port}}, 403},
      {"other port", "/", {{"X-Moxel-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
      {"own origin", "/", {{"X-Moxel-Token", token}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {"foreign origin", "/", {{"X-Moxel-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", "/", {{"X-Moxel-Token", token}, {"Origin", "null"}}, 403},
      {"events without token", "/events", {}, 403},
      {"media without token", "/moxel/grid/1", {}, 403},
  };
  auto c = client();
  for (const auto& test : cases) {
    auto reply = c.Get(test.path.c_str(), test.headers);
    ASSERT_TRUE(reply) << test.what;
    EXPECT_EQ(reply->status, test.status) << test.what;
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin")) << test.what;
  }
  auto post = c.Post("/ipc/echo", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(LocalServerTest, CommandsReachTheHandlerWithNameBodyAndHeaders) {
  start(folder_ / "dist");
  auto c = client();
  auto headers = with_token();
  headers.emplace("X-Video-Id", "12");
  auto echo = c.Post("/ipc/echo", headers, "{\"photoId\":3}", "application/json");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, "{\"photoId\":3}");
  EXPECT_EQ(echo->get_header_value("Content-Type"), "application/json");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].command, "echo");
  EXPECT_EQ(calls_[0].headers.at("x-video-id"), "12");

  auto unknown = c.Post("/ipc/no_such", with_token(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "\"Command no_such not found\"");
}

TEST_F(LocalServerTest, MediaRequestsLoseThePrefixAndNeverCarryAnOpenCorsHeader) {
  start(folder_ / "dist");
  auto c = client();
  auto grid = c.Get("/moxel/grid/12?v=5-10", with_token());
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->status, 200);
  EXPECT_EQ(grid->body, "/grid/12|v=5-10");
  EXPECT_FALSE(grid->has_header("Access-Control-Allow-Origin"));

  auto bare = c.Get("/moxel", with_token());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->body, "/|<none>");

  auto headers = with_token();
  headers.emplace("Range", "bytes=10-12");
  auto ranged = c.Get("/moxel/ranged", headers);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->body, "abc");
  EXPECT_EQ(ranged->get_header_value("Content-Range"), "bytes 10-12/100");

  // Range headers the server cannot parse still reach the route, and still need the token.
  for (const char* range : {"bytes=12-10", "bytes=x-", "pages=1-2"}) {
    auto odd = with_token();
    odd.emplace("Range", range);
    auto reply = c.Get("/moxel/ranged", odd);
    ASSERT_TRUE(reply) << range;
    EXPECT_EQ(reply->status, 206) << range;
    EXPECT_EQ(reply->body, "abc") << range;
    auto refused = c.Get("/moxel/ranged", httplib::Headers{{"Range", range}});
    ASSERT_TRUE(refused) << range;
    EXPECT_EQ(refused->status, 403) << range;
  }

  auto dropped = c.Get("/moxel/drop", with_token());
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->status, 500);
}

TEST_F(LocalServerTest, FrontEndIsServedCompressedWhenAcceptedAndStaysInsideItsFolder) {
  start(folder_ / "dist");
  auto c = client();
  c.set_decompress(false);
  auto headers = with_token();
  headers.emplace("Accept-Encoding", "gzip");
  auto script = c.Get("/assets/app.js", headers);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Encoding"), "gzip");
  EXPECT_LT(script->body.size(), 4096u);

  auto plain = c.Get("/assets/app.js", with_token());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, std::string(4096, 'a'));

  for (const char* path : {"/assets/missing.js", "/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt"}) {
    auto reply = c.Get(path, with_token());
    ASSERT_TRUE(reply) << path;
    EXPECT_NE(reply->status, 200) << path;
    EXPECT_EQ(reply->body.find("not for the web"), std::string::npos) << path;
  }
}

TEST_F(LocalServerTest, MissingFrontEndGivesAPlainPage) {
  start(folder_ / "nowhere");
  auto c = client();
  auto page = c.Get("/", with_token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Moxel is running"), std::string::npos);
}

// Reads one event stream until `count` events came, collecting "name=data" texts.
std::vector<std::string> read_events(int port, const std::string& token, std::size_t count) {
  std::vector<std::string> events;
  std::string buffer;
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  c.Get("/events", {{"X-Moxel-Token", token}}, [&](const char* data, std::size_t size) {
    buffer.append(data, size);
    std::size_t end;
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      std::string message = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      if (message.rfind("event: ", 0) != 0) continue;
      std::size_t newline = message.find('\n');
      std::string name = message.substr(7, newline - 7);
      std::string data_line = message.substr(newline + 1);
      events.push_back(name + "=" + data_line.substr(6));
    }
    return events.size() < count;
  });
  return events;
}

TEST_F(LocalServerTest, EveryEventReachesEveryOpenStreamInOrder) {
  start(folder_ / "dist");
  constexpr std::size_t kEvents = 200;
  std::vector<std::string> first, second;
  std::thread a([&] { first = read_events(server_->port(), server_->token(), kEvents); });
  std::thread b([&] { second = read_events(server_->port(), server_->token(), kEvents); });
  ASSERT_TRUE(eventually([&] { return server_->event_client_count() == 2; }));

  std::vector<std::string> sent;
  std::thread other([&] {
    for (std::size_t i = 0; i < kEvents / 2; ++i)
      server_->broadcast("scan-progress", "{\"seen\":" + std::to_string(i) + "}");
  });
  for (std::size_t i = 0; i < kEvents / 2; ++i) server_->broadcast("activity", "[" + std::to_string(i) + "]");
  other.join();
  a.join();
  b.join();
  ASSERT_EQ(first.size(), kEvents);
  EXPECT_EQ(first, second);
  // Each sender's own events keep their order.
  int last_scan = -1, last_activity = -1;
  for (const auto& event : first) {
    if (event.rfind("scan-progress=", 0) == 0) {
      int n = std::stoi(event.substr(event.find(':') + 1));
      EXPECT_EQ(n, last_scan + 1);
      last_scan = n;
    } else {
      int n = std::stoi(event.substr(event.find('[') + 1));
      EXPECT_EQ(n, last_activity + 1);
      last_activity = n;
    }
  }
}

TEST_F(LocalServerTest, MultiLinePayloadsStayOneEvent) {
  start(folder_ / "dist");
  std::vector<std::string> events;
  std::thread reader([&] { events = read_events(server_->port(), server_->token(), 2); });
  ASSERT_TRUE(eventually([&] { return server_->event_client_count() == 1; }));
  server_->broadcast("notice", "{\n\"key\":\"low-disk\"}");
  server_->broadcast("suggestions-done", "null");
  reader.join();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "notice={\ndata: \"key\":\"low-disk\"}");
  EXPECT_EQ(events[1], "suggestions-done=null");
}

// A connection for the clients no library plays: one that trickles its request, says nothing, or
// stops reading.
class RawConnection {
 public:
  RawConnection(const std::string& address, int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send_text(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until the text read holds `wanted` or the server closes or `limit` passes.
  bool read_until(const std::string& wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_.find(wanted) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // True when the server ended the connection before `limit` passed.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_some(deadline)) {
    }
    return closed_;
  }
  // True while the server has not ended the connection; looks without waiting.
  bool still_open() {
    if (closed_) return false;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, 0) <= 0) return true;
    char byte = 0;
    if (::recv(fd_, &byte, 1, MSG_PEEK) <= 0) closed_ = true;
    return !closed_;
  }
  const std::string& text() const { return read_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    read_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string read_;
};

// The most memory the process has held so far, in bytes.
std::uint64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// The bytes the program holds now. Under AddressSanitizer freed blocks wait in its quarantine and
// still count as resident, so its own count of live blocks is asked instead.
std::uint64_t live_bytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return peak_resident_bytes();
}

TEST_F(LocalServerTest, TricklingAndSilentClientsHoldNoWorker) {
  start(folder_ / "dist");  // eight workers: far fewer than the clients below
  const std::string host = server_->address() + ":" + std::to_string(server_->port());
  std::vector<std::unique_ptr<RawConnection>> trickling, silent;
  for (int i = 0; i < 64; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(server_->address(), server_->port()));
    silent.push_back(std::make_unique<RawConnection>(server_->address(), server_->port()));
    ASSERT_TRUE(trickling.back()->connected() && silent.back()->connected());
  }
  std::atomic<bool> go_on{true};
  std::atomic<std::size_t> bytes_sent{0};  // to each trickling connection
  // One byte to each every 100 ms: the pace is what makes these clients trickle.
  std::thread trickler([&] {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Padding: " + std::string(200, 'x') + "\r\n\r\n";
    for (std::size_t at = 0; go_on && at < request.size(); ++at) {
      for (auto& connection : trickling) connection->send_text(request.substr(at, 1));
      bytes_sent = at + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 5; ++i) {
    // Every trickling client has begun, and each goes on between the requests.
    ASSERT_TRUE(eventually([&] { return bytes_sent >= static_cast<std::size_t>(3 + 2 * i); }));
    auto c = client();
    auto reply = c.Post("/ipc/echo", with_token(), "{\"n\":1}", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Answered while every trickling client still holds its connection: none of them held the
    // workers up until the server dropped it.
    for (auto& connection : trickling) ASSERT_TRUE(connection->still_open()) << "request " << i;
  }
  // A head not complete within its few seconds ends its connection; so does silence.
  for (auto& connection : trickling) EXPECT_TRUE(connection->closed_within(std::chrono::seconds(10)));
  for (auto& connection : silent) EXPECT_TRUE(connection->closed_within(std::chrono::seconds(5)));
  go_on = false;
  trickler.join();
}

TEST_F(LocalServerTest, ABodyOverItsLimitIsRefusedUnread) {
  options_.command_body_limit = 1024;
  options_.raw_body_limits = {{"raw", 4096}};
  start(folder_ / "dist");
  const std::string host = server_->address() + ":" + std::to_string(server_->port());
  struct Case {
    const char* what;
    std::string command;
    std::string headers;
    std::size_t length;
    int status;
  } cases[] = {
      {"command at its limit", "echo", "", 1024, 200},
      {"command one byte over", "echo", "", 1025, 413},
      {"raw body at its own limit", "raw", "Content-Type: application/octet-stream\r\n", 4096, 404},
      {"raw body one byte over", "raw", "Content-Type: application/octet-stream\r\n", 4097, 413},
      {"length that is no number", "echo", "", 0, 413},
  };
  auto head_of = [&](const Case& test) {
    const std::string length = test.length == 0 ? "12x" : std::to_string(test.length);
    return "POST /ipc/" + test.command + " HTTP/1.1\r\nHost: " + host + "\r\nX-Moxel-Token: " + server_->token() +
           "\r\n" + test.headers + "Content-Length: " + length + "\r\n\r\n";
  };
  for (const auto& test : cases) {
    RawConnection connection(server_->address(), server_->port());
    ASSERT_TRUE(connection.send_text(head_of(test))) << test.what;
    if (test.status == 413) {
      // The answer comes from the headers alone, and nothing more is waited for.
      EXPECT_TRUE(connection.read_until("\r\n\r\n", std::chrono::seconds(5))) << test.what;
      EXPECT_EQ(connection.text().substr(9, 3), "413") << test.what;
      EXPECT_TRUE(connection.closed_within(std::chrono::seconds(5))) << test.what;
      continue;
    }
    std::string body(test.length, ' ');
    body.front() = '{';
    body.back() = '}';
    ASSERT_TRUE(connection.send_text(body)) << test.what;
    EXPECT_TRUE(connection.read_until("\r\n\r\n", std::chrono::seconds(5))) << test.what;
    EXPECT_EQ(connection.text().substr(9, 3), std::to_string(test.status)) << test.what;
  }

  RawConnection chunked(server_->address(), server_->port());
  ASSERT_TRUE(chunked.send_text("POST /ipc/echo HTTP/1.1\r\nHost: " + host + "\r\nX-Moxel-Token: " + server_->token() +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  EXPECT_TRUE(chunked.read_until("\r\n\r\n", std::chrono::seconds(5)));
  EXPECT_EQ(chunked.text().substr(9, 3), "411");

  // A client that sends a huge body anyway is cut off; the server's memory stays where it was.
  const std::uint64_t before = peak_resident_bytes();
  RawConnection flood(server_->address(), server_->port());
  ASSERT_TRUE(flood.send_text("POST /ipc/echo HTTP/1.1\r\nHost: " + host + "\r\nX-Moxel-Token: " + server_->token() +
                              "\r\nContent-Length: 536870912\r\n\r\n"));
  const std::string block(1 << 20, 'a');
  std::size_t sent = 0;
  while (sent < 256 && flood.send_text(block)) ++sent;
  EXPECT_LT(sent, 256u);
  EXPECT_LT(peak_resident_bytes() - before, 64ull << 20);
  for (const auto& call : calls_) EXPECT_LE(call.body.size(), 4096u) << call.command;
}

void LocalServerTest::expect_refused_while_commands_answer(const std::string& request) {
  RawConnection refused(server_->address(), server_->port());
  ASSERT_TRUE(refused.send_text(request));
  ASSERT_TRUE(refused.read_until("\r\n", std::chrono::seconds(5)));
  EXPECT_EQ(refused.text().substr(9, 3), "503");
  for (int i = 0; i < 3; ++i) {
    auto c = client();
    auto reply = c.Post("/ipc/echo", with_token(), "{}", "application/json");
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
  }
}

TEST_F(LocalServerTest, EventStreamsLeaveWorkersForCommands) {
  start(folder_ / "dist");  // eight workers, of which two no stream may take
  const std::string request = "GET /events HTTP/1.1\r\nHost: " + server_->address() + ":" +
                              std::to_string(server_->port()) + "\r\nX-Moxel-Token: " + server_->token() + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 6; ++i) {
    streams.push_back(std::make_unique<RawConnection>(server_->address(), server_->port()));
    ASSERT_TRUE(streams.back()->send_text(request));
    ASSERT_TRUE(streams.back()->read_until(": connected", std::chrono::seconds(5))) << i;
  }
  expect_refused_while_commands_answer(request);
  EXPECT_EQ(server_->event_client_count(), 6u);
}

// A video's reply holds its worker for as long as its client takes to read it, and a client may
// never read: however many such clients come, commands still find a worker.
TEST_F(LocalServerTest, MediaRepliesLeaveWorkersForCommands) {
  start(folder_ / "dist");  // eight workers, of which two no media reply may take
  const std::string request = "GET /moxel/hold HTTP/1.1\r\nHost: " + server_->address() + ":" +
                              std::to_string(server_->port()) + "\r\nX-Moxel-Token: " + server_->token() + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server_->address(), server_->port(), 4096));
    ASSERT_TRUE(clients.back()->send_text(request)) << i;
  }
  ASSERT_TRUE(eventually([&] { return held().size() == 6; }));
  expect_refused_while_commands_answer(request);
  EXPECT_EQ(held().size(), 6u);
}

TEST_F(LocalServerTest, AStreamThatStopsReadingIsDroppedBeforeItsQueueGrows) {
  start(folder_ / "dist");
  RawConnection stalled(server_->address(), server_->port(), 4096);
  ASSERT_TRUE(stalled.send_text("GET /events HTTP/1.1\r\nHost: " + server_->address() + ":" +
                                std::to_string(server_->port()) + "\r\nX-Moxel-Token: " + server_->token() +
                                "\r\n\r\n"));
  ASSERT_TRUE(stalled.read_until(": connected", std::chrono::seconds(5)));
  ASSERT_TRUE(eventually([&] { return server_->event_client_count() == 1; }));
  // 200 MiB of events for a client that reads none of them: they are not kept for it.
  const std::uint64_t before = live_bytes();
  const std::string payload = "\"" + std::string(4096, 'e') + "\"";
  for (int i = 0; i < 50'000; ++i) server_->broadcast("activity", payload);
  const std::uint64_t after = live_bytes();
  EXPECT_LT(after > before ? after - before : 0, 64ull << 20);
  EXPECT_TRUE(eventually([&] { return server_->event_client_count() == 0; }));
}

// A page counts its stream as open when the head of the answer comes, and sends the command whose
// event it waits for right then; a run that ends at once sends that event at once. The stream is
// subscribed before its head goes out, so no event sent after the head is missed.
TEST_F(LocalServerTest, AStreamHearsEveryEventSentOnceTheHeadOfItsAnswerHasCome) {
  start(folder_ / "dist");
  const std::string request = "GET /events HTTP/1.1\r\nHost: " + server_->address() + ":" +
                              std::to_string(server_->port()) + "\r\nX-Moxel-Token: " + server_->token() + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 4; ++i) {
    auto& stream = streams.emplace_back(std::make_unique<RawConnection>(server_->address(), server_->port()));
    ASSERT_TRUE(stream->send_text(request));
    ASSERT_TRUE(stream->read_until("\r\n\r\n", std::chrono::seconds(5)));
    const std::string payload = "{\"run\":" + std::to_string(i) + "}";
    server_->broadcast("master-copy-done", payload);
    EXPECT_TRUE(stream->read_until("event: master-copy-done\ndata: " + payload + "\n", std::chrono::seconds(5)))
        << stream->text();
  }
}

TEST_F(LocalServerTest, EachRunHasALoopbackAddressAndCookieOfItsOwn) {
  options_.own_loopback_address = true;
  start(folder_ / "dist");
  LocalServerOptions other_options{0, folder_ / "dist", 2};
  other_options.own_loopback_address = true;
  LocalServer other(
      other_options,
      [](const IpcCall&) {
        return IpcAnswer{200, "\"other\""};
      },
      [](const MediaRequest&, const MediaResponder&) {});
  ASSERT_TRUE(other.start().ok());

  for (const LocalServer* server : {server_.get(), &other}) {
    EXPECT_EQ(server->address().rfind("127.", 0), 0u) << server->address();
    EXPECT_NE(server->address(), "127.0.0.1");
    EXPECT_EQ(server->launch_url(),
              "http://" + server->address() + ":" + std::to_string(server->port()) + "/?token=" + server->token());
  }
  EXPECT_NE(server_->address(), other.address());
  EXPECT_NE(server_->cookie_name(), other.cookie_name());

  // One cookie jar that holds both runs' cookies signs in at both.
  const std::string jar =
      server_->cookie_name() + "=" + server_->token() + "; " + other.cookie_name() + "=" + other.token();
  for (const LocalServer* server : {server_.get(), &other}) {
    httplib::Client c(server->address(), server->port());
    auto page = c.Get("/", {{"Cookie", jar}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The Host check follows the address chosen.
    auto usual = c.Get("/", {{"Cookie", jar}, {"Host", "127.0.0.1:" + std::to_string(server->port())}});
    ASSERT_TRUE(usual);
    EXPECT_EQ(usual->status, 403);
  }
  other.stop();
}

// Where only 127.0.0.1 can be bound, a second run never shares a port with the first: one asking
// for the first one's port is refused, and runs given any free port each get one of their own.
TEST_F(LocalServerTest, ASecondRunNeverListensOnTheFirstOnesPort) {
  start(folder_ / "dist");
  ASSERT_EQ(server_->address(), "127.0.0.1");
  LocalServer same(
      LocalServerOptions{server_->port(), folder_ / "dist", 2}, [](const IpcCall&) { return IpcAnswer{}; },
      [](const MediaRequest&, const MediaResponder&) {});
  auto refused = same.start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "port " + std::to_string(server_->port()) + " on 127.0.0.1 is not free");

  std::vector<std::unique_ptr<LocalServer>> others;
  std::set<std::uint16_t> ports = {server_->port()};
  for (int i = 0; i < 20; ++i) {
    others.push_back(std::make_unique<LocalServer>(
        LocalServerOptions{0, folder_ / "dist", 2}, [](const IpcCall&) { return IpcAnswer{}; },
        [](const MediaRequest&, const MediaResponder&) {}));
    ASSERT_TRUE(others.back()->start().ok());
    EXPECT_TRUE(ports.insert(others.back()->port()).second) << others.back()->port();
  }
}

// A run given where the last one served takes that address and port again, so the page keeps its
// origin (and the local storage that belongs to it); while another server holds them, it serves
// elsewhere. A note that is not a loopback address is never bound.
TEST_F(LocalServerTest, ARunTakesTheEarlierAddressAndPortAgainWhenFree) {
  options_.own_loopback_address = true;
  start(folder_ / "dist");
  const std::string address = server_->address();
  const std::uint16_t port = server_->port();
  server_.reset();

  const auto run_after = [&](const std::string& earlier_address, std::uint16_t earlier_port) {
    LocalServerOptions again{0, folder_ / "dist", 2};
    again.own_loopback_address = true;
    again.earlier_address = earlier_address;
    again.earlier_port = earlier_port;
    auto server = std::make_unique<LocalServer>(
        again, [](const IpcCall&) { return IpcAnswer{}; }, [](const MediaRequest&, const MediaResponder&) {});
    EXPECT_TRUE(server->start().ok());
    return server;
  };
  auto second = run_after(address, port);
  EXPECT_EQ(second->address(), address);
  EXPECT_EQ(second->port(), port);

  auto third = run_after(address, port);
  EXPECT_FALSE(third->address() == address && third->port() == port);
  EXPECT_EQ(third->address().rfind("127.", 0), 0u) << third->address();

  second.reset();
  third.reset();
  auto outside = run_after("192.168.1.2", port);
  EXPECT_EQ(outside->address().rfind("127.", 0), 0u) << outside->address();
}

// Only the server's own addresses in the form it writes them: a broadcast or network address
// takes connections from nobody, and a leading zero names another address than it shows.
TEST(LoopbackAddressTest, OnlyTheServersOwnAddressesInTheirWrittenFormCount) {
  for (const char* address : {"127.0.0.1", "127.12.200.3", "127.255.255.254", "127.0.0.2"})
    EXPECT_TRUE(is_own_loopback_address(address)) << address;
  for (const char* address : {"", "127.0.0", "127.0.0.1.", "128.0.0.1", "127.0.0.256", "127.0.0.x", "localhost",
                              "127.0.0.1:80", "0127.0.0.1", "127.255.255.255", "127.1.2.0", "127.1.2.1", "127.0.0.010",
                              "127.00.0.1", " 127.0.0.1", "127.0.0.1 ", "127.1", "0x7f.0.0.1"})
    EXPECT_FALSE(is_own_loopback_address(address)) << address;
}

}  // namespace
}  // namespace moxel::platform
