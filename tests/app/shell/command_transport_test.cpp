/*
 * Follows a command from a caller's thread to its handler and back. The transport checks the body,
 * runs the handler on the event loop's thread and blocks the caller until there is an answer or
 * the call is dropped, so the loop needs a thread of its own. A probe handler at the far end
 * records what reaches it. The later tests leave out the transport and the loop: they check the
 * error texts directly, and call the page commands for events, version and known folders through
 * their dispatch handler.
 */
#include "app/shell/command_transport.hpp"

#include <regex>
#include <gtest/gtest.h>

#include "core/start_note.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/dispatch/command_dispatch.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/windows/page_commands.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

// Keeps each event's name and JSON text in the order of arrival. There is no lock, so it suits
// only tests that emit and read on one thread.
class TransportEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& json) override { events.emplace_back(std::string(name), json); }
  std::vector<std::pair<std::string, std::string>> events;
};

// Counts how many calls are inside the handler at once, and on which thread they run.
class ProbeHandler final : public CommandHandler {
 public:
  explicit ProbeHandler(platform::EventLoop& loop) : loop_(loop) {}
  bool handle(CommandCall call, CommandResponder respond) override {
    if (call.name == "later") {
      // Answers from another thread, possibly after handle has returned. The responder is captured
      // by copy, because the parameter is gone by then.
      std::thread([respond] { respond(CommandAnswer::result("\"late\"")); }).detach();
      return true;
    }
    if (call.name == "silent") return true;  // takes the call and drops it
    // False means that the name is unknown and nobody will answer; the transport turns that into a
    // 404.
    if (call.name != "probe") return false;
    // The count includes this call, so one call alone gives 1 and an overlap gives 2 or more. The
    // yield below holds the call inside a little longer, to give an overlap the chance to show.
    int inside = ++inside_;
    max_inside_ = std::max(max_inside_.load(), inside);
    // Once false it stays false, so a single call on a wrong thread is still seen at the end.
    on_loop_ = on_loop_ && loop_.on_loop_thread();
    std::this_thread::yield();
    // Counted down before the answer goes out, so the next call of the caller that it wakes is not
    // taken for an overlap.
    --inside_;
    respond(CommandAnswer::result(call.body));
    return true;
  }
  platform::EventLoop& loop_;
  std::atomic<int> inside_{0}, max_inside_{0};
  std::atomic<bool> on_loop_{true};
};

class CommandTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = std::make_shared<ProbeHandler>(loop_);
    loop_thread_ = std::thread([this] { loop_.run(); });
  }
  // The loop has to be told to quit before the join, or the join would wait for ever; a thread
  // still joinable when destroyed would end the program.
  void TearDown() override {
    loop_.quit();
    loop_thread_.join();
  }
  platform::EventLoop loop_;
  std::shared_ptr<ProbeHandler> handler_;
  std::thread loop_thread_;
};

TEST_F(CommandTransportTest, CallsRunOneAtATimeOnTheLoopThread) {
  auto transport = serial_command_transport(loop_, handler_);
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  callers.reserve(8);
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      for (int j = 0; j < 50; ++j) {
        // Each body is different: i = 3 and j = 7 give 307, and j stays below 50, so the ranges of
        // two callers do not meet. An answer handed to the wrong caller therefore shows as a
        // mismatch.
        const std::string body = "{\"n\":" + std::to_string(i * 100 + j) + "}";
        auto answer = transport({"probe", body, {}});
        if (answer.status == 200 && answer.json == body) ++right;
      }
    });
  for (auto& caller : callers) caller.join();
  // 8 callers with 50 calls each.
  EXPECT_EQ(right.load(), 400);
  EXPECT_EQ(handler_->max_inside_.load(), 1);
  EXPECT_TRUE(handler_->on_loop_.load());
}

TEST_F(CommandTransportTest, UnknownNamesLateAnswersAndDroppedCalls) {
  auto transport = serial_command_transport(loop_, handler_);
  auto unknown = transport({"list_photos", "{}", {}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json, "\"Command list_photos not found\"");
  auto late = transport({"later", "{}", {}});
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.json, "\"late\"");
  // The handler accepted the call but let the responder go unanswered. The caller gets a 400 and
  // is not left waiting.
  auto dropped = transport({"silent", "{}", {}});
  EXPECT_EQ(dropped.status, 400);
}

// Every command gets the same check of its body before anything runs: what cannot be read is
// refused whole, never read as "no arguments".
TEST_F(CommandTransportTest, BodiesThatAreNotArgumentsAreRefusedBeforeAnyCommandRuns) {
  auto transport = serial_command_transport(loop_, handler_);
  const std::string not_json = "\"The request was not valid JSON.\"";
  // The less obvious cases: \xc3 opens a two-byte character that the quote cuts off, 1e400 is
  // beyond the range of a double, and 65 brackets are one level over the limit. The 300,000 levels
  // must be refused by depth without the check itself running out of stack.
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  } cases[] = {
      {"cut short", R"({"kind":"video")", not_json},
      {"trailing garbage", R"({"kind":"video"} x)", not_json},
      {"two values", R"({} {})", not_json},
      {"single quotes", R"({'kind':'video'})", not_json},
      {"comment", "{/* c */}", not_json},
      {"invalid UTF-8", std::string("{\"kind\":\"\xff\"}"), not_json},
      {"cut-short UTF-8", std::string("{\"kind\":\"\xc3\"}"), not_json},
      {"lone high surrogate", R"({"kind":"\ud800"})", not_json},
      {"lone low surrogate", R"({"kind":"\udc00x"})", not_json},
      {"number out of range", R"({"offset":1e400})", not_json},
      {"bare word", "video", not_json},
      {"nested too deep", std::string(65, '[') + std::string(65, ']'),
       "\"The request nests its values more than 64 levels deep.\""},
      {"nested 300,000 deep",
       "{\"event\":\"show-frame\",\"payload\":" + std::string(300'000, '[') + std::string(300'000, ']') + "}",
       "\"The request nests its values more than 64 levels deep.\""},
  };
  for (const auto& test : cases) {
    auto answer = transport({"probe", test.body, {}});
    EXPECT_EQ(answer.status, 400) << test.what;
    EXPECT_EQ(answer.json, test.answer) << test.what;
  }
  // The probe would have answered 200, and its highest count is still 0, so no refused body got as
  // far as the handler.
  EXPECT_EQ(handler_->max_inside_.load(), 0);

  // What is fine: no body at all, white space around an object, an object 64 deep, raw bytes, and
  // a value that is no object (it names no arguments).
  EXPECT_EQ(transport({"probe", "", {}}).status, 200);
  EXPECT_EQ(transport({"probe", "[0, 5]", {}}).status, 200);
  EXPECT_EQ(transport({"probe", " \n{\"kind\":\"video\"}\n", {}}).status, 200);
  // The object is the first level and the 63 arrays make 64, exactly the limit.
  EXPECT_EQ(transport({"probe", "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}", {}}).status, 200);
  // These bytes are not valid JSON and pass only because the content type declares them as raw
  // bytes. The length is given as 3, so the string is built from exactly those bytes.
  EXPECT_EQ(transport({"probe", std::string("\xff\xd8{", 3), {{"content-type", "application/octet-stream"}}}).status,
            200);
}

TEST(CommandAnswerTest, ErrorsAreJsonStrings) {
  EXPECT_EQ(CommandAnswer::error("Say \"hi\"\n").json, "\"Say \\\"hi\\\"\\n\"");
  // rfind with position 0 can match only at the start, so this checks the first words and leaves
  // the rest of the sentence open.
  EXPECT_EQ(state_error_text("state", "list_folders")
                .rfind("state not managed for field `state` on command `list_folders`", 0),
            0u);
}

// While the start updates the library, the state error says so in its second sentence, which the
// page that waits shows; its first words stay the ones the page retries on.
TEST(CommandAnswerTest, TheStateErrorCarriesTheStartsNote) {
  const std::string note = "Moxel is updating your library for this version (step 44 of 51).";
  core::set_start_note(note);
  EXPECT_EQ(state_error_text("state", "count_photos"),
            "state not managed for field `state` on command `count_photos`. " + note);
  // The note is global to the process. Clearing it brings back the usual second sentence, here and
  // for tests that run later.
  core::set_start_note(std::nullopt);
  EXPECT_EQ(state_error_text("state", "count_photos"),
            "state not managed for field `state` on command `count_photos`. You must call `.manage()` before using "
            "this command");
}

// The page commands as the catalogue declares them, sending their events to `sink`.
class PageCommands final : public CommandHandler {
 public:
  // Fills a table with the page commands alone and moves it into a dispatch handler. The services
  // are a member declared before the handler, so they outlive it.
  explicit PageCommands(std::shared_ptr<EventSink> sink) {
    services_.provide<EventSink>(std::move(sink));
    CommandTable table;
    add_page_commands(table);
    handler_ = dispatch::make_dispatch_handler(services_, std::move(table), 1);
  }
  bool handle(CommandCall call, CommandResponder respond) override {
    return handler_->handle(std::move(call), std::move(respond));
  }

 private:
  Services services_;
  std::shared_ptr<CommandHandler> handler_;
};

std::shared_ptr<CommandHandler> make_shell_commands(std::shared_ptr<EventSink> sink) {
  return std::make_shared<PageCommands>(std::move(sink));
}

TEST(ShellCommandsTest, EmitRelaysWindowEventsAndRefusesBadNames) {
  auto sink = std::make_shared<TransportEvents>();
  auto commands = make_shell_commands(sink);
  auto call = [&](std::string name, std::string body) {
    auto [respond, answer] = make_command_responder();
    // A name that the handler does not take is turned into a 404 here, since no transport stands
    // in front to do it.
    if (!commands->handle({std::move(name), std::move(body), {}}, respond)) return CommandAnswer::not_found("x");
    return answer.get();
  };
  auto sent = call("emit", R"({"event":"show-frame","payload":{"id":7}})");
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.json, "null");
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0], (std::pair<std::string, std::string>{"show-frame", "{\"id\":7}"}));

  // A name with a line break, an empty name, no name, text that is not JSON and a value that is no
  // object: all are refused.
  for (const char* body : {R"({"event":"a\nevent: x"})", R"({"event":""})", R"({"payload":1})", "not json", "[]"})
    EXPECT_EQ(call("emit", body).status, 400) << body;
  // A payload nested deep enough to overflow the stack when copied is refused, not relayed.
  const std::string deep =
      R"({"event":"show-frame","payload":)" + std::string(300'000, '[') + std::string(300'000, ']') + "}";
  EXPECT_EQ(call("emit", deep).status, 400);
  // Still the one event from the start of the test, so none of the refused bodies was relayed
  // either.
  EXPECT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(call("list_photos", "{}").status, 404);

  // The version the About page shows: the project's, as text with three numbers.
  const CommandAnswer version = call("app_version", "{}");
  EXPECT_EQ(version.status, 200);
  EXPECT_TRUE(std::regex_match(version.json, std::regex(R"("[0-9]+\.[0-9]+\.[0-9]+")"))) << version.json;
}

// The Save window's Pictures choice: the user's folder of that kind as the desktop names it, or null
// when it is not there to save in.
TEST(ShellCommandsTest, KnownFolderAnswersThePicturesFolderWhenItIsThere) {
  const test_support::TempFolder temp{"known-folder"};
  const std::filesystem::path& home = temp.path();
  std::filesystem::create_directories(home / ".config");
  // The folder names differ from the usual English ones, so a right answer can come only from
  // reading this file and putting the home folder in place of $HOME.
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
  const char* old_home = std::getenv("HOME");
  // Copied at once, since the pointer from getenv may not survive the change to HOME below.
  const std::string kept_home = old_home ? old_home : "";
  test_support::set_environment("HOME", home.c_str());
  // Without this variable the desktop's settings are looked for in .config under HOME, where the
  // file was just written.
  test_support::set_environment("XDG_CONFIG_HOME", nullptr);
  auto commands = make_shell_commands(std::make_shared<TransportEvents>());
  auto call = [&](std::string body) {
    auto [respond, answer] = make_command_responder();
    EXPECT_TRUE(commands->handle({"known_folder", std::move(body), {}}, respond));
    return answer.get();
  };
  EXPECT_EQ(call(R"({"which":"pictures"})").json, "null");  // named, but not made yet
  std::filesystem::create_directories(home / "Bilder");
  std::filesystem::create_directories(home / "Papiere");
  EXPECT_EQ(call(R"({"which":"pictures"})").json, "\"" + (home / "Bilder").string() + "\"");
  EXPECT_EQ(call(R"({"which":"documents"})").json, "\"" + (home / "Papiere").string() + "\"");
  // The kind is matched exactly, so a capital letter is refused just like a kind that is not
  // offered.
  for (const char* body : {R"({"which":"music"})", R"({"which":"Pictures"})", R"({})", "[]", "not json"})
    EXPECT_EQ(call(body).status, 400) << body;
  EXPECT_EQ(call(R"({"which":"music"})").json, R"("Ask for the \"pictures\" or the \"documents\" folder.")");
  if (old_home) test_support::set_environment("HOME", kept_home.c_str());
}

// Lower-case letters pass, as do digits and hyphens inside the name, but a hyphen may not come
// first or last. The line break at the end of "a\n" must be caught too.
TEST(ShellCommandsTest, EventNames) {
  for (const char* good : {"show-frame", "a", "scan-progress2"}) EXPECT_TRUE(is_event_name(good)) << good;
  for (const char* bad : {"", "-a", "a-", "Show", "a b", "a\n", "a:b"}) EXPECT_FALSE(is_event_name(bad)) << bad;
}

}  // namespace
}  // namespace moxel::app
