// The OneDrive client against a local server that answers as the identity platform and Graph do,
// with a clock that moves only when the client waits.
#include "mail/onedrive_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <mutex>

#include "support/http_test_server.hpp"
#include "support/stalling_http_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::mail {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Time moves by the pauses the client asks for; every pause is recorded.
struct FakeTime {
  // Guards the clock and the list of pauses. It is not recursive, so nothing that holds it may
  // call back into this object.
  std::mutex mutex;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  std::vector<std::chrono::milliseconds> pauses;
  // Runs after each pause on the thread that asked for it, which lets a test act in the middle of
  // a wait.
  std::function<void()> on_pause;

  // The functions returned hold a pointer to this object, so it must outlive every client that
  // uses them. The wall clock stays at 2024-05-01 09:05:07 UTC whatever is waited, which fixes the
  // name of a new upload folder.
  OneDriveTiming timing() {
    return {[this] {
              std::lock_guard lock(mutex);
              return now;
            },
            [this](std::chrono::milliseconds d) {
              {
                std::lock_guard lock(mutex);
                // Nothing really sleeps: the pause is added to the clock, so a code's lifetime
                // runs out at once when the client waits long enough.
                now += d;
                pauses.push_back(d);
              }
              // Called after the lock is released, because a hook that reads the clock or the
              // total would otherwise block on the same mutex.
              if (on_pause) on_pause();
            },
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1714554307)); }};
  }
  std::chrono::milliseconds waited() {
    std::lock_guard lock(mutex);
    std::chrono::milliseconds sum{0};
    for (auto p : pauses) sum += p;
    return sum;
  }
};

// The seal stands in for the secret-store cipher: it marks the text and refuses anything unmarked.
TokenSeal marking_seal() {
  // Sealing always succeeds. Opening fails on text without the mark, and a bare "sealed:" opens to
  // an empty token, which the client has to notice for itself.
  return {[](std::string_view clear) -> core::Result<std::string> { return "sealed:" + std::string(clear); },
          [](std::string_view sealed) -> core::Result<std::string> {
            if (!sealed.starts_with("sealed:")) return core::CoreError::not_found("does not open");
            return std::string(sealed.substr(7));
          }};
}

struct Answer {
  int status;
  std::string body;
};

// One server for both services. The token endpoint answers from a queue; Graph from handlers the
// test sets; every request body is kept.
class OneDriveServer {
 public:
  OneDriveServer() {
    server.post("/consumers/oauth2/v2.0/devicecode", [this](const auto& req, auto& res) {
      keep(req);
      res.set_content(device_reply.dump(), "application/json");
    });
    server.post("/consumers/oauth2/v2.0/token", [this](const auto& req, auto& res) {
      // Recording comes before the lock below, since keep takes the same mutex and would deadlock
      // inside it.
      keep(req);
      std::lock_guard lock(mutex);
      // An empty queue means a good token, so a test lists answers only where it needs something
      // else.
      Answer a = token_answers.empty() ? Answer{200, good_token().dump()} : token_answers.front();
      if (!token_answers.empty()) token_answers.pop_front();
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    const auto graph = [this](const auto& req, auto& res) {
      keep(req);
      // Called without the server's mutex, so a handler may do its own locking. With no handler
      // set, Graph answers 404.
      Answer a = graph_answer ? graph_answer(req.method, req.path, req) : Answer{404, "{}"};
      res.status = a.status;
      res.set_content(a.body, "application/json");
    };
    server.get(R"(/v1\.0/.*)", graph);
    server.post(R"(/v1\.0/.*)", graph);
    // PUT and DELETE match every path because upload sessions live outside "/v1.0".
    server.put(R"(/.*)", graph);
    server.del(R"(/.*)", graph);
    server.start();
  }

  static Json good_token() {
    return {{"access_token", "access-1"}, {"refresh_token", "refresh-1"}, {"expires_in", 3600}};
  }

  OneDriveSettings settings() const {
    OneDriveSettings s;
    s.identity = server.base() + "/consumers/oauth2/v2.0";
    s.graph = server.base() + "/v1.0";
    s.client_id = "client-1";
    return s;
  }

  // The path is decoded and the target is as sent, with its query. Checks of percent-encoding
  // therefore have to look at the target.
  struct Kept {
    std::string method, path, target, body;
    httplib::Headers headers;
  };
  // Returns a copy taken under the lock, so a test can read it while the server goes on recording.
  std::vector<Kept> kept_requests() {
    std::lock_guard lock(mutex);
    return kept_;
  }
  // Matches any part of the path and keeps the order of arrival. "/token" finds both polls and
  // redemptions of a refresh token, but not requests for a device code.
  std::vector<Kept> kept_at(const std::string& path_part) {
    std::vector<Kept> out;
    for (auto& k : kept_requests())
      if (k.path.find(path_part) != std::string::npos) out.push_back(k);
    return out;
  }

  moxel::testing::HttpTestServer server;
  Json device_reply = {{"user_code", "ABCD-1234"},
                       {"device_code", "dev-1"},
                       {"verification_uri", "https://login.example/device"},
                       {"interval", 2},
                       {"expires_in", 900}};
  std::mutex mutex;
  std::deque<Answer> token_answers;
  std::function<Answer(const std::string& method, const std::string& path, const httplib::Request&)> graph_answer;

 private:
  void keep(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    kept_.push_back({req.method, req.path, req.target, req.body, req.headers});
  }
  std::vector<Kept> kept_;
};

class OneDriveClientTest : public ::testing::Test {
 protected:
  // Each client starts without a cached access token but on the same folder, so it finds the token
  // file an earlier one left, as after a restart.
  OneDriveClient make_client() { return OneDriveClient(data.path(), server.settings(), marking_seal(), time.timing()); }
  // Writes the bytes unsealed, so a test can also store a damaged file. The stream is a temporary
  // and closes at the end of the statement, before a client reads the file.
  void write_token_file(const std::string& content) {
    std::ofstream(data.path() / std::string(kTokenFileName), std::ios::binary) << content;
  }
  std::string read_token_file() {
    std::ifstream in(data.path() / std::string(kTokenFileName), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test_support::TempFolder data{"onedrive"};
  OneDriveServer server;
  FakeTime time;
};

std::string oauth_error(std::string_view code) { return Json{{"error", code}}.dump(); }

TEST_F(OneDriveClientTest, SignInPollsAtTheIntervalLengthenedBySlowDownAndSealsTheRefreshToken) {
  // The five seconds added by slow_down stay in force: the pending answer after it does not bring
  // back the shorter interval.
  server.token_answers = {{400, oauth_error("authorization_pending")},
                          {400, oauth_error("slow_down")},
                          {400, oauth_error("authorization_pending")},
                          {200, OneDriveServer::good_token().dump()}};
  auto client = make_client();
  std::vector<std::string> shown;
  std::string opened;
  ASSERT_TRUE(client
                  .sign_in(
                      [&](const std::string& code, const std::string& url) {
                        shown = {code, url};
                      },
                      [&](const std::string& url) { opened = url; })
                  .ok());
  EXPECT_EQ(shown, (std::vector<std::string>{"ABCD-1234", "https://login.example/device"}));
  EXPECT_EQ(opened, "https://login.example/device");
  // 2 s before each of the first two polls, then 7 s twice once the server asked to slow down.
  EXPECT_EQ(time.waited(), 2s + 2s + 7s + 7s);
  auto polls = server.kept_at("/token");
  ASSERT_EQ(polls.size(), 4u);
  // The colons of the grant type are percent-encoded, as a form body requires. The client names
  // itself by its id and sends no secret.
  EXPECT_EQ(polls[0].body,
            "client_id=client-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-1");
  EXPECT_EQ(server.kept_at("/devicecode")[0].body, "client_id=client-1&scope=Files.ReadWrite%20offline_access");
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(read_token_file(), "sealed:refresh-1");
  // The access token is cached: no further request to the identity platform.
  EXPECT_EQ(client.access_token().value_or(""), "access-1");
  EXPECT_EQ(server.kept_at("/token").size(), 4u);
}

TEST_F(OneDriveClientTest, SignInEndsWithTheSentenceOfEachFailure) {
  struct Case {
    std::string name;
    Json device_reply;
    std::deque<Answer> answers;
    bool stop = false;
    std::string sentence;
  };
  // The loop overwrites the server's reply, so the variants are made from a copy of the original.
  const Json device = server.device_reply;
  Json no_code = device;
  no_code.erase("user_code");
  Json short_lived = device;
  // With an interval of 2 s the first poll comes at 2 s and the next would come at 4 s, after the
  // code has run out. The client has to end this by its own clock, since the server keeps
  // answering that the sign-in is pending.
  short_lived["expires_in"] = 3;
  const std::vector<Case> cases = {
      {"declined", device, {{400, oauth_error("authorization_declined")}}, false, "The sign-in was declined."},
      {"expired at the server",
       device,
       {{400, oauth_error("expired_token")}},
       false,
       "The code ran out of time. Try again."},
      {"expired here",
       short_lived,
       {{400, oauth_error("authorization_pending")}, {400, oauth_error("authorization_pending")}},
       false,
       "The code ran out of time. Try again."},
      {"no code", no_code, {}, false, "Microsoft sent no sign-in code."},
      {"stopped", device, {}, true, "Sign-in stopped."},
      {"no access token",
       device,
       {{200, Json{{"refresh_token", "r"}}.dump()}},
       false,
       "Microsoft sent no access token."},
      {"other error", device, {{400, oauth_error("invalid_client")}}, false, "400: {\"error\":\"invalid_client\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.device_reply = c.device_reply;
    server.token_answers = c.answers;
    auto client = make_client();
    // The stop arrives during the first wait. That case queues no answers, so a poll made after it
    // would get a good token and the sign-in would succeed. The hook refers to this round's client
    // and is therefore cleared before the client goes away.
    time.on_pause = c.stop ? std::function<void()>([&client] { client.stop_sign_in(); }) : nullptr;
    // Both callbacks are empty functions, so the client must test them before calling.
    auto signed_in = client.sign_in({}, {});
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error().detail(), c.sentence);
    EXPECT_FALSE(client.connected());
    time.on_pause = nullptr;
  }
}

// The identity platform stopping in the middle of its answer ends the sign-in at the request's
// limit as a failure to reach it.
TEST_F(OneDriveClientTest, AStalledSignInRequestEndsAtItsLimit) {
  test_support::StallingHttpServer stalling(test_support::HttpStall::MidBody);
  ASSERT_NE(stalling.port(), 0);
  OneDriveSettings settings = server.settings();
  settings.identity = "http://127.0.0.1:" + std::to_string(stalling.port());
  OneDriveTiming timing = time.timing();
  // The fake clock moves only on pauses and cannot end a request that hangs, so this limit has to
  // run in real time and is kept short.
  timing.limits.token = 1s;
  OneDriveClient client(data.path(), settings, marking_seal(), timing);
  auto signed_in = client.sign_in({}, {});
  ASSERT_FALSE(signed_in.ok());
  // Only the beginning is compared, because the rest is the transport's own wording.
  EXPECT_EQ(signed_in.error().detail().rfind("Could not reach Microsoft: ", 0), 0u) << signed_in.error().detail();
  EXPECT_FALSE(stalling.gave_up());
}

TEST_F(OneDriveClientTest, ZeroIntervalPollsEverySecond) {
  server.device_reply["interval"] = 0;
  auto client = make_client();
  ASSERT_TRUE(client.sign_in({}, {}).ok());
  // An interval of zero is raised to one second, so the client does not poll without a break.
  EXPECT_EQ(time.waited(), 1s);
}

TEST_F(OneDriveClientTest, TheStoredRefreshTokenIsRedeemedAndOnlyARejectedOneSignsOut) {
  write_token_file("sealed:refresh-0");
  {
    auto client = make_client();
    EXPECT_EQ(client.access_token().value_or(""), "access-1");
    auto redeemed = server.kept_at("/token");
    ASSERT_EQ(redeemed.size(), 1u);
    EXPECT_EQ(
        redeemed[0].body,
        "client_id=client-1&grant_type=refresh_token&refresh_token=refresh-0&scope=Files.ReadWrite%20offline_access");
    // The answer brought a new refresh token, and it replaces the redeemed one on disk.
    EXPECT_EQ(read_token_file(), "sealed:refresh-1");
  }
  {
    // invalid_grant means the refresh token itself was rejected, so the client drops the sign-in.
    // The 503 further down says nothing about the token and leaves it in place.
    server.token_answers = {{400, oauth_error("invalid_grant")}};
    auto client = make_client();
    EXPECT_EQ(client.access_token().error().detail(), "Connect OneDrive first.");
    EXPECT_FALSE(client.connected());
  }
  {
    // A file that does not open as a token is never sent, and stays: OneDrive still counts as
    // connected, and each operation asks to connect first until the user does or disconnects.
    struct Damaged {
      std::string what, content;
    };
    const Damaged damaged[] = {{"not sealed", "refresh-in-the-clear"},
                               {"sealed empty", "sealed:"},
                               {"sealed, not UTF-8", std::string("sealed:\xff\xfe")}};
    for (const auto& file : damaged) {
      write_token_file(file.content);
      // Requests pile up over the blocks of this test, so the count is compared with the one
      // before, not with zero.
      const auto before = server.kept_at("/token").size();
      auto client = make_client();
      EXPECT_TRUE(client.connected()) << file.what;
      // The second round shows that the first refusal changed neither the file nor the connected
      // state.
      for (int operation = 0; operation < 2; ++operation) {
        EXPECT_EQ(client.access_token().error().detail(), "Connect OneDrive first.") << file.what;
        EXPECT_TRUE(client.connected()) << file.what;
        EXPECT_EQ(read_token_file(), file.content) << file.what;
      }
      EXPECT_EQ(server.kept_at("/token").size(), before) << file.what;
    }
  }
  {
    // A network failure keeps the file.
    write_token_file("sealed:refresh-0");
    // The body is not JSON, so the error carries the status and the raw text.
    server.token_answers = {{503, "busy"}};
    auto client = make_client();
    EXPECT_EQ(client.access_token().error().detail(), "503: busy");
    EXPECT_TRUE(client.connected());
    client.forget();
    EXPECT_FALSE(client.connected());
  }
}

// The secret store locked or not answering yet is no sign-out: until it answers there is no
// token, and once it does the same file signs in.
TEST_F(OneDriveClientTest, ASecretStoreThatDoesNotAnswerYetKeepsTheSignIn) {
  write_token_file("sealed:refresh-0");
  // The seal is copied into the client, so the flag is shared through a pointer and a later change
  // reaches that copy.
  auto store_answers = std::make_shared<std::atomic<bool>>(false);
  TokenSeal seal = marking_seal();
  // The capture copies the original function before the assignment replaces it; calling seal.open
  // inside the lambda would call the lambda itself.
  seal.open = [store_answers, open = seal.open](std::string_view sealed) -> core::Result<std::string> {
    if (!store_answers->load()) return core::CoreError::io("the secret store is locked");
    return open(sealed);
  };
  OneDriveClient client(data.path(), server.settings(), seal, time.timing());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(client.access_token().error().detail(), "Connect OneDrive first.");
    EXPECT_EQ(read_token_file(), "sealed:refresh-0");
    EXPECT_TRUE(client.connected());
  }
  EXPECT_TRUE(server.kept_at("/token").empty());
  // The same client now succeeds without being made anew, so it must not remember the earlier
  // failure to open the file.
  store_answers->store(true);
  EXPECT_EQ(client.access_token().value_or(""), "access-1");
}

TEST_F(OneDriveClientTest, AShortLivedTokenIsRedeemedEveryTime) {
  write_token_file("sealed:refresh-0");
  // A lifetime of 60 s is too short to be cached: the clock does not move between the two calls,
  // yet the second one redeems again and gets "b".
  server.token_answers = {{200, Json{{"access_token", "a"}, {"expires_in", 60}}.dump()},
                          {200, Json{{"access_token", "b"}, {"expires_in", 60}}.dump()}};
  auto client = make_client();
  EXPECT_EQ(client.access_token().value_or(""), "a");
  EXPECT_EQ(client.access_token().value_or(""), "b");
  // Without a new refresh token the file stays as it was.
  EXPECT_EQ(read_token_file(), "sealed:refresh-0");
}

TEST_F(OneDriveClientTest, TheAccountReadsTheDriveAndTheSharedFolder) {
  write_token_file("sealed:refresh-0");
  // The handler holds this by reference, so the test can change the folder's answer between calls.
  int shared_status = 200;
  server.graph_answer = [&](const std::string&, const std::string& path, const httplib::Request& req) -> Answer {
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer access-1");
    if (path == "/v1.0/me/drive")
      return {200, R"({"owner":{"user":{"displayName":"Ann Example"}},"quota":{"used":1000,"total":5000}})"};
    if (path == "/v1.0/me/drive/root:/Moxel shared") {
      if (shared_status == 200) return {200, R"({"size":300,"folder":{"childCount":3}})"};
      return {shared_status, "{}"};
    }
    return {500, "unexpected"};
  };
  auto client = make_client();
  auto info = client.account_info();
  ASSERT_TRUE(info.ok()) << info.error().detail();
  EXPECT_EQ(info->name, "Ann Example");
  EXPECT_EQ(info->email, "");
  EXPECT_EQ(info->used, 1000u);
  EXPECT_EQ(info->total, 5000u);
  EXPECT_EQ(info->shared_items, 3u);
  EXPECT_EQ(info->shared_bytes, 300u);
  EXPECT_EQ(server.kept_at("/me/drive/root")[0].target, "/v1.0/me/drive/root:/Moxel%20shared?$select=size,folder");
  // A missing folder means that nothing has been shared yet and counts as zero items. Another
  // status, such as the 403 below, fails the whole call even though the drive itself answered.
  shared_status = 404;
  info = client.account_info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->shared_items, 0u);
  shared_status = 403;
  EXPECT_EQ(client.account_info().error().detail(), "403: {}");
}

// A drive in memory: uploads by path, sessions, folder look-ups and links.
struct FakeDrive {
  std::mutex mutex;
  std::map<std::string, std::string> files;     // drive path -> bytes
  std::map<std::string, std::string> sessions;  // session path -> drive path
  std::vector<std::string> ranges;
  // Counts down on simple uploads alone; sessions, look-ups and links never fail through it.
  int failures_left = 0;
  int failure_status = 503;
  std::function<void()> on_chunk;
  int next = 0;

  Answer answer(const std::string& method, const std::string& path, const httplib::Request& req) {
    std::unique_lock lock(mutex);
    const std::string root = "/v1.0/me/drive/root:/";
    if (method == "PUT" && path.ends_with(":/content")) {
      if (failures_left > 0) {
        --failures_left;
        return {failure_status, "try later"};
      }
      // Cuts the address down to the drive path: the root in front and the nine characters of
      // ":/content" behind. The session branch does the same with the 21 of
      // ":/createUploadSession".
      const std::string at = path.substr(root.size(), path.size() - root.size() - 9);
      files[at] = req.body;
      return {201, Json{{"id", "item:" + at}}.dump()};
    }
    if (method == "POST" && path.ends_with(":/createUploadSession")) {
      const std::string at = path.substr(root.size(), path.size() - root.size() - 21);
      const std::string session = "/upload/session-" + std::to_string(++next);
      sessions[session] = at;
      // The client gets a full address outside "/v1.0", so base must be set before a session is
      // opened.
      return {200, Json{{"uploadUrl", base + session}}.dump()};
    }
    if (method == "PUT" && path.starts_with("/upload/")) {
      const std::string range = req.get_header_value("Content-Range");
      ranges.push_back(range);
      files[sessions[path]] += req.body;
      // The chunk is the last when its end is the total minus one, as ends are inclusive: "bytes
      // 0-4194304/4194305" has end 4194304 and total 4194305.
      const bool last = range.substr(range.find('-') + 1, range.find('/') - range.find('-') - 1) ==
                        std::to_string(std::stoull(range.substr(range.find('/') + 1)) - 1);
      // Copied under the lock and called without it, so a hook may use the drive. It runs before
      // the answer goes out, so a stop made there is set by the time the client has finished this
      // chunk.
      auto hook = on_chunk;
      lock.unlock();
      if (hook) hook();
      if (last) return {201, Json{{"id", "item:" + sessions[path]}}.dump()};
      return {202, R"({"nextExpectedRanges":[]})"};
    }
    if (method == "DELETE") {
      // The request is recorded but nothing is removed, so a test checks what the client asked
      // for, not what is left in the drive.
      deleted.push_back(path);
      return {204, ""};
    }
    if (method == "GET" && path.starts_with(root)) {
      const std::string at = path.substr(root.size());
      // Folders have no entry of their own: one exists as soon as a file lies below it. The added
      // slash keeps "a" from matching "ab.jpg".
      for (const auto& [name, bytes] : files)
        if (name == at || name.starts_with(at + "/")) return {200, Json{{"id", "item:" + at}}.dump()};
      if (known.count(at)) return {200, Json{{"id", "item:" + at}}.dump()};
      return {404, R"({"error":{"code":"itemNotFound"}})"};
    }
    if (method == "POST" && path.ends_with("/createLink")) {
      link_bodies.push_back(req.body);
      // The id still ends in "/createLink"; its 11 characters are cut off below, so the link shows
      // which item it was made on.
      const std::string id = path.substr(std::string("/v1.0/me/drive/items/").size());
      return {200, Json{{"link", {{"webUrl", "https://1drv.example/" + id.substr(0, id.size() - 11)}}}}.dump()};
    }
    return {500, "unexpected " + method + " " + path};
  }

  std::string base;
  // Paths that a look-up finds although nothing was uploaded there, like files a local OneDrive
  // folder has already synchronised.
  std::set<std::string> known;
  std::vector<std::string> deleted;
  std::vector<std::string> link_bodies;
};

class OneDriveLinkTest : public OneDriveClientTest {
 protected:
  // Every test starts signed in through a stored token, and the drive learns the server's address
  // before the first session.
  void SetUp() override {
    write_token_file("sealed:refresh-0");
    drive.base = server.server.base();
    server.graph_answer = [this](const std::string& m, const std::string& p, const httplib::Request& r) {
      return drive.answer(m, p, r);
    };
  }
  std::filesystem::path make_file(const std::string& name, std::size_t size, char fill = 'x') {
    auto path = data.path() / "photos" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  // Each call makes a new client, but the reports add up over the calls of a test, so positions
  // are counted from the end where several links are made.
  core::Result<std::string> link(const std::vector<std::filesystem::path>& files,
                                 const std::vector<std::filesystem::path>& roots = {}) {
    auto client = make_client();
    return client.create_link(files, roots, [this](const ShareProgressReport& r) { reports.push_back(r); });
  }

  FakeDrive drive;
  std::vector<ShareProgressReport> reports;
};

TEST_F(OneDriveLinkTest, SeveralFilesGoIntoANewFolderUnderMoxelSharedAndTheLinkIsMadeOnIt) {
  const auto a = make_file("a.jpg", 1000);
  const auto b = make_file("b b.jpg", 2000);
  const auto c = make_file("c.jpg", 3000);
  auto made = link({a, b, c});
  ASSERT_TRUE(made.ok()) << made.error().detail();
  const std::string folder = "Moxel shared/Moxel 2024-05-01 09.05.07";
  // The address names the folder's item, so one link covers the three files.
  EXPECT_EQ(*made, "https://1drv.example/item:" + folder);
  EXPECT_EQ(drive.files.size(), 3u);
  EXPECT_EQ(drive.files[folder + "/b b.jpg"], std::string(2000, 'x'));
  EXPECT_EQ(server.kept_at(":/content")[1].target,
            "/v1.0/me/drive/root:/Moxel%20shared/Moxel%202024-05-01%2009.05.07/b%20b.jpg:/content");
  // A simple upload names no content type: the drive keeps the file's bytes as they are.
  for (const auto& upload : server.kept_at(":/content")) {
    // The text after the check is evaluated only on failure, so the look-up is not dereferenced
    // when the header is absent.
    EXPECT_FALSE(upload.headers.count("Content-Type")) << upload.headers.find("Content-Type")->second;
    EXPECT_EQ(upload.headers.find("Authorization")->second, "Bearer access-1");
  }
  ASSERT_EQ(drive.link_bodies.size(), 1u);
  EXPECT_EQ(drive.link_bodies[0], R"({"scope":"anonymous","type":"view"})");
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  // The count runs over all files, not per file: "b b.jpg" starts at the 1,000 bytes of "a.jpg"
  // and ends at 3,000. The total is the same from the first report on.
  for (const auto& r : reports) {
    seen.emplace_back(r.phase + ":" + r.file, r.done);
    EXPECT_EQ(r.total, 6000u);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"uploading:a.jpg", 0},
                                                                      {"uploading:a.jpg", 1000},
                                                                      {"uploading:b b.jpg", 1000},
                                                                      {"uploading:b b.jpg", 3000},
                                                                      {"uploading:c.jpg", 3000},
                                                                      {"uploading:c.jpg", 6000},
                                                                      {"linking:", 6000}}));
}

TEST_F(OneDriveLinkTest, AFileOverFourMebibytesGoesThroughAnUploadSessionInChunks) {
  // A file of exactly 4,194,304 bytes still goes up in one simple request; one byte more opens a
  // session.
  const auto exact = make_file("exact.jpg", kSimpleUploadLimit);
  ASSERT_TRUE(link({exact}).ok());
  EXPECT_TRUE(drive.ranges.empty());
  const auto over = make_file("over.jpg", kSimpleUploadLimit + 1);
  ASSERT_TRUE(link({over}).ok());
  EXPECT_EQ(drive.ranges, (std::vector<std::string>{"bytes 0-4194304/4194305"}));
  drive.ranges.clear();
  const auto big = make_file("big.mov", 2 * kUploadChunk + 5);
  auto made = link({big});
  ASSERT_TRUE(made.ok()) << made.error().detail();
  // Two chunks of 10,485,760 bytes and a rest of 5 make 20,971,525. Chunks must follow one another
  // without a gap, because the drive appends them in order of arrival.
  EXPECT_EQ(drive.ranges, (std::vector<std::string>{"bytes 0-10485759/20971525", "bytes 10485760-20971519/20971525",
                                                    "bytes 20971520-20971524/20971525"}));
  // A single file goes straight into the shared folder; a folder named after the time is made for
  // several.
  EXPECT_EQ(drive.files["Moxel shared/big.mov"].size(), 2 * kUploadChunk + 5);
  // The last report is the one for linking, so the end of the upload is the one before it.
  EXPECT_EQ(reports[reports.size() - 2].done, 2 * kUploadChunk + 5);
  // The session address carries its own authorisation: no token is sent there.
  for (const auto& k : server.kept_at("/upload/")) EXPECT_FALSE(k.headers.count("Authorization"));
}

TEST_F(OneDriveLinkTest, AStopBetweenChunksDeletesTheSessionAndTheNewFolder) {
  // The small file goes up first, so the new folder already exists when the stop comes and has to
  // be removed too.
  const auto small = make_file("small.jpg", 10);
  // Five bytes beyond one chunk leave a second chunk to send, which gives the stop a point at
  // which to take effect.
  const auto big = make_file("big.mov", kUploadChunk + 5);
  auto client = make_client();
  drive.on_chunk = [&client] { client.stop_links(); };
  auto made = client.create_link({small, big}, {}, [](const ShareProgressReport&) {});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().detail(), "Stopped.");
  // The open session is cancelled first, then the folder is deleted by its item id.
  EXPECT_EQ(drive.deleted,
            (std::vector<std::string>{"/upload/session-1",
                                      "/v1.0/me/drive/items/item:Moxel shared/Moxel 2024-05-01 09.05.07"}));
}

TEST_F(OneDriveLinkTest, ServerErrorsAreTriedAgainAndClientErrorsAreNot) {
  const auto a = make_file("a.jpg", 10);
  // Three failures use up the three repeats, and the fourth try succeeds. The pauses grow by two
  // seconds each time: 2, 4 and 6.
  drive.failures_left = 3;
  ASSERT_TRUE(link({a}).ok());
  EXPECT_EQ(time.pauses, (std::vector<std::chrono::milliseconds>{2s, 4s, 6s}));
  // A fourth failure falls on the last try, so the error comes back with the file's name, the
  // status and the body.
  drive.failures_left = 4;
  EXPECT_EQ(link({a}).error().detail(), "Sending a.jpg: 503 try later");
  time.pauses.clear();
  drive.failures_left = 1;
  drive.failure_status = 409;
  EXPECT_EQ(link({a}).error().detail(), "Sending a.jpg: 409 try later");
  // A 409 would not change by waiting, so the client gives up at once without a pause.
  EXPECT_TRUE(time.pauses.empty());
}

TEST_F(OneDriveLinkTest, AFileInALocalOneDriveFolderIsLinkedWhereItLies) {
  const auto root = data.path() / "photos";
  const auto a = make_file("a.jpg", 10);
  // The file's path below the root is "a.jpg", and this makes the drive know it.
  drive.known.insert("a.jpg");
  auto made = link({a}, {root});
  ASSERT_TRUE(made.ok()) << made.error().detail();
  EXPECT_EQ(*made, "https://1drv.example/item:a.jpg");
  EXPECT_TRUE(drive.files.empty());
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].phase, "looking");
  // Not known to the drive yet: uploaded after all.
  const auto b = make_file("b.jpg", 10);
  // The look-up finds nothing, so having a local root does not stop the ordinary upload into the
  // shared folder.
  made = link({b}, {root});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, "https://1drv.example/item:Moxel shared/b.jpg");
}

TEST_F(OneDriveLinkTest, TheCountOfFilesIsChecked) {
  EXPECT_EQ(link({}).error().detail(), "Nothing to link.");
  // None of these files exists, so the count has to be checked before a file is opened; otherwise
  // another error would come first.
  std::vector<std::filesystem::path> many(101, data.path() / "x.jpg");
  EXPECT_EQ(link(many).error().detail(), "A link takes up to 100 at a time. Pick fewer.");
}

TEST(OneDrivePaths, PathsBelowARootAndDrivePaths) {
  struct Case {
    std::string root, file;
    // No value means the file does not lie below the root. That includes the root itself, a root
    // of "/" and a folder whose name merely begins alike, as "One" does with "OneDrive".
    std::optional<std::string> below;
  };
  const std::vector<Case> cases = {
      {"/home/me/OneDrive", "/home/me/OneDrive/Pictures/a.jpg", "Pictures/a.jpg"},
      {"/home/me/OneDrive/", "/home/me/OneDrive/Pictures/a.jpg", "Pictures/a.jpg"},
      {"/home/me/OneDrive//", "/home/me/OneDrive/Été/a.jpg", "Été/a.jpg"},
      // The root is a local folder: its name is exact text, '\\' a character of a name.
      {"/home/me/OneDrive/", "/home/me/onedrive/Pictures/a.jpg", std::nullopt},
      {"/home/me/ONEDRIVE", "/home/me/OneDrive/a.jpg", std::nullopt},
      {"/home/me\\OneDrive", "/home/me/OneDrive/a.jpg", std::nullopt},
      {"/home/me/OneDrive", "/home/me/OneDrive\\a.jpg", std::nullopt},
      {"/home/me/OneDrive", "/home/me/OneDrive/b\\a.jpg", "b\\a.jpg"},
      {"/home/me/One", "/home/me/OneDrive/a.jpg", std::nullopt},
      {"/home/me/OneDrive", "/home/me/OneDrive", std::nullopt},
      {"/", "/a.jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_under_root(c.root, c.file), c.below) << c.root << " " << c.file;
  // Empty segments vanish, so the leading and the doubled slash are gone. Slashes between segments
  // stay plain, while spaces, "+" and the UTF-8 bytes of letters such as "É" are percent-encoded.
  EXPECT_EQ(encode_drive_path("/Moxel shared//Été 1/a+b.jpg"), "Moxel%20shared/%C3%89t%C3%A9%201/a%2Bb.jpg");
  EXPECT_EQ(link_folder_name(std::chrono::system_clock::time_point(std::chrono::seconds(1714554307))),
            "Moxel 2024-05-01 09.05.07");
  // A time before 1970 is raised to the epoch, so the name keeps its form.
  EXPECT_EQ(link_folder_name(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
            "Moxel 1970-01-01 00.00.00");
}

}  // namespace
}  // namespace moxel::mail
