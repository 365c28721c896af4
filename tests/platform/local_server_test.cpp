#include "platform/local_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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
    folder_ = fs::temp_directory_path() / ("moxel-server-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "dist" / "assets");
    write(folder_ / "dist" / "index.html", "<!doctype html><title>Moxel</title>");
    write(folder_ / "dist" / "assets" / "app.js", std::string(4096, 'a'));
    write(folder_ / "secret.txt", "not for the web");
  }

  void TearDown() override {
    server_.reset();
    fs::remove_all(folder_);
  }

  static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  void start(fs::path front_end) {
    IpcHandler ipc = [this](IpcCall call) {
      calls_.push_back(call);
      if (call.command == "echo") return IpcAnswer{200, call.body};
      return IpcAnswer{404, "\"Command " + call.command + " not found\""};
    };
    MediaRouter media = [](MediaRequest request, MediaResponder respond) {
      if (request.path == "/drop") return;  // never answers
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
    server_ = std::make_unique<LocalServer>(LocalServerOptions{0, std::move(front_end), 8}, ipc, media);
    ASSERT_TRUE(server_->start().ok());
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers with_token() const { return {{"X-Moxel-Token", server_->token()}}; }

  fs::path folder_;
  std::unique_ptr<LocalServer> server_;
  std::vector<IpcCall> calls_;
};

TEST_F(LocalServerTest, StopRightAfterStartEndsTheServer) {
  // A stop that came before the listener ran used to leave it in accept() and the stop joining it.
  for (int i = 0; i < 50; ++i) {
    LocalServer server(LocalServerOptions{0, folder_ / "dist", 2}, [](IpcCall) { return IpcAnswer{}; },
                       [](MediaRequest, MediaResponder) {});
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
  EXPECT_NE(cookie.find("moxel_token=" + server_->token()), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  auto page = c.Get("/?window=viewer", {{"Cookie", "other=1; moxel_token=" + server_->token()}});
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
      {"wrong cookie", "/", {{"Cookie", "moxel_token=abc"}}, 403},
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
    for (std::size_t i = 0; i < kEvents / 2; ++i) server_->broadcast("scan-progress", "{\"seen\":" + std::to_string(i) + "}");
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

}  // namespace
}  // namespace moxel::platform
