// Runs the real program window-less and talks to it the way the front end does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "../test_models.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "core/part_files.hpp"
#include "core/sha256.hpp"
#include "core/environment.hpp"
#include "core/test_points.hpp"
#include "support/bind_mount.hpp"
#include "support/eventually.hpp"
#include "support/fifos.hpp"
#include "support/http_reply.hpp"
#include "support/logged_lines.hpp"
#include "support/made_once.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "support/zips.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace moxel::test_support::program_run;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeadlessRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }

  moxel::test_support::TempFolder temp_{"run"};
  fs::path root_ = temp_.path();
};

TEST_F(HeadlessRunTest, ServesEverythingAndKeepsOneInstancePerDataFolder) {
  const fs::path data = root_ / "data";
  ProgramRun first({"--headless", "--data-dir", data.string()}, root_ / "runtime");
  auto ready = parse_ready(first.first_line());
  ASSERT_TRUE(ready);
  EXPECT_TRUE(fs::is_directory(data / "inbox"));
  // The library holds every path and place of the user's photos: for the user's eyes only.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "moxel.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string token_header = "X-Moxel-Token: " + ready->token + "\r\n";
  auto launch = http(*ready, get(*ready, "/?token=" + ready->token));
  EXPECT_EQ(launch.first, 303);
  std::smatch cookie;
  ASSERT_TRUE(std::regex_search(
      launch.second, cookie,
      std::regex("Set-Cookie: (moxel_token_[0-9a-f]+)=" + ready->token + "; HttpOnly; SameSite=Strict")))
      << launch.second;
  EXPECT_EQ(http(*ready, get(*ready, "/")).first, 403);
  EXPECT_EQ(http(*ready, get(*ready, "/", "Cookie: " + cookie[1].str() + "=" + ready->token + "\r\n")).first, 200);
  EXPECT_EQ(http(*ready, get(*ready, "/moxel/grid/1", token_header)).first, 404);
  EXPECT_EQ(
      http(*ready, "GET / HTTP/1.1\r\nHost: attacker.example\r\n" + token_header + "Connection: close\r\n\r\n").first,
      403);

  const std::string body = "{}";
  auto ipc = [&](const std::string& name) {
    return http(*ready, "POST /ipc/" + name + " HTTP/1.1\r\nHost: " + ready->host() + "\r\n" + token_header +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
  };
  auto unknown = ipc("list_fotos");
  EXPECT_EQ(unknown.first, 404);
  EXPECT_NE(unknown.second.find("\"Command list_fotos not found\""), std::string::npos);
  auto command = ipc("list_photos");
  EXPECT_EQ(command.first, 400);
  EXPECT_NE(command.second.find(
                "\"invalid args `offset` for command `list_photos`: command list_photos missing required key offset\""),
            std::string::npos);
  EXPECT_EQ(command.second.find("Access-Control-Allow-Origin"), std::string::npos);

  // A second start on the same folder says where the first one runs and ends at once.
  ProgramRun second({"--headless", "--data-dir", data.string()}, root_ / "runtime");
  auto told = parse_ready(second.first_line());
  ASSERT_TRUE(told);
  EXPECT_EQ(told->host(), ready->host());
  EXPECT_EQ(told->token, ready->token);
  EXPECT_EQ(second.wait_exit(), 0);

  // Another data folder runs beside it.
  ProgramRun other({"--headless", "--data-dir", (root_ / "other").string()}, root_ / "runtime");
  auto other_ready = parse_ready(other.first_line());
  ASSERT_TRUE(other_ready);
  EXPECT_NE(other_ready->host(), ready->host());
  EXPECT_NE(other_ready->token, ready->token);

  other.stop();
  first.stop();
  EXPECT_EQ(other.wait_exit(), 0);
  EXPECT_EQ(first.wait_exit(), 0);
}

// Folders whose names differ only in case are two folders on Linux, so each is a library of its
// own with a run of its own, though both starts share one runtime folder.
TEST_F(HeadlessRunTest, DataFoldersDifferingOnlyInCaseRunSideBySide) {
  const fs::path upper = root_ / "CaseA" / "data";
  const fs::path lower = root_ / "casea" / "data";
  ProgramRun first({"--headless", "--data-dir", upper.string()}, root_ / "runtime");
  auto first_ready = parse_ready(first.first_line());
  ASSERT_TRUE(first_ready);
  ProgramRun second({"--headless", "--data-dir", lower.string()}, root_ / "runtime");
  auto second_ready = parse_ready(second.first_line());
  ASSERT_TRUE(second_ready);
  EXPECT_NE(second_ready->host(), first_ready->host());
  EXPECT_NE(second_ready->token, first_ready->token);
  EXPECT_TRUE(fs::is_regular_file(upper / "moxel.db"));
  EXPECT_TRUE(fs::is_regular_file(lower / "moxel.db"));
  second.stop();
  first.stop();
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(first.wait_exit(), 0);
}

// Whatever runtime folder a later start is given (the same, none, another private one, one open to
// others), the data folder's own lock finds the first run: the later start names its address and
// ends, and the first run is the only one.
TEST_F(HeadlessRunTest, ALaterStartFindsTheRunningOneWhateverItsRuntimeFolder) {
  const fs::path data = root_ / "data";
  fs::create_directories(root_ / "other-runtime");
  fs::permissions(root_ / "other-runtime", fs::perms::owner_all);
  fs::create_directories(root_ / "open-runtime");
  ASSERT_EQ(chmod((root_ / "open-runtime").c_str(), 01777), 0);
  ProgramRun first({"--headless", "--data-dir", data.string()}, root_ / "runtime");
  auto ready = parse_ready(first.first_line());
  ASSERT_TRUE(ready);
  struct Case {
    const char* name;
    fs::path runtime;
  } cases[] = {{"the same runtime folder", root_ / "runtime"},
               {"no XDG_RUNTIME_DIR", {}},
               {"another private runtime folder", root_ / "other-runtime"},
               {"a runtime folder open to others", root_ / "open-runtime"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun later({"--headless", "--data-dir", data.string()}, c.runtime);
    auto told = parse_ready(later.first_line());
    ASSERT_TRUE(told);
    EXPECT_EQ(told->host(), ready->host());
    EXPECT_EQ(told->token, ready->token);
    EXPECT_EQ(later.wait_exit(), 0);
  }
  // Nothing of the first run was left where others may look.
  EXPECT_TRUE(fs::is_empty(root_ / "open-runtime"));
  first.stop();
  EXPECT_EQ(first.wait_exit(), 0);
}

// A port on 127.0.0.1 that was free a moment ago; a run told to take it there finds it free.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Whatever is wrong with the note of where the last run served (something that is no file, a
// link to an endless device, a huge file, an address that takes no connection or names another
// address than it shows, text that is no address, nothing), the run reaches its ready line on a
// fresh address that answers; a note as the program writes it is still taken.
TEST_F(HeadlessRunTest, AnyDamagedNoteOfWhereTheLastRunServedGivesAFreshAddressThatAnswers) {
  const fs::path data = root_ / "data";
  const fs::path note = data / "page-origin";
  moxel::test_support::Fifos fifos;
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string at_port = ":" + std::to_string(port) + "\n";
  const auto write_note = [&](const std::string& text) { std::ofstream(note, std::ios::binary) << text; };
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a FIFO", [&] { fifos.make(note); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", note); }},
      {"a 2 GiB file",
       [&] {
         write_note("");
         fs::resize_file(note, std::uintmax_t{2} << 30);  // sparse: no disk is filled
       }},
      {"the block's broadcast address", [&] { write_note("127.255.255.255" + at_port); }},
      {"an address with a leading zero", [&] { write_note("127.0.0.010" + at_port); }},
      {"text that is no address", [&] { write_note("\xff\xfe not an address \x01\n"); }},
      {"an empty note", [&] { write_note(""); }},
      {"a folder", [&] { fs::create_directories(note / "inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(note, ignored);
    fs::create_directories(data);
    c.plant();
    const fs::path errors = root_ / "errors.txt";
    ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime", {}, errors);
    auto ready = parse_ready(run.first_line());
    fifos.release_readers();
    if (!ready) {
      ADD_FAILURE() << "no ready line: " << read_text(errors);
      continue;
    }
    EXPECT_EQ(http(*ready, get(*ready, "/", "X-Moxel-Token: " + ready->token + "\r\n")).first, 200) << ready->host();
    run.stop();
    EXPECT_EQ(run.wait_exit(), 0);
  }

  // The note the program writes itself is taken again.
  std::error_code ignored;
  fs::remove_all(note, ignored);
  write_note("127.31.41.59" + at_port);
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime");
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->host(), "127.31.41.59:" + std::to_string(port));
  EXPECT_EQ(http(*ready, get(*ready, "/", "X-Moxel-Token: " + ready->token + "\r\n")).first, 200);
  run.stop();
  EXPECT_EQ(run.wait_exit(), 0);
}

// Something other than a regular file where the data folder's lock belongs (a folder, a FIFO, a
// link) ends every start with a sentence naming it, and is left as it was: never do two starts
// given different runtime folders run side by side on the same library. No start leaves an empty
// library behind.
TEST_F(HeadlessRunTest, ALockThatIsNoRegularFileEndsEveryStartAndIsLeftAsItWas) {
  const fs::path data = root_ / "data";
  const fs::path lock = data / "instance.lock";
  const fs::path elsewhere = root_ / "elsewhere.txt";
  std::ofstream(elsewhere) << "not Moxel's";
  moxel::test_support::Fifos fifos;
  for (const char* runtime : {"runtime-a", "runtime-b"}) {
    fs::create_directories(root_ / runtime);
    fs::permissions(root_ / runtime, fs::perms::owner_all);
  }
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<bool()> still_there;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(lock / "inside"); }, [&] { return fs::is_directory(lock / "inside"); }},
      {"a FIFO", [&] { fifos.make(lock); }, [&] { return fs::is_fifo(fs::symlink_status(lock)); }},
      {"a link to a file elsewhere", [&] { fs::create_symlink(elsewhere, lock); },
       [&] { return fs::is_symlink(fs::symlink_status(lock)) && read_text(elsewhere) == "not Moxel's"; }},
      {"a link to nothing", [&] { fs::create_symlink(root_ / "nothing", lock); },
       [&] { return fs::is_symlink(fs::symlink_status(lock)) && !fs::exists(root_ / "nothing"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(lock, ignored);
    fs::create_directories(data);
    c.plant();
    // The second start comes once the first is ready or has ended.
    ProgramRun first({"--headless", "--data-dir", data.string()}, root_ / "runtime-a");
    EXPECT_FALSE(first.first_line()) << "the first start ran without the lock";
    ProgramRun second({"--headless", "--data-dir", data.string()}, root_ / "runtime-b");
    EXPECT_FALSE(second.first_line()) << "the second start ran without the lock";
    first.stop();
    second.stop();
    EXPECT_EQ(first.wait_exit(), 1);
    EXPECT_EQ(second.wait_exit(), 1);
    const std::string sentence = "Moxel cannot start: " + lock.string() + " is not a regular file";
    EXPECT_TRUE(first.error_output_holds(sentence));
    EXPECT_TRUE(second.error_output_holds(sentence));
    EXPECT_TRUE(c.still_there());
    // Refused before it made anything of its own there.
    for (const char* made : {"moxel.db", "places.db"}) EXPECT_FALSE(fs::exists(data / made)) << made;
  }
}

// Every command that makes a library folder holds the same checks, with the same sentences:
// nothing that is not a folder of the user's own outside the data folder becomes one.
TEST_F(HeadlessRunTest, EveryCommandThatAddsAFolderRefusesWhatIsNoFolderOfTheUsers) {
  const fs::path data = root_ / "data";
  const fs::path file = root_ / "notes.txt";
  std::ofstream(file) << "not a folder";
  const fs::path photos = root_ / "photos";
  fs::create_directories(photos);
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime", {}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  const auto answer_to = [&](const std::string& command, const std::string& body) {
    const auto reply = ipc(*ready, command, body);
    return std::pair{reply.first, moxel::test_support::http_reply_body(reply.second)};
  };
  ASSERT_TRUE(
      moxel::test_support::eventually([&] { return ipc(*ready, "list_folders", "{}").first == 200; }, kDeadline));
  const std::string own = fs::canonical(data).string();
  fs::create_directories(data / "mine");

  struct Case {
    std::string path;
    std::string sentence;
  } cases[] = {
      {"rel", "Moxel needs the full path of the folder, starting with /, not \"rel\"."},
      {(root_ / "missing").string(), "Moxel can't find " + (root_ / "missing").string() +
                                         ". Check the folder's name and that its drive is connected."},
      {file.string(), file.string() + " is not a folder. Choose the folder that holds the photos."},
      {data.string(),
       "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it cannot be added as a "
       "library folder."},
      {(data / "mine").string(),
       "That folder is inside Moxel's own data folder, " + own + ", so it cannot be added as a library folder."},
  };
  const std::function<std::string(const std::string&)> bodies[] = {
      [](const std::string& path) {
        return nlohmann::json{{"path", path}}.dump();
      },
      [](const std::string& path) {
        return nlohmann::json{{"paths", {path}}}.dump();
      },
      [](const std::string& path) {
        return nlohmann::json{{"path", path}}.dump();
      },
  };
  const char* commands[] = {"add_folder", "scan_folders", "set_master_folder"};
  for (std::size_t i = 0; i < std::size(commands); ++i)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(commands[i]) + " " + c.path);
      const auto answer = answer_to(commands[i], bodies[i](c.path));
      EXPECT_EQ(answer.first, 400);
      EXPECT_EQ(answer.second, nlohmann::json(c.sentence).dump());
    }
  EXPECT_EQ(answer_to("list_folders", "{}").second, "[]");
  EXPECT_EQ(answer_to("get_master_folder", "{}").second, "null");

  // A folder of the user's is taken by each of them, as one row.
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    const auto answer = answer_to(commands[i], bodies[i](photos.string()));
    EXPECT_EQ(answer.first, 200) << commands[i] << ": " << answer.second;
  }
  const auto folders = nlohmann::json::parse(answer_to("list_folders", "{}").second);
  ASSERT_EQ(folders.size(), 1u) << folders.dump();
  EXPECT_EQ(folders[0]["path"], fs::canonical(photos).string());
  EXPECT_EQ(answer_to("get_master_folder", "{}").second, nlohmann::json(fs::canonical(photos).string()).dump());
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
}

// The question service's address with a listener that takes connections and never answers.
class SilentService {
 public:
  SilentService() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 16), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentService() {
    for (int fd : taken_) close(fd);
    close(listener_);
  }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  std::string ask_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/ask"; }
  // Takes connections until `count` came; false when they did not come in time.
  bool wait_for(std::size_t count) {
    while (taken_.size() < count) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) <= 0) return false;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) taken_.push_back(fd);
    }
    return true;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> taken_;
};

// A quit while questions wait on a question service that never answers ends the run within a
// few seconds, not when the questions give up: the questions answer their failure as a status.
TEST_F(HeadlessRunTest, QuittingEndsWhileQuestionsWaitOnAServiceThatNeverAnswers) {
  SilentService service;
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime",
                 {"MOXEL_ASK_URL=" + service.ask_url()}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  const std::string body = R"({"installId":"0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b","body":"{\"question\":\"hello\"}"})";
  const std::string request = "POST /ipc/ask_moxel HTTP/1.1\r\nHost: " + ready->host() +
                              "\r\nX-Moxel-Token: " + ready->token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  std::vector<int> questions;
  for (int i = 0; i < 4; ++i) {
    const int fd = connect_to(*ready);
    ASSERT_GE(fd, 0);
    questions.push_back(fd);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  // All four are with the service when the run is told to end.
  ASSERT_TRUE(service.wait_for(4)) << read_text(errors);
  run.stop(SIGTERM);
  // A limit, well below the questions' own minute, that only a run held by the service reaches.
  const auto code = run.wait_exit(std::chrono::seconds(30));
  EXPECT_TRUE(code) << "the run still waited for the question service";
  EXPECT_EQ(code, 0);
  for (int fd : questions) {
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    // A question answered before the server went says the exchange failed; it is never an error.
    if (!reply.empty()) {
      EXPECT_NE(reply.find(R"("status":0)"), std::string::npos) << reply;
    }
  }
  if (code) {
    expect_clean_end(read_text(errors));
  }
}

// The whole life of a run: a library of real files is scanned and analysed with the test models,
// every built command answers, and a termination signal ends the run with nothing left behind.
TEST_F(HeadlessRunTest, ScansAnalysesAnswersEveryCommandAndStopsCleanly) {
  const fs::path data = root_ / "data";
  const fs::path photos = root_ / "photos";
  fs::create_directories(photos);
  const int sizes[][2] = {{320, 240}, {400, 300}, {480, 360}};
  for (const auto& size : sizes)
    ASSERT_TRUE(make_jpeg(photos / ("p" + std::to_string(size[0]) + ".jpg"), size[0], size[1]));
  moxel::app::testing::install_test_models(data, root_ / "table");
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime",
                 {"MOXEL_MODEL_TABLE=" + (root_ / "table").string()}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);

  auto scan = ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}");
  ASSERT_EQ(scan.first, 200) << scan.second;
  EXPECT_NE(scan.second.find("\"queued\":false"), std::string::npos) << scan.second;

  // Both analyses see every photo of the folder through.
  EXPECT_TRUE(wait_until_analysed(*ready, 3))
      << ipc(*ready, "analysis_status", "{}").second << ipc(*ready, "people_status", "{}").second << read_text(errors);

  // Each command answers, with its result or an argument error; a crash would end the answers.
  for (const auto& name : moxel::app::dispatch::command_names()) {
    if (name == "quit_app") continue;  // it ends the run; a test of its own calls it
    auto answer = ipc(*ready, name, "{}");
    EXPECT_TRUE(answer.first == 200 || answer.first == 400) << name << ": " << answer.first << " " << answer.second;
  }

  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// FIFOs named like photos used to hold the scan's readers in open() for ever, and the stop with them.
TEST_F(HeadlessRunTest, AFolderOfFifosStoresItsPhotoAndTheRunStopsAtOnce) {
  const fs::path photos = root_ / "photos";
  fs::create_directories(photos);
  ASSERT_TRUE(make_jpeg(photos / "real.jpg", 320, 240));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(mkfifo((photos / ("x" + std::to_string(i) + ".jpg")).c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", photos / "device.jpg");
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime", {}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  auto scan = ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}");
  ASSERT_EQ(scan.first, 200) << scan.second;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  auto count = [&] { return moxel::test_support::http_reply_body(ipc(*ready, "count_photos", "{}").second); };
  // The FIFOs get rows of their own, marked as never readable; the link to a device is not followed.
  while (count() != "9" && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count(), "9");

  // The readers held in open() would keep the run from ending at all; it ends, and cleanly.
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// Each row's file name and quick key, read from a run's library database beside it.
std::map<std::string, std::string> quick_keys_by_name(const fs::path& data) {
  std::map<std::string, std::string> keys;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data / "moxel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "the library database cannot be opened: " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return keys;
  }
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT path, coalesce(quick_key, '') FROM photos", -1, &rows, nullptr) == SQLITE_OK)
    while (sqlite3_step(rows) == SQLITE_ROW)
      keys[fs::path(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))).filename().string()] =
          reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
  else ADD_FAILURE() << sqlite3_errmsg(db);
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return keys;
}

// A file larger than any picture the decoders take, and a FIFO named like a photo, are looked at
// once: each gets its row, with nothing known, marked unreadable, and so leaves the photos still
// to key. Unmarked, the large one was offered again the moment it was done, for good, and the FIFO
// had no row at all.
TEST_F(HeadlessRunTest, FilesThatCanNeverBeReadAreStoredOnceAndMarkedUnreadable) {
  const fs::path data = root_ / "data", photos = root_ / "photos";
  fs::create_directories(photos);
  ASSERT_TRUE(make_jpeg(photos / "real.jpg", 320, 240));
  std::ofstream(photos / "huge.jpg") << "\xff\xd8\xff";
  fs::resize_file(photos / "huge.jpg", std::uintmax_t{600} << 20);  // sparse: no disk is filled
  ASSERT_EQ(mkfifo((photos / "pipe.jpg").c_str(), 0600), 0);
  moxel::app::testing::install_test_models(data, root_ / "table");
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime",
                 {"MOXEL_MODEL_TABLE=" + (root_ / "table").string()}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  ASSERT_EQ(ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}").first, 200);

  // Both analyses count every row through, the two unreadable ones as done.
  EXPECT_TRUE(wait_until_analysed(*ready, 3))
      << ipc(*ready, "analysis_status", "{}").second << ipc(*ready, "people_status", "{}").second << read_text(errors);

  const auto keys = quick_keys_by_name(data);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.at("huge.jpg"), "!unreadable");
  EXPECT_EQ(keys.at("pipe.jpg"), "!unreadable");
  EXPECT_TRUE(keys.at("real.jpg").starts_with(std::to_string(fs::file_size(photos / "real.jpg")) + ":"))
      << keys.at("real.jpg");
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// A run's event stream as the front end reads it, gathered on a thread of its own.
class EventStream {
 public:
  explicit EventStream(const Ready& ready) : fd_(connect_to(ready)) {
    const std::string request = "GET /events HTTP/1.1\r\nHost: " + ready.host() + "\r\nX-Moxel-Token: " + ready.token +
                                "\r\nAccept: text/event-stream\r\n\r\n";
    if (fd_ >= 0) (void)!write(fd_, request.data(), request.size());
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~EventStream() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits for the stream's opening comment, sent once the run has taken the stream on: every
  // event from then on reaches it.
  bool subscribed() {
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(": connected") != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The data of every event named `name` so far, in order.
  std::vector<std::string> data_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    const std::string head = "event: " + name + "\ndata: ";
    for (std::size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
      const std::size_t start = at + head.size(), end = text_.find('\n', start);
      if (end == std::string::npos) break;
      found.push_back(text_.substr(start, end - start));
    }
    return found;
  }

  // Waits until an event named `name` came whose data holds `wanted`, and gives that data.
  std::optional<std::string> wait_for(const std::string& name, const std::string& wanted) {
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      for (const auto& data : data_of(name))
        if (data.find(wanted) != std::string::npos) return data;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

// A folder that cannot be read is named, in the library's scan errors and in an import source's
// warning, instead of being left out with its photos in silence. Run as root (as CI runs it), the
// program is started without the two capabilities that would read the folder anyway.
TEST_F(HeadlessRunTest, FoldersThatCannotBeReadAreNamedByTheScanAndTheImportRead) {
  const fs::path photos = root_ / "photos", card = root_ / "card";
  fs::create_directories(photos / "closed");
  ASSERT_TRUE(make_jpeg(photos / "real.jpg", 320, 240));
  ASSERT_TRUE(make_jpeg(photos / "closed" / "inside.jpg", 320, 240));
  fs::create_directories(card / "DCIM" / "shut");
  ASSERT_TRUE(make_jpeg(card / "DCIM" / "c1.jpg", 320, 240));
  ASSERT_TRUE(make_jpeg(card / "DCIM" / "shut" / "c2.jpg", 320, 240));
  fs::permissions(photos / "closed", fs::perms::none);
  fs::permissions(card / "DCIM" / "shut", fs::perms::none);
  struct Reopen {
    std::vector<fs::path> folders;
    ~Reopen() {
      for (const auto& folder : folders) fs::permissions(folder, fs::perms::owner_all);
    }
  } reopen{{photos / "closed", card / "DCIM" / "shut"}};
  std::vector<std::string> launcher;
  if (geteuid() == 0)
    launcher = {
        "setpriv", "--inh-caps", "-dac_override,-dac_read_search", "--bounding-set", "-dac_override,-dac_read_search",
        "--"};
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime", {}, errors, launcher);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  EventStream events(*ready);
  ASSERT_TRUE(events.subscribed());

  ASSERT_EQ(ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}").first, 200);
  ASSERT_TRUE(events.wait_for("scan-done", ""));
  const auto scan_errors = events.data_of("scan-error");
  ASSERT_EQ(scan_errors.size(), 1u) << read_text(errors);
  EXPECT_NE(scan_errors[0].find("1 folder was left out"), std::string::npos) << scan_errors[0];
  EXPECT_NE(scan_errors[0].find((photos / "closed").string() + ": Permission denied"), std::string::npos)
      << scan_errors[0];

  const auto opened = ipc(*ready, "import_open", "{\"path\":\"" + card.string() + "\",\"label\":null}");
  ASSERT_EQ(opened.first, 200) << opened.second;
  const auto done = events.wait_for("import-scan-done", "");
  ASSERT_TRUE(done) << read_text(errors);
  EXPECT_NE(done->find("1 folder was left out"), std::string::npos) << *done;
  EXPECT_NE(done->find((card / "DCIM" / "shut").string() + ": Permission denied"), std::string::npos) << *done;

  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// Each row's file name and photo id, read from a run's library database beside it.
std::map<std::string, long> photo_ids_by_name(const fs::path& data) {
  std::map<std::string, long> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data / "moxel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "the library database cannot be opened: " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return ids;
  }
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT path, id FROM photos", -1, &rows, nullptr) == SQLITE_OK)
    while (sqlite3_step(rows) == SQLITE_ROW)
      ids[fs::path(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))).filename().string()] =
          static_cast<long>(sqlite3_column_int64(rows, 1));
  else ADD_FAILURE() << sqlite3_errmsg(db);
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return ids;
}

// Files named like photos that no read will ever give a picture of: a FIFO, a socket, a device and
// a file nobody may read. Each is looked at once and marked, so that the analyses and the duplicate
// keys count every row through; a socket used to count as a read that may pass later, held both
// counts one short for good and had its row stored again by the retry after it was deleted. Run as
// root (as CI runs it), the program is started without the two capabilities that would read the
// closed file anyway.
TEST_F(HeadlessRunTest, FilesThatNoReadGivesArePhotosMarkedOnceAndADeletedOneStaysMissing) {
  const fs::path data = root_ / "data", photos = root_ / "photos";
  fs::create_directories(photos);
  ASSERT_TRUE(make_jpeg(photos / "real.jpg", 320, 240));
  std::vector<std::string> marked = {"fifo.jpg", "socket.jpg", "closed.jpg"};
  ASSERT_EQ(mkfifo((photos / "fifo.jpg").c_str(), 0600), 0);
  {
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string where = (photos / "socket.jpg").string();
    ASSERT_LT(where.size(), sizeof address.sun_path);
    where.copy(address.sun_path, where.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << where;
    close(listening);  // the socket's entry stays in the folder
  }
  // A device entry can only be made with the right to make one (root, as CI runs it); a link to one
  // is never followed by the scan.
  if (mknod((photos / "device.jpg").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) marked.push_back("device.jpg");
  else
    std::cout << "[ SKIPPED  ] the device row: no device entry can be made here ("
              << std::generic_category().message(errno) << ")\n";
  ASSERT_TRUE(make_jpeg(photos / "closed.jpg", 400, 300));
  fs::permissions(photos / "closed.jpg", fs::perms::none);
  std::vector<std::string> launcher;
  if (geteuid() == 0)
    launcher = {
        "setpriv", "--inh-caps", "-dac_override,-dac_read_search", "--bounding-set", "-dac_override,-dac_read_search",
        "--"};
  moxel::app::testing::install_test_models(data, root_ / "table");
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime",
                 {"MOXEL_MODEL_TABLE=" + (root_ / "table").string()}, errors, launcher);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  EventStream events(*ready);
  ASSERT_TRUE(events.subscribed());
  ASSERT_EQ(ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}").first, 200);

  const long rows = static_cast<long>(marked.size()) + 1;
  EXPECT_TRUE(wait_until_analysed(*ready, rows))
      << ipc(*ready, "analysis_status", "{}").second << ipc(*ready, "people_status", "{}").second << read_text(errors);
  const auto keyed_all = [&] {
    auto status = ipc(*ready, "duplicate_status", "{}");
    return status.first == 200 && json_number(status.second, "total") == rows &&
           json_number(status.second, "done") == rows;
  };
  const auto deadline = Clock::now() + kDeadline;
  while (!keyed_all() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(keyed_all()) << ipc(*ready, "duplicate_status", "{}").second;

  const auto keys = quick_keys_by_name(data);
  const auto ids = photo_ids_by_name(data);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(rows));
  const std::string token_header = "X-Moxel-Token: " + ready->token + "\r\n";
  for (const auto& name : marked) {
    EXPECT_EQ(keys.at(name), "!unreadable") << name;
    // What is no file at all has no picture to make: a 4xx, as a FIFO always had.
    if (name == "closed.jpg") continue;
    EXPECT_EQ(http(*ready, get(*ready, "/moxel/grid/" + std::to_string(ids.at(name)), token_header)).first, 415)
        << name;
  }

  // Deleted, the socket's row is marked missing by the next scan, and nothing stores it again.
  fs::remove(photos / "socket.jpg");
  ASSERT_EQ(ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}").first, 200);
  const auto scans_done = [&] { return events.data_of("scan-done").size(); };
  const auto scan_deadline = Clock::now() + kDeadline;
  while (scans_done() < 2 && Clock::now() < scan_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(scans_done(), 2u) << read_text(errors);
  EXPECT_TRUE(wait_until_analysed(*ready, rows - 1)) << ipc(*ready, "analysis_status", "{}").second;
  const auto socket_row = ipc(*ready, "get_photo", "{\"id\":" + std::to_string(ids.at("socket.jpg")) + "}");
  EXPECT_NE(socket_row.second.find("\"missing\":true"), std::string::npos) << socket_row.second;

  fs::permissions(photos / "closed.jpg", fs::perms::owner_read | fs::perms::owner_write);
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// A temporary whose writer has ended but is not reaped yet (its id still answers kill(pid, 0)) is
// swept by the next start like any other leftover, instead of staying for good while its folder
// left the record of folders to sweep.
TEST_F(HeadlessRunTest, TheStartSweepsTheTemporaryOfAWriterThatEndedButIsNotReapedYet) {
  const fs::path data = root_ / "data", stick = root_ / "Stick";
  fs::create_directories(stick);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  // What a run that was killed while copying to the stick left in its data folder.
  const pid_t noting = fork();
  if (noting == 0) {
    (void)moxel::core::keep_part_folder_record(data / "part-folders");
    moxel::core::note_part_folder(stick, ".moxel-copy-");
    _exit(0);
  }
  ASSERT_EQ(waitpid(noting, nullptr, 0), noting);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(kill(ended, 0), 0);
  const fs::path left = stick / (".moxel-copy-" + std::to_string(ended) + "-0.part");
  std::ofstream(left) << "half a photo";

  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime", {}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (fs::exists(left) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(left));
  waitpid(ended, nullptr, 0);
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// Makes `count` pictures of ffmpeg's moving test pattern, each its own, named `stem`00.jpg, ….
// `extra` goes before the output (a filter, a quality).
bool make_jpegs(const fs::path& folder, const std::string& stem, int count, const std::string& pattern,
                const std::string& size = "1600x1200", const std::vector<std::string>& extra = {}) {
  fs::create_directories(folder);
  std::vector<std::string> args = {"ffmpeg",    "-v",
                                   "error",     "-y",
                                   "-f",        "lavfi",
                                   "-i",        pattern + "=size=" + size + ":rate=4",
                                   "-frames:v", std::to_string(count)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back((folder / (stem + "%02d.jpg")).string());
  return moxel::test_support::run_tool(args);
}

// Ending a run while its long jobs work stops each of them and joins its threads before the
// services they use go: nothing outlives the run. An import source and a zip are never open at
// once, so the keep and the extraction each end a run of their own beside the other jobs.
TEST_F(HeadlessRunTest, EndingARunStopsEveryLongJobAndLeavesNoThreadBehind) {
  const fs::path photos = root_ / "photos", card = root_ / "card", home = root_ / "home";
  ASSERT_TRUE(make_jpegs(photos, "p", 24, "testsrc"));
  ASSERT_TRUE(make_jpegs(card, "c", 24, "testsrc2"));
  ASSERT_TRUE(make_jpegs(home / "Pictures" / "Trip", "h", 4, "testsrc"));
  const fs::path zip = root_ / "card.zip";
  ASSERT_TRUE(moxel::test_support::zip_folder(card, zip));
  auto body_of = [](const std::pair<int, std::string>& reply) {
    return moxel::test_support::http_reply_body(reply.second);
  };

  for (const bool zip_run : {false, true}) {
    SCOPED_TRACE(zip_run ? "with a zip extraction" : "with an import keep");
    const fs::path data = root_ / (zip_run ? "data-zip" : "data-keep");
    const fs::path sync = root_ / (zip_run ? "sync-zip" : "sync-keep");
    fs::create_directories(sync);
    const fs::path errors = root_ / (zip_run ? "errors-zip.txt" : "errors-keep.txt");
    ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime", {"HOME=" + home.string()}, errors);
    auto ready = parse_ready(run.first_line());
    ASSERT_TRUE(ready) << read_text(errors);

    auto scan = ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}");
    ASSERT_EQ(scan.first, 200) << scan.second;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto counted = [&] { return std::atol(body_of(ipc(*ready, "count_photos", "{}")).c_str()); };
    while (counted() < 24 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(counted(), 24);
    auto folders = nlohmann::json::parse(body_of(ipc(*ready, "list_folders", "{}")));
    ASSERT_EQ(folders.size(), 1u);
    const std::string library = std::to_string(folders[0]["id"].get<long>());
    std::string ids;
    for (const auto& photo : nlohmann::json::parse(body_of(ipc(*ready, "list_photos", R"({"offset":0,"limit":50})"))))
      ids += (ids.empty() ? "" : ",") + std::to_string(photo["id"].get<long>());

    auto indexed = ipc(*ready, "mosaic_index", R"({"source":{"which":"library"}})");
    ASSERT_EQ(indexed.first, 200) << indexed.second;
    // The build answers only when it ends, so its answer is not waited for.
    const std::string build_args =
        R"({"args":{"source":{"which":"library"},"target":)" + ids.substr(0, ids.find(',')) +
        R"(,"focus_x":0.5,"focus_y":0.5,"zoom":1,"paper_w_mm":400,"paper_h_mm":300,"dpi":150,"tile_mm":5,"gap":0,"blend":0.25}})";
    const int build = connect_to(*ready);
    ASSERT_GE(build, 0);
    const std::string build_request =
        "POST /ipc/mosaic_build HTTP/1.1\r\nHost: " + ready->host() + "\r\nX-Moxel-Token: " + ready->token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(build_args.size()) +
        "\r\nConnection: close\r\n\r\n" + build_args;
    ASSERT_EQ(write(build, build_request.data(), build_request.size()), static_cast<ssize_t>(build_request.size()));

    const std::string opts = R"({"size":"smaller","to_jpg":true,"names":"keep","layout":"flat",)"
                             R"("include_private":false,"include_hidden":false,"list_file":true})";
    std::string export_args = "{\"ids\":[";
    export_args.append(ids).append("],\"opts\":").append(opts).append(",\"to\":{\"kind\":\"folder\",\"path\":\"");
    export_args.append((root_ / (zip_run ? "out-zip" : "out-keep")).string()).append("\"}}");
    auto exported = ipc(*ready, "export_run", export_args);
    EXPECT_EQ(exported.first, 200) << exported.second;
    EXPECT_EQ(ipc(*ready, "set_master_folder", "{\"path\":\"" + sync.string() + "\"}").first, 200);
    EXPECT_EQ(ipc(*ready, "set_folder_feeds", "{\"id\":" + library + ",\"feeds\":true}").first, 200);
    auto copied = ipc(*ready, "copy_to_master", "{}");
    EXPECT_EQ(copied.first, 200) << copied.second;
    auto suggested = ipc(*ready, "suggest_folders", "{}");
    EXPECT_EQ(suggested.first, 200) << suggested.second;

    if (zip_run) {
      auto extracting = ipc(*ready, "import_zip_extract", "{\"path\":\"" + zip.string() + "\"}");
      EXPECT_EQ(extracting.first, 200) << extracting.second;
    } else {
      auto opened = ipc(*ready, "import_open", "{\"path\":\"" + card.string() + "\"}");
      ASSERT_EQ(opened.first, 200) << opened.second;
      const std::string source = body_of(opened);
      // The keep takes what the read of the source found.
      auto read = [&] {
        auto sources = nlohmann::json::parse(body_of(ipc(*ready, "import_sources", "{}")));
        return sources.size() == 1 && !sources[0]["scanning"].get<bool>() &&
               sources[0]["summary"]["new"].get<long>() >= 24;
      };
      while (!read() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(read());
      std::string keep_args = "{\"source\":";
      keep_args.append(source).append(",\"which\":\"new\",\"dest\":").append(library).append(",\"layout\":\"flat\"}");
      auto kept = ipc(*ready, "import_keep", keep_args);
      EXPECT_EQ(kept.first, 200) << kept.second;
    }

    run.stop(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0);
    close(build);
    expect_clean_end(read_text(errors));
  }
}

TEST_F(HeadlessRunTest, AnInterruptEndsARunCleanly) {
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime", {}, errors);
  ASSERT_TRUE(parse_ready(run.first_line())) << read_text(errors);
  run.stop(SIGINT);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// A variable a test sets changes what the run does with nothing on screen: the log says so at start.
TEST_F(HeadlessRunTest, TheStartLogNamesEachTestVariableInEffect) {
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime",
                 {"MOXEL_ASK_URL=http://127.0.0.1:9/ask", "MOXEL_STANDINS=all", "MOXEL_MAIL_CA_FILE="}, errors);
  ASSERT_TRUE(parse_ready(run.first_line())) << read_text(errors);
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  const std::string log = read_text(errors);
  for (const char* line : {"[environment] MOXEL_ASK_URL=http://127.0.0.1:9/ask replaces the setting ask.url\n",
                           "[environment] MOXEL_STANDINS=all replaces the desktop facilities it names (or all) with "
                           "recording stand-ins\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  // An empty variable is not in effect, which the log says; the desktop's own variables are not
  // the log's business.
  EXPECT_NE(log.find("[environment] MOXEL_MAIL_CA_FILE is empty, which counts as unset\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[environment] XDG_RUNTIME_DIR"), std::string::npos) << log;

  // An address with a user part is no address the program goes to: the start ends, saying why,
  // and the password in it is written nowhere.
  const fs::path refused_errors = root_ / "refused-errors.txt";
  ProgramRun refused({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime",
                     {"MOXEL_ASK_URL=http://u:secret@127.0.0.1:9/ask"}, refused_errors);
  EXPECT_EQ(refused.wait_exit(), 1);
  const std::string refused_log = read_text(refused_errors);
  EXPECT_NE(refused_log.find("[environment] MOXEL_ASK_URL=http://127.0.0.1:9/ask replaces the setting ask.url\n"),
            std::string::npos)
      << refused_log;
  EXPECT_NE(refused_log.find("Moxel cannot start: MOXEL_ASK_URL is set to an address Moxel does not go to"),
            std::string::npos)
      << refused_log;
  EXPECT_EQ(refused_log.find("secret"), std::string::npos) << refused_log;

  // Set but empty, an address is no address either: the start ends rather than go to the real
  // service, the setting's default.
  const fs::path empty_errors = root_ / "empty-errors.txt";
  ProgramRun empty({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime", {"MOXEL_ASK_URL="},
                   empty_errors);
  EXPECT_EQ(empty.wait_exit(), 1);
  const std::string empty_log = read_text(empty_errors);
  EXPECT_NE(empty_log.find("[environment] MOXEL_ASK_URL= replaces the setting ask.url\n"), std::string::npos)
      << empty_log;
  EXPECT_NE(empty_log.find("Moxel cannot start: MOXEL_ASK_URL is set to an address Moxel does not go to"),
            std::string::npos)
      << empty_log;
}

TEST_F(HeadlessRunTest, QuitAppEndsAnyRunAfterItsLogLine) {
  const fs::path errors = root_ / "errors.txt";
  const fs::path data = root_ / "data";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime", {}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  ipc(*ready, "quit_app", "{}");
  EXPECT_EQ(run.wait_exit(), 0);
  const std::string log = read_text(data / "slideshow" / "screen-saver.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d+ quit\n)"))) << log;
  expect_clean_end(read_text(errors));
}

TEST_F(HeadlessRunTest, WindowlessModesEndAtOnce) {
  // Without a library the daily photo has nothing to show and makes none.
  ProgramRun daily({"--daily-photo", "--data-dir", (root_ / "daily").string()}, root_ / "runtime");
  EXPECT_EQ(daily.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(root_ / "daily" / "moxel.db"));
  ProgramRun preview({"/p:42", "--data-dir", (root_ / "preview").string()}, root_ / "runtime");
  EXPECT_EQ(preview.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(root_ / "preview"));
}

TEST_F(HeadlessRunTest, AWindowedStartWithoutADisplaySaysWhyAndServesItsPages) {
  ProgramRun run({"--data-dir", (root_ / "data").string()}, root_ / "runtime");
  EXPECT_TRUE(
      run.error_output_holds("Moxel found no display to open its window on, so it serves its pages without one."));
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ipc(*ready, "count_photos", "{}").first, 200);
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST_F(HeadlessRunTest, SetUpFailureEndsTheRun) {
  std::ofstream(root_ / "blocker") << "x";
  ProgramRun run({"--headless", "--data-dir", (root_ / "blocker" / "data").string()}, root_ / "runtime");
  EXPECT_TRUE(run.error_output_holds("Failed to setup app: "));
  EXPECT_EQ(run.wait_exit(), 1);
}

// Waits for a run started with MOXEL_PAUSE_BEFORE_PUBLISHING to stop itself before one of our
// temporaries takes its final name: the program says which on standard error and then stops, so a
// kill lands while a written temporary is there, a point the program reports, never a guessed time.
// Answers the temporary, seen to be there; none when no stop came in time, or `gave_up` said the
// job ended without one.
std::optional<fs::path> wait_for_publishing_pause(pid_t pid, const fs::path& errors, std::chrono::seconds limit,
                                                  const std::function<bool()>& gave_up) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t seen = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (seen == pid && !WIFSTOPPED(status)) return std::nullopt;  // it ended instead
    if (seen == pid) {
      const auto logged = moxel::test_support::last_logged(errors, "[test] paused before publishing ");
      if (!logged) return std::nullopt;  // stopped by someone else
      const fs::path temporary = *logged;
      struct stat facts {};
      if (lstat(temporary.c_str(), &facts) != 0) return std::nullopt;
      return temporary;
    }
    if (gave_up()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Our temporaries in the folders and below them.
std::vector<fs::path> temporaries_below(const std::vector<fs::path>& folders) {
  std::vector<fs::path> found;
  for (const auto& folder : folders) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".moxel-") && name.ends_with(".part")) found.push_back(it->path());
    }
  }
  return found;
}

// The files of a folder and below that a user sees (no name starting with a dot).
std::vector<fs::path> visible_files_below(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error, kind;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(kind) && !it->path().filename().string().starts_with(".")) found.push_back(it->path());
  return found;
}

// Twenty runs killed with SIGKILL while a keep, an export (to a folder or a zip), a zip extraction
// or a save (an edited copy, a collage, a mosaic) had a written temporary in a folder of the
// user's, about to take its final name: after the next start none of them is left, and every file
// under a final name is whole.
TEST_F(HeadlessRunTest, KilledJobsLeaveNoTemporaryAfterTheNextStartAndNoPartPicture) {
  const fs::path library = root_ / "Pictures", exports = root_ / "Exported", zips = root_ / "Zips",
                 saved = root_ / "Saved", data = root_ / "data", inbox = data / "inbox";
  // Noise keeps the files large, so that each is written for a while.
  const std::vector<std::string> noisy = {"-vf", "noise=alls=60:allf=t+u", "-q:v", "2"};
  ASSERT_TRUE(make_jpegs(library, "p", 24, "testsrc", "1600x1200", noisy));
  // Each keep has a card of its own, of photos of its own (its own noise): the copies a killed keep
  // finished before the stop took hold are no longer new to the next one, which would then copy
  // nothing.
  std::vector<fs::path> cards;
  for (int i = 1; i <= 4; ++i) {
    cards.push_back(root_ / ("card-" + std::to_string(i)));
    const std::vector<std::string> own_noise = {"-vf", "noise=alls=60:allf=t+u:all_seed=" + std::to_string(i), "-q:v",
                                                "2"};
    ASSERT_TRUE(make_jpegs(cards.back(), "c" + std::to_string(i) + "-", 16, "testsrc2", "2400x1600", own_noise));
  }
  for (const auto& folder : {exports, zips, saved}) fs::create_directories(folder);
  const fs::path zip = root_ / "card.zip";
  ASSERT_TRUE(moxel::test_support::zip_folder(cards[0], zip));
  std::set<std::string> originals;
  std::vector<fs::path> photo_folders = cards;
  photo_folders.push_back(library);
  for (const auto& folder : photo_folders)
    for (const auto& entry : fs::directory_iterator(folder))
      originals.insert(moxel::core::sha256_hex_of_bytes(read_text(entry.path())));
  // Model files that cannot be had: the runs analyse nothing beside the jobs.
  const fs::path table = root_ / "table";
  std::ofstream(table) << moxel::analysis::kSearchModelVersion << " vision.onnx http://127.0.0.1:1/vision.onnx 1 "
                       << std::string(64, '0') << '\n'
                       << moxel::analysis::kFaceModelVersion << " yunet.onnx http://127.0.0.1:1/yunet.onnx 1 "
                       << std::string(64, '0') << '\n';

  const auto until = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  std::unique_ptr<ProgramRun> run;
  std::optional<Ready> ready;
  fs::path errors;
  int runs = 0;
  const auto call = [&](const std::string& name, const nlohmann::json& args) {
    const auto reply = ipc(*ready, name, args.dump());
    return std::pair{reply.first, moxel::test_support::http_reply_body(reply.second)};
  };
  // A start, answered once set-up is done and commands reach the library.
  const auto start = [&] {
    errors = root_ / ("errors-" + std::to_string(++runs) + ".txt");
    const std::string pause_in = std::string(moxel::core::kEnvPauseBeforePublishing.name) + "=" + library.string() +
                                 ":" + exports.string() + ":" + zips.string() + ":" + saved.string() + ":" +
                                 inbox.string();
    run = std::make_unique<ProgramRun>(
        std::vector<std::string>{"--headless", "--data-dir", data.string()}, root_ / "runtime",
        std::vector<std::string>{"MOXEL_MODEL_TABLE=" + table.string(), pause_in}, errors);
    ready = parse_ready(run->first_line());
    ASSERT_TRUE(ready) << read_text(errors);
    ASSERT_TRUE(
        until([&] { return call("count_photos", nlohmann::json::object()).first == 200; }, std::chrono::seconds(60)))
        << read_text(errors);
  };

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(call("scan_folders", {{"paths", {library.string()}}}).first, 200);
  ASSERT_TRUE(
      until([&] { return call("count_photos", nlohmann::json::object()).second == "24"; }, std::chrono::seconds(120)));
  const auto folders = nlohmann::json::parse(call("list_folders", nlohmann::json::object()).second);
  ASSERT_EQ(folders.size(), 1u);
  const long library_id = folders[0]["id"].get<long>();
  std::vector<long> ids;
  for (const auto& photo : nlohmann::json::parse(call("list_photos", {{"offset", 0}, {"limit", 50}}).second))
    ids.push_back(photo["id"].get<long>());
  ASSERT_EQ(ids.size(), 24u);
  // The mosaic is built once; its saves are the trials.
  const auto indexed = call("mosaic_index", {{"source", {{"which", "library"}}}});
  ASSERT_EQ(indexed.first, 200) << indexed.second;
  const nlohmann::json mosaic = {{"source", {{"which", "library"}}},
                                 {"target", ids[0]},
                                 {"focus_x", 0.5},
                                 {"focus_y", 0.5},
                                 {"zoom", 1},
                                 {"paper_w_mm", 400},
                                 {"paper_h_mm", 300},
                                 {"dpi", 150},
                                 {"tile_mm", 5},
                                 {"gap", 0},
                                 {"blend", 0.25}};
  const auto built = call("mosaic_build", {{"args", mosaic}});
  ASSERT_EQ(built.first, 200) << built.second;

  const auto choice = [&](const std::string& name) {
    return nlohmann::json{{"dir", saved.string()}, {"name", name}, {"format", "png"},  {"quality", 92},
                          {"today", nullptr},      {"tag", ""},    {"library", false}, {"show", false}};
  };
  nlohmann::json frames = nlohmann::json::array();
  for (int i = 0; i < 4; ++i) {
    const int row = i / 2, column = i % 2;  // two by two
    frames.push_back({{"photo_id", ids[1 + i]},
                      {"x", column * 0.5},
                      {"y", row * 0.5},
                      {"w", 0.5},
                      {"h", 0.5},
                      {"focus_x", 0.5},
                      {"focus_y", 0.5},
                      {"zoom", 1}});
  }
  const nlohmann::json collage = {{"paper_w_mm", 400},          {"paper_h_mm", 300}, {"dpi", 200},
                                  {"background", "#102030"},    {"corner_mm", 0},    {"border_mm", 0},
                                  {"border_colour", "#ffffff"}, {"shadow", false},   {"frames", frames}};
  const nlohmann::json export_options = {{"size", "original"}, {"to_jpg", false},          {"names", "keep"},
                                         {"layout", "flat"},   {"include_private", false}, {"include_hidden", false},
                                         {"list_file", false}};
  long source = 0;
  std::size_t keeps = 0;
  // One source at a time: a zip is opened only while no other source is, and each keep its own card.
  const auto close_source = [&] {
    if (source == 0) return;
    ASSERT_EQ(call("import_close", {{"id", source}}).first, 200);
    source = 0;
  };
  // Each trial's last call starts the job that is caught. It is made on a thread of its own: the
  // program may stop itself before it has answered, and the test waits for that stop, not for the
  // answer.
  using Ask = std::pair<std::string, nlohmann::json>;
  const auto keep = [&] {
    close_source();
    ASSERT_FALSE(HasFatalFailure());
    const auto opened = call("import_open", {{"path", cards[keeps++].string()}, {"label", nullptr}});
    ASSERT_EQ(opened.first, 200) << opened.second;
    source = std::stol(opened.second);
    ASSERT_TRUE(until(
        [&] {
          const auto sources = nlohmann::json::parse(call("import_sources", nlohmann::json::object()).second);
          return sources.size() == 1 && !sources[0]["scanning"].get<bool>();
        },
        std::chrono::seconds(60)));
  };
  const auto keep_ask = [&] {
    return Ask{"import_keep", {{"source", source}, {"which", "new"}, {"dest", library_id}, {"layout", "flat"}}};
  };
  const auto extract_ask = [&] { return Ask{"import_zip_extract", {{"path", zip.string()}}}; };
  int exports_made = 0;
  const auto export_ask = [&](const std::string& kind) {
    const std::string path =
        kind == "zip" ? (zips / ("photos-" + std::to_string(++exports_made) + ".zip")).string() : exports.string();
    return Ask{"export_run", {{"ids", ids}, {"opts", export_options}, {"to", {{"kind", kind}, {"path", path}}}}};
  };

  struct Trial {
    std::string what;
    std::function<void()> prepare;  // what comes before the job, if anything
    std::function<Ask()> ask;       // the call that starts it
    bool answers_first;             // a job answers as it starts; a save answers only after its file took its name
  };
  const nlohmann::json edit = {{"id", ids[0]}, {"recipe", {{"turn", 0}}}, {"choice", choice("Edit")}};
  const nlohmann::json page = {{"args", collage}, {"choice", choice("Collage")}};
  const nlohmann::json mosaic_save = {{"choice", choice("Mosaic")}};
  const auto save_ask = [](const std::string& name, const nlohmann::json& args) {
    return [name, args] { return Ask{name, args}; };
  };
  std::vector<Trial> trials;
  trials.reserve(20);
  for (int i = 0; i < 4; ++i) trials.push_back({"keep", keep, keep_ask, true});
  for (int i = 0; i < 4; ++i) trials.push_back({"zip extraction", close_source, extract_ask, true});
  for (int i = 0; i < 2; ++i) {
    trials.push_back({"export to a folder", {}, [&] { return export_ask("folder"); }, true});
    trials.push_back({"export to a zip", {}, [&] { return export_ask("zip"); }, true});
  }
  for (int i = 0; i < 3; ++i) trials.push_back({"edited copy", {}, save_ask("edit_save_copy", edit), false});
  for (int i = 0; i < 3; ++i) trials.push_back({"collage", {}, save_ask("save_collage", page), false});
  for (int i = 0; i < 2; ++i) trials.push_back({"mosaic", {}, save_ask("mosaic_save", mosaic_save), false});
  ASSERT_EQ(trials.size(), 20u);

  const std::vector<fs::path> watched = {library, exports, zips, saved, inbox};
  int killed = 0;
  for (const Trial& trial : trials) {
    SCOPED_TRACE(trial.what + ", run " + std::to_string(runs));
    if (trial.prepare) {
      trial.prepare();
      ASSERT_FALSE(HasFatalFailure());
    }
    std::atomic<bool> answered{false};
    std::pair<int, std::string> answer;
    std::thread asking([&answered, &answer, asked = trial.ask(), at = *ready] {
      answer = ipc(at, asked.first, asked.second.dump());
      answered = true;
    });
    // Caught: the stop came. Given up: the job could not start, or a save ended without a stop.
    const auto temporary = wait_for_publishing_pause(run->pid(), errors, std::chrono::seconds(180), [&] {
      return answered && (!trial.answers_first || answer.first != 200);
    });
    run->stop(SIGKILL);
    run->wait_exit();
    asking.join();
    ASSERT_TRUE(temporary) << "the run did not pause before publishing a temporary; the call answered " << answer.first
                           << " " << answer.second << "\n"
                           << read_text(errors);
    ++killed;

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(until([&] { return temporaries_below(watched).empty(); }, std::chrono::seconds(60)))
        << temporaries_below(watched).front() << " stayed after " << temporary->filename();
    // Whole files only: copies that are the bytes of an original, zips that end with their
    // directory, pictures that end as their format ends.
    for (const auto& folder : {library, exports, inbox})
      for (const auto& file : visible_files_below(folder))
        EXPECT_TRUE(originals.contains(moxel::core::sha256_hex_of_bytes(read_text(file)))) << file;
    for (const auto& file : visible_files_below(zips)) {
      const std::string bytes = read_text(file);
      EXPECT_NE(bytes.find("PK\x05\x06", bytes.size() > 64 ? bytes.size() - 64 : 0), std::string::npos) << file;
    }
    for (const auto& file : visible_files_below(saved)) {
      const std::string bytes = read_text(file);
      EXPECT_TRUE(bytes.starts_with("\x89PNG") && bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0)
          << file << " (" << bytes.size() << " bytes)";
    }
  }
  EXPECT_EQ(killed, 20);
  run->stop(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0);
}

// A discard asked while the read of an extracted zip's Inbox folder is under way is refused and
// changes nothing: the read goes on to its end and lists every photo, with no warning. The refusal
// used to stop the read, so that the source showed a part of its photos as if that were all. The
// read is held, after it found the files and before it stored any, until the test lets it go on.
TEST_F(HeadlessRunTest, ARefusedDiscardLeavesTheReadOfTheSourceWhole) {
  const fs::path card = root_ / "card", zip = root_ / "card.zip", hold = root_ / "hold";
  ASSERT_TRUE(make_jpegs(card, "c", 12, "testsrc2", "320x240"));
  ASSERT_TRUE(moxel::test_support::zip_folder(card, zip));
  std::ofstream(hold) << "held";
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime",
                 {std::string(moxel::core::kEnvHoldSourceRead.name) + "=" + hold.string()}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  EventStream events(*ready);
  ASSERT_TRUE(events.subscribed());
  const auto call = [&](const std::string& name, const nlohmann::json& args) {
    const auto reply = ipc(*ready, name, args.dump());
    return std::pair{reply.first, moxel::test_support::http_reply_body(reply.second)};
  };

  const auto extracted = call("import_zip_extract", {{"path", zip.string()}});
  ASSERT_EQ(extracted.first, 200) << extracted.second;
  const std::string source = extracted.second;
  const std::string held = "[test] holding the read of source " + source + " while ";
  ASSERT_TRUE(moxel::test_support::wait_for_logged(errors, held, kDeadline)) << read_text(errors);
  const auto sources = nlohmann::json::parse(call("import_sources", nlohmann::json::object()).second);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_TRUE(sources[0]["scanning"].get<bool>()) << sources;

  const auto refused = call("import_discard", {{"id", std::stol(source)}});
  EXPECT_EQ(refused.first, 400) << refused.second;
  EXPECT_NE(refused.second.find("That is still being read; try again in a moment."), std::string::npos)
      << refused.second;

  fs::remove(hold);
  const auto done = events.wait_for("import-scan-done", "");
  ASSERT_TRUE(done) << read_text(errors);
  const auto finished = nlohmann::json::parse(*done);
  EXPECT_EQ(finished["source"].get<long>(), std::stol(source));
  EXPECT_TRUE(finished["error"].is_null()) << *done;
  EXPECT_TRUE(finished["warning"].is_null()) << *done;
  EXPECT_EQ(finished["summary"]["photos"].get<long>(), 12) << *done;
  const auto after = nlohmann::json::parse(call("import_sources", nlohmann::json::object()).second);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after[0]["scanning"].get<bool>()) << after;
  EXPECT_EQ(after[0]["summary"]["photos"].get<long>(), 12) << after;

  // Once the read is done, the same discard removes the Inbox folder.
  const fs::path inbox_folder = after[0]["path"].get<std::string>();
  const auto discarded = call("import_discard", {{"id", std::stol(source)}});
  EXPECT_EQ(discarded.first, 200) << discarded.second;
  EXPECT_FALSE(fs::exists(inbox_folder)) << inbox_folder;
  EXPECT_EQ(nlohmann::json::parse(call("import_sources", nlohmann::json::object()).second).size(), 0u);

  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  expect_clean_end(read_text(errors));
}

// A regrouping of faces once held the end of a run for minutes (its main thread waiting for the
// analysis): told to end while one is under way, the run stops it with the analysis and ends. A
// suite of its own, so that ctest's time bound for it (bounded_suites.cmake) fails a hang.
class HeadlessRegroupingTest : public HeadlessRunTest {};

TEST_F(HeadlessRegroupingTest, ATerminationWhileFacesAreRegroupedEndsTheRun) {
  const fs::path hold = root_ / "hold";
  std::ofstream(hold) << "held";
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime",
                 {std::string(moxel::core::kEnvHoldRegrouping.name) + "=" + hold.string()}, errors);
  ASSERT_TRUE(parse_ready(run.first_line())) << read_text(errors);
  // The analysis regroups the faces once it has nothing else to do, also in a library of none.
  ASSERT_TRUE(moxel::test_support::wait_for_logged(errors, "[test] holding the regrouping of faces while ", kDeadline))
      << read_text(errors);
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  const std::string log = read_text(errors);
  EXPECT_NE(log.find("[people] the regrouping of faces stopped with the analysis\n"), std::string::npos) << log;
  expect_clean_end(log);
}

// A termination while a long statement holds the library (a count or a folder's read over a
// million rows) once waited for it, and for every command and service queued behind it, for
// minutes: the run asks the statement to end the moment the signal comes and then ends. The
// statement is a rescan's read of its folder's known rows, held inside SQLite by a test point for
// as long as it is not asked to end, with a command on the event loop waiting for the library. A
// suite of its own, so that ctest's time bound for it (bounded_suites.cmake) fails a hang.
class HeadlessLongStatementTest : public HeadlessRunTest {};

TEST_F(HeadlessLongStatementTest, ATerminationWhileALongStatementHoldsTheLibraryEndsTheRun) {
  const fs::path data = root_ / "data", photos = root_ / "photos", hold = root_ / "hold";
  fs::create_directories(photos);
  long folder = 0;
  {
    const fs::path errors = root_ / "first-errors.txt";
    ProgramRun first({"--headless", "--data-dir", data.string()}, root_ / "runtime", {}, errors);
    auto ready = parse_ready(first.first_line());
    ASSERT_TRUE(ready) << read_text(errors);
    ASSERT_EQ(ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}").first, 200);
    auto folders =
        nlohmann::json::parse(moxel::test_support::http_reply_body(ipc(*ready, "list_folders", "{}").second));
    ASSERT_EQ(folders.size(), 1u);
    folder = folders[0]["id"].get<long>();
    first.stop(SIGTERM);
    ASSERT_EQ(first.wait_exit(), 0) << read_text(errors);
  }
  // The rows a first scan of the folder left, their files since gone: reading them is long.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data / "moxel.db").c_str(), &db), SQLITE_OK);
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO photos (folder_id, path, size, mtime) SELECT " +
      std::to_string(folder) + ", '" + photos.string() + "/IMG_' || i || '.JPG', 1000 + i, 1500000000000 + i FROM n";
  EXPECT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", data.string()}, root_ / "runtime",
                 {std::string(moxel::core::kEnvHoldLongStatements.name) + "=" + hold.string()}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  std::ofstream(hold) << "held";
  ASSERT_EQ(ipc(*ready, "start_scan", "{\"folderId\":" + std::to_string(folder) + "}").first, 200);
  ASSERT_TRUE(
      moxel::test_support::wait_for_logged(errors, "[test] holding a long statement of the library while ", kDeadline))
      << read_text(errors);
  // A command of the event loop's that waits for the library; its answer is not waited for.
  const int waiting = connect_to(*ready);
  ASSERT_GE(waiting, 0);
  const std::string count = "POST /ipc/count_photos HTTP/1.1\r\nHost: " + ready->host() +
                            "\r\nX-Moxel-Token: " + ready->token +
                            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  ASSERT_EQ(write(waiting, count.data(), count.size()), static_cast<ssize_t>(count.size()));
  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  close(waiting);
  const std::string log = read_text(errors);
  EXPECT_NE(log.find("[test] a long statement of the library goes on\n"), std::string::npos) << log;
  expect_clean_end(log);
}

// One folder under two spellings is one folder for every command that adds or opens folders: the
// library folder reached through a link or bound at a second place gives its own row, an import of
// it is refused as the library folder itself is, and a folder open as a source through a link is
// taken over when its real path is added. Folders whose names differ only in case stay two.
TEST_F(HeadlessRunTest, AFolderUnderAnotherSpellingIsThatFolderToEveryCommand) {
  const fs::path photos = root_ / "Photos", card = root_ / "card", bound = root_ / "bound";
  fs::create_directories(photos);
  fs::create_directories(root_ / "photos");
  fs::create_directories(card);
  fs::create_directory(bound);
  fs::create_directory_symlink(photos, root_ / "link");
  fs::create_directory_symlink(card, root_ / "card-link");
  const std::string real = fs::canonical(photos).string(), real_card = fs::canonical(card).string();
  const std::string lower = fs::canonical(root_ / "photos").string();
  const moxel::test_support::BindMount bind(photos, bound);
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime", {}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  EventStream events(*ready);
  ASSERT_TRUE(events.subscribed());
  const auto call = [&](const std::string& name, const nlohmann::json& args) {
    const auto reply = ipc(*ready, name, args.dump());
    return std::pair{reply.first, moxel::test_support::http_reply_body(reply.second)};
  };
  ASSERT_TRUE(moxel::test_support::eventually(
      [&] { return call("list_folders", nlohmann::json::object()).first == 200; }, kDeadline));
  const auto added = call("add_folder", {{"path", photos.string()}});
  ASSERT_EQ(added.first, 200) << added.second;

  std::vector<fs::path> spellings = {root_ / "link", root_ / "link/"};
  if (bind.made()) spellings.push_back(bound);
  for (const fs::path& spelling : spellings) {
    SCOPED_TRACE(spelling.string());
    EXPECT_EQ(call("add_folder", {{"path", spelling.string()}}), (std::pair{200, added.second}));
    EXPECT_EQ(call("scan_folders", {{"paths", {spelling.string()}}}).first, 200);
    EXPECT_EQ(
        call("import_open", {{"path", spelling.string()}, {"label", nullptr}}),
        (std::pair{400, nlohmann::json(real + " is already in your library. Look at it in Browse instead.").dump()}));
  }
  if (bind.made()) {
    ASSERT_EQ(call("set_master_folder", {{"path", bound.string()}}).first, 200);
    EXPECT_EQ(call("get_master_folder", nlohmann::json::object()).second, nlohmann::json(real).dump());
  }
  const auto listed = [&] {
    std::vector<std::string> paths;
    for (const auto& folder : nlohmann::json::parse(call("list_folders", nlohmann::json::object()).second))
      paths.push_back(folder["path"].get<std::string>());
    return paths;
  };
  EXPECT_EQ(listed(), std::vector<std::string>{real});

  const auto opened = call("import_open", {{"path", (root_ / "card-link").string()}, {"label", nullptr}});
  ASSERT_EQ(opened.first, 200) << opened.second;
  ASSERT_TRUE(events.wait_for("import-scan-done", "")) << read_text(errors);
  ASSERT_EQ(call("add_folder", {{"path", card.string()}}).first, 200);
  EXPECT_EQ(call("import_sources", nlohmann::json::object()).second, "[]");
  ASSERT_EQ(call("add_folder", {{"path", (root_ / "photos").string()}}).first, 200);
  EXPECT_EQ(listed(), (std::vector<std::string>{real, real_card, lower}));

  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
}

// What the page asks of a folder and what the export refuses go by the folder on disk: the library
// folder reached through a link or bound at a second place is that folder, a place below it is
// inside it, one holding it through a link holds it, and a folder named with other capitals is
// another folder that takes an export.
TEST_F(HeadlessRunTest, TheExportAndThePageKnowTheLibraryFolderUnderAnotherSpelling) {
  const fs::path photos = root_ / "Photos", bound = root_ / "bound", holder = root_ / "holder";
  fs::create_directories(photos);
  ASSERT_TRUE(make_jpeg(photos / "a.jpg", 64, 48));
  fs::create_directories(root_ / "photos");
  fs::create_directories(holder);
  fs::create_directory(bound);
  fs::create_directory_symlink(photos, root_ / "link");
  fs::create_directory_symlink(root_, holder / "up");
  const std::string real = fs::canonical(photos).string();
  const moxel::test_support::BindMount bind(photos, bound);
  const fs::path errors = root_ / "errors.txt";
  ProgramRun run({"--headless", "--data-dir", (root_ / "data").string()}, root_ / "runtime", {}, errors);
  auto ready = parse_ready(run.first_line());
  ASSERT_TRUE(ready) << read_text(errors);
  const auto call = [&](const std::string& name, const nlohmann::json& args) {
    const auto reply = ipc(*ready, name, args.dump());
    return std::pair{reply.first, moxel::test_support::http_reply_body(reply.second)};
  };
  ASSERT_TRUE(moxel::test_support::eventually(
      [&] { return call("list_folders", nlohmann::json::object()).first == 200; }, kDeadline));
  ASSERT_EQ(call("scan_folders", {{"paths", {photos.string()}}}).first, 200);
  ASSERT_TRUE(moxel::test_support::eventually(
      [&] { return call("count_photos", nlohmann::json::object()).second == "1"; }, kDeadline));
  const auto listed = nlohmann::json::parse(call("list_photos", {{"offset", 0}, {"limit", 10}}).second);
  ASSERT_EQ(listed.size(), 1u);
  const auto id = listed[0]["id"].get<long>();

  std::vector<std::pair<std::string, nlohmann::json>> relations = {
      {(root_ / "link").string(), {{"same", real}, {"inside", nullptr}, {"holds", nullptr}}},
      {(root_ / "link" / "2024").string(), {{"same", nullptr}, {"inside", real}, {"holds", nullptr}}},
      {(holder / "up").string(), {{"same", nullptr}, {"inside", nullptr}, {"holds", real}}},
      {(root_ / "photos").string(), {{"same", nullptr}, {"inside", nullptr}, {"holds", nullptr}}},
  };
  if (bind.made()) relations.push_back({bound.string(), {{"same", real}, {"inside", nullptr}, {"holds", nullptr}}});
  nlohmann::json paths = nlohmann::json::array(), expected = nlohmann::json::array();
  for (const auto& [path, found] : relations) {
    paths.push_back(path);
    nlohmann::json relation = found;
    relation["path"] = path;
    expected.push_back(relation);
  }
  const auto answered = call("folder_relations", {{"paths", paths}});
  ASSERT_EQ(answered.first, 200) << answered.second;
  EXPECT_EQ(nlohmann::json::parse(answered.second), expected);

  const nlohmann::json options = {{"size", "original"}, {"to_jpg", false},          {"names", "keep"},
                                  {"layout", "flat"},   {"include_private", false}, {"include_hidden", false},
                                  {"list_file", false}};
  const auto export_to = [&](const std::string& kind, const fs::path& path) {
    return call("export_run", {{"ids", {id}}, {"opts", options}, {"to", {{"kind", kind}, {"path", path.string()}}}});
  };
  const std::string refused =
      nlohmann::json("That place is inside your library folder " + real + ". Choose a place outside your library.")
          .dump();
  std::vector<std::pair<std::string, fs::path>> places = {{"folder", root_ / "link" / "out"},
                                                          {"zip", root_ / "link" / "out.zip"}};
  if (bind.made()) places.push_back({"folder", bound});
  for (const auto& [kind, place] : places) EXPECT_EQ(export_to(kind, place), (std::pair{400, refused})) << place;
  EXPECT_FALSE(fs::exists(photos / "out"));
  EXPECT_EQ(export_to("folder", root_ / "photos").first, 200);
  EXPECT_TRUE(moxel::test_support::eventually(
      [&] { return call("export_result", nlohmann::json::object()).second != "null"; }, kDeadline));
  EXPECT_TRUE(fs::is_regular_file(root_ / "photos" / "a.jpg"));

  run.stop(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
