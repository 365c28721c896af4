// The question service's address rule and its one request, against a loopback server that
// answers as the service does and records what it got.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "test_services.hpp"
#include "app/ask/ask_client.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "geo/geo_fetcher.hpp"
#include "geo/geo_service.hpp"
#include "geo/places_cache.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"
#include "support/http_test_server.hpp"
#include "support/stalling_http_server.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

using moxel::testing::HttpTestServer;

// Has 36 characters, with small and capital hex letters, so the install id check must take both
// cases.
constexpr const char* kInstall = "0f8c2a7e-4b1d-4c3e-9a2b-7D5E6F708192";

TEST(AskAddress, OnlyHttpsOrAPlainLocalHostIsAccepted) {
  const struct {
    const char* text;
    std::optional<std::string> accepted;
  } cases[] = {
      {"  http://localhost:8123/v1/ask \n", "http://localhost:8123/v1/ask"},
      {"http://127.0.0.1/v1/ask", "http://127.0.0.1/v1/ask"},
      {"http://localhost", "http://localhost"},
      {" https://ask.example.org/v1/ask", "https://ask.example.org/v1/ask"},
      {"http://localhost.evil.example/v1/ask", std::nullopt},
      {"http://localhost@evil.example/v1/ask", std::nullopt},
      {"http://127.0.0.1.evil.example/v1/ask", std::nullopt},
      {"http://localhost:80x/v1/ask", std::nullopt},
      {"http://127.0.0.1:99999/v1/ask", std::nullopt},
      {"https://ask.example.org:65536/v1/ask", std::nullopt},
      {"http://localhost:65535/v1/ask", "http://localhost:65535/v1/ask"},
      {"http://192.168.1.4/v1/ask", std::nullopt},
      {"ftp://localhost/v1/ask", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_ask_url(c.text), c.accepted) << c.text;
  EXPECT_EQ(accept_ask_url(std::nullopt), std::nullopt);

  // The variable belongs to the whole process, so it is cleared first; otherwise a value from the
  // caller's environment would decide the result. Passing nullptr means there is no library whose
  // setting could be read.
  test_support::set_environment("MOXEL_ASK_URL", nullptr);
  EXPECT_EQ(ask_endpoint(nullptr), kBuiltInAskUrl);
  // An address that is not accepted is passed over for the built-in one; it does not leave the
  // program without an endpoint.
  test_support::set_environment("MOXEL_ASK_URL", "http://localhost.evil.example/v1/ask");
  EXPECT_EQ(ask_endpoint(nullptr), kBuiltInAskUrl);
  test_support::set_environment("MOXEL_ASK_URL", " http://localhost:9/v1/ask ");
  EXPECT_EQ(ask_endpoint(nullptr), "http://localhost:9/v1/ask");
  test_support::set_environment("MOXEL_ASK_URL", nullptr);

  // Feedback goes beside the question address: the ending `/v1/ask` is exchanged for
  // `/v1/feedback`. The ending must match exactly, so a trailing slash, or a path without `/v1`,
  // gives no feedback address.
  EXPECT_EQ(feedback_address("https://a.example/v1/ask"), "https://a.example/v1/feedback");
  EXPECT_EQ(feedback_address("https://a.example/v1/ask/"), std::nullopt);
  EXPECT_EQ(feedback_address("https://a.example/ask"), std::nullopt);
}

// The question service's address is the library's setting, like every outside service's; a test
// run's stand-in in the environment comes before it, and an address that is not accepted gives the
// built-in one.
TEST(AskAddress, TheLibrarysSettingNamesTheServiceAndATestRunsStandInComesFirst) {
  test_support::set_environment("MOXEL_ASK_URL", nullptr);
  const test_support::TempFolder temp{"ask-setting"};
  const std::filesystem::path& dir = temp.path();
  auto state = dispatch::library_test_state(dir);
  ASSERT_NE(state, nullptr);
  const index::LibraryDb& library = *state->library;
  EXPECT_EQ(ask_endpoint(&library), kBuiltInAskUrl);
  const struct {
    const char* stored;
    std::string_view answer;
  } cases[] = {
      {"http://127.0.0.1:9/v1/ask", "http://127.0.0.1:9/v1/ask"},
      {"https://questions.example/v1/ask", "https://questions.example/v1/ask"},
      {"http://questions.example/v1/ask", kBuiltInAskUrl},
      {"", kBuiltInAskUrl},
  };
  // The same setting is overwritten in each round and asked for again, so the endpoint has to be
  // read from the library at every call; a remembered value would fail from the second row on.
  for (const auto& c : cases) {
    ASSERT_TRUE(index::set_setting(library, core::kAskAddress, c.stored).ok());
    EXPECT_EQ(ask_endpoint(&library), c.answer) << c.stored;
  }
  // Both addresses are acceptable here, so the result shows which source comes first and not
  // merely which one is valid.
  ASSERT_TRUE(index::set_setting(library, core::kAskAddress, "http://127.0.0.1:9/v1/ask").ok());
  test_support::set_environment("MOXEL_ASK_URL", "http://localhost:7/v1/ask");
  EXPECT_EQ(ask_endpoint(&library), "http://localhost:7/v1/ask");
  test_support::set_environment("MOXEL_ASK_URL", nullptr);
  // Lets go of the state while the temporary folder still exists. `library` refers into it and
  // must not be used after this.
  state.reset();
}

// Runs a loopback server with a question route, a feedback route and a route whose path lacks the
// ask ending. The routes are set before the server starts, and the port is read from the running
// server, so `ask_url` is only useful after SetUp.
class AskServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.post("/v1/ask", [this](const httplib::Request& q, httplib::Response& r) {
      {
        // Handlers run on the server's threads, not the test's, so the list is changed under the
        // lock. The block ends the lock before the answer is made.
        std::lock_guard lock(bodies_mutex_);
        bodies_.push_back(q.body);
      }
      // The body is the signal: a JSON string reading "limit" makes the service answer 429 with a
      // quota, and other bodies get the normal reply.
      if (q.body == "\"limit\"") {
        r.status = 429;
        r.set_content(R"({"quota":{"remaining":0,"resetsAt":"2026-12-17T08:30:00Z"}})", "application/json");
        return;
      }
      r.set_content(R"({"reply":"Use Send, Email."})", "application/json");
    });
    server_.post("/v1/feedback",
                 [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    server_.post("/other", [](const httplib::Request&, httplib::Response& r) { r.set_content("other", "text/plain"); });
    server_.start();
  }
  // Clears the variable here as well as in the tests, because a failed assertion can leave a test
  // before its last lines.
  void TearDown() override { test_support::set_environment("MOXEL_ASK_URL", nullptr); }
  std::string ask_url() const { return "http://localhost:" + std::to_string(server_.port()) + "/v1/ask"; }

  HttpTestServer server_;
  std::mutex bodies_mutex_;
  std::vector<std::string> bodies_;
};

TEST_F(AskServiceTest, TheBodyGoesUnchangedWithItsHeadersAndTheReplyComesBackAsItCame) {
  const std::string body = R"({"messages":[{"role":"user","content":"How do I email a video?"}]})";
  const AskReply reply = post_ask_request(ask_http_client(), ask_url(), kInstall, body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"reply":"Use Send, Email."})");
  const auto requests = server_.seen();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen.headers.find("X-Install-Id")->second, kInstall);
  EXPECT_EQ(seen.headers.count("X-Dev-Key"), 0u);
  // The handler stores the body before it answers, so the list is complete once the reply is back.
  // Comparing the whole list also shows that the body was sent once.
  EXPECT_EQ(bodies_, (std::vector<std::string>{body}));

  // A refusal by the service is not turned into a failure of the call: status and body both come
  // through, so the caller can read the quota.
  const AskReply limited = post_ask_request(ask_http_client(), ask_url(), kInstall, "\"limit\"");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"quota":{"remaining":0,"resetsAt":"2026-12-17T08:30:00Z"}})");
}

TEST_F(AskServiceTest, ABadInstallIdOrAnOverlongBodyIsRefusedWithoutSending) {
  const std::string id(kInstall);
  // The bad ids are one character short, one too long, of the right length but with a letter
  // outside hex, and 37 characters long with a wrong last one.
  for (const std::string& bad : {id.substr(1), id + "0", "g" + id.substr(1), std::string(36, '-') + "x"})
    EXPECT_EQ(post_ask_request(ask_http_client(), ask_url(), bad, "{}").status, 400) << bad;
  // Thirty-six dashes pass: the check looks at length and permitted characters, not at where the
  // dashes stand.
  EXPECT_EQ(post_ask_request(ask_http_client(), ask_url(), std::string(36, '-'), "{}").status, 200);
  // The limit is 65536 bytes inclusive. One byte more is refused with 400 before anything is sent,
  // which the request count proves: after six calls the server has seen only the one with the
  // dashes.
  EXPECT_EQ(post_ask_request(ask_http_client(), ask_url(), kInstall, std::string(65537, ' ')).status, 400);
  EXPECT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(post_ask_request(ask_http_client(), ask_url(), kInstall, std::string(65536, ' ')).status, 200);
  EXPECT_EQ(server_.seen().size(), 2u);
}

TEST_F(AskServiceTest, AnUnreachableServiceIsStatusZero) {
  // Taken while the server still runs, so the calls below go to a port that was just served and
  // now has no listener.
  const std::string url = ask_url();
  server_.stop();
  // Zero is not an HTTP status, so a caller can tell "no answer came" from any answer of the
  // service.
  EXPECT_EQ(post_ask_request(ask_http_client(), url, kInstall, "{}").status, 0);
  EXPECT_EQ(post_ask_request(ask_http_client(), url, kInstall, "{}").body, "");
}

TEST(AskStall, AServiceThatStopsAnsweringIsStatusZeroAtTheClientsLimit) {
  // One second as the client's limit keeps the test short.
  const core::HttpClient impatient("Moxel-test/1", core::HttpLimits{std::chrono::seconds(1), kAskBodyLimit, 0});
  test_support::StallingHttpServer server(test_support::HttpStall::MidBody);
  ASSERT_NE(server.port(), 0);
  // The server stalls inside the body, so part of an answer may already have arrived. It must be
  // dropped: the status is 0 and the body is empty, never a cut-off text.
  const AskReply reply = post_ask_request(impatient, server.url(), kInstall, "{}");
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.body, "");
  // Makes sure that the client's limit ended the call and not the server, which would also have
  // produced status 0.
  EXPECT_FALSE(server.gave_up());
}

using dispatch::command_testing::call;

// The slot is still empty at the first call, so feedback must work from the environment address
// alone. State services are provided only before the first question.
TEST_F(AskServiceTest, FeedbackNeedsTheAskEndingAndAnswersBeforeSetUp) {
  Services slot;
  auto handler = dispatch::make_dispatch_handler(slot);
  const nlohmann::json args = {{"installId", kInstall}, {"body", R"({"q":1})"}};
  test_support::set_environment("MOXEL_ASK_URL", ask_url().c_str());
  // The service's answer travels inside the command's own: its status is a number in the JSON and
  // its body is a string, so quotes in it are escaped, as the `ask_moxel` reply below shows.
  EXPECT_EQ(call(*handler, "ask_feedback", args.dump()).json, R"({"status":200,"body":"{}"})");
  EXPECT_EQ(server_.count_starting("/v1/feedback"), 1u);
  provide_state_services(slot, std::make_shared<TestServices>());
  EXPECT_EQ(call(*handler, "ask_moxel", args.dump()).json,
            R"({"status":200,"body":"{\"reply\":\"Use Send, Email.\"}"})");

  // This address is accepted but does not end in `/v1/ask`. No feedback address can be made from
  // it, so feedback answers -1 without sending, while a question still goes to the address as it
  // stands.
  const std::string other = "http://127.0.0.1:" + std::to_string(server_.port()) + "/other";
  test_support::set_environment("MOXEL_ASK_URL", other.c_str());
  EXPECT_EQ(call(*handler, "ask_feedback", args.dump()).json, R"({"status":-1,"body":""})");
  EXPECT_EQ(call(*handler, "ask_moxel", args.dump()).json, R"({"status":200,"body":"other"})");
  // Three requests for four commands: the feedback, the question and the question to `/other`. The
  // -1 answer caused none.
  EXPECT_EQ(server_.seen().size(), 3u);
  // A number where the id's text belongs makes the command itself fail with 400, unlike a service
  // status, which would be inside the JSON of a 200.
  EXPECT_EQ(call(*handler, "ask_moxel", R"({"installId":1,"body":"{}"})").status, 400);
}

// A service that takes every connection and never answers: the shape of a question service, mail
// server or sign-in page that hangs. `end` closes what it took, which ends the waiting calls.
class SilentService {
 public:
  SilentService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one, and `getsockname`
    // reads back which it was. Fixed ports could collide between test runs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 64), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Accepts connections and keeps them open without reading or writing, so clients connect but
    // get no answer. The loop ends when `accept4` fails, which `end` brings about.
    taker_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        taken_.push_back(fd);
        changed_.notify_all();
      }
    });
  }
  ~SilentService() { end(); }
  int port() const { return port_; }
  // True once at least `n` connections were taken, false after 20 seconds, so a test that never
  // gets that far fails and does not hang.
  bool wait_for_connections(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return taken_.size() >= n; });
  }
  // The order matters. Shutting the listener down wakes the blocked accept, the join waits for the
  // thread to leave, and only then is the descriptor closed, so the thread cannot use a number
  // that was given out again. Closing the taken connections last ends the clients' waits.
  void end() {
    // The listener is -1 after the first call, so the destructor does nothing when a test has
    // already ended the service.
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    taker_.join();
    ::close(std::exchange(listener_, -1));
    std::lock_guard lock(mutex_);
    for (int fd : taken_) ::close(fd);
    taken_.clear();
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread taker_;
  std::mutex mutex_;  // guards taken_
  std::condition_variable changed_;
  std::vector<int> taken_;
};

TEST(AskWaits, LocalCommandsAnswerWhileEveryPoolThreadCouldBeWaitingOnTheService) {
  const test_support::TempFolder temp{"ask-waits"};
  const std::filesystem::path& dir = temp.path();
  Services slot;
  provide_state_services(slot, dispatch::library_test_state(dir));
  SilentService service;
  test_support::set_environment("MOXEL_ASK_URL",
                                ("http://127.0.0.1:" + std::to_string(service.port()) + "/v1/ask").c_str());
  {
    // The handler lives in an inner block, so it is gone before the variable is cleared and before
    // the service and the slot are destroyed.
    auto handler = dispatch::make_dispatch_handler(slot, 8);
    const nlohmann::json args = {{"installId", kInstall}, {"body", "{}"}};
    std::vector<std::future<CommandAnswer>> asks;
    for (int i = 0; i < 8; ++i) {
      auto [respond, future] = make_command_responder();
      ASSERT_TRUE(handler->handle(CommandCall{"ask_moxel", args.dump(), {}}, respond));
      asks.push_back(std::move(future));
    }
    // Waits until the service holds all eight questions. Without this the local commands might be
    // answered before the questions had taken any thread, and the test would show nothing.
    ASSERT_TRUE(service.wait_for_connections(8));
    struct Local {
      const char* name;
      const char* body;
    } locals[] = {{"undo", "{}"}, {"tag_photos", R"({"ids":[],"tag":"Beach"})"}, {"redo", "{}"}};
    for (const auto& local : locals) {
      auto [respond, future] = make_command_responder();
      ASSERT_TRUE(handler->handle(CommandCall{local.name, local.body, {}}, respond));
      // Only that an answer arrives is checked, not what it says; whether there is something to
      // undo does not matter here.
      EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << local.name;
      // Answered while every question still waits: it never queued behind them.
      for (auto& ask : asks)
        EXPECT_EQ(ask.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << local.name;
    }
    // Must come before the answers are fetched, since `get` blocks until a question ends and the
    // service never replies by itself.
    service.end();
    for (auto& ask : asks) EXPECT_EQ(ask.get().status, 200);  // the service went away: status 0 in the body
  }
  test_support::set_environment("MOXEL_ASK_URL", nullptr);
}

// An e-mail's subject names the place of its photo, which a geocoder that does not answer holds
// up; the e-mail commands wait beside the other outside services, never in the local pool.
TEST(AskWaits, EmailCommandsWaitingOnTheGeocoderHoldNoThreadOfLocalCommands) {
  const test_support::TempFolder temp{"geo-waits"};
  const std::filesystem::path& dir = temp.path();
  auto state = dispatch::library_test_state(dir);
  ASSERT_NE(state, nullptr);
  SilentService service;
  const std::string silent = "http://127.0.0.1:" + std::to_string(service.port());
  auto cache = geo::open_geo_cache(dir / "places.db");
  // All three addresses lead to the silent service, so whichever one a look-up uses, it gets no
  // answer.
  ASSERT_TRUE(cache.ok());
  state->geo_service = std::make_shared<geo::GeoService>(std::move(cache).value(), geo::make_geo_agent(),
                                                         geo::GeoAddresses{silent, silent, silent});
  state->geo_service->min_gap = std::chrono::milliseconds(1);
  {
    // The block gives the connection back before the handler starts. The photo needs a position,
    // or there would be no place to look up. Folder id 1 here and photo id 1 in the command rely
    // on a new library, whose first rows get those numbers.
    index::ConnectionGuard guard(*state->library);
    ASSERT_TRUE(
        guard
            ->execute_batch("INSERT INTO folders(path, kind) VALUES ('/pics', 'library');"
                            "INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, missing, gps_lat, "
                            "gps_lon) VALUES (1, '/pics/a.jpg', 1, 1, 1709424000, 0, 0, 48.8584, 2.2945);")
            .ok());
  }
  Services slot;
  provide_state_services(slot, state);
  {
    auto handler = dispatch::make_dispatch_handler(slot, 8);
    std::vector<std::future<CommandAnswer>> emails;
    for (int i = 0; i < 8; ++i) {
      auto [respond, future] = make_command_responder();
      ASSERT_TRUE(handler->handle(CommandCall{"email_info", R"({"ids":[1],"lang":"en"})", {}}, respond));
      emails.push_back(std::move(future));
    }
    // One look-up reaches the geocoder; the others wait their turn behind it.
    ASSERT_TRUE(service.wait_for_connections(1));
    auto [respond, undone] = make_command_responder();
    ASSERT_TRUE(handler->handle(CommandCall{"undo", "{}", {}}, respond));
    EXPECT_EQ(undone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // None of the eight may be finished, neither the one at the geocoder nor those behind it;
    // otherwise the undo would not have been tested against waiting commands.
    for (auto& email : emails) EXPECT_EQ(email.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    service.end();
    // Lets each command finish while the handler and the services still exist. The answers are not
    // checked, since only the waiting is tested here.
    for (auto& email : emails) email.wait();
  }
}

}  // namespace
}  // namespace moxel::app
