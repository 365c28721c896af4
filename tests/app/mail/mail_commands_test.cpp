// The mail account, contact and SMTP sending commands through the dispatch handler, sending to the
// local test SMTP server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "command_test_fixtures.hpp"
#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_sending.hpp"
#include "app/runtime/event_sink.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"
#include "support/fifos.hpp"
#include "support/lost_library_files.hpp"
#include "support/smtp_test_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

using command_testing::call;

using command_testing::error_text;
using std::chrono::seconds;

// The limits the program gives a mail server.
constexpr mail::SmtpLimits kPatient{seconds(60), seconds(60), seconds(60)};

class MailCommandsTest : public ::testing::Test {
 protected:
  // Reads stall_at_ and limits_ once, to build the server and the mailer, so a derived fixture has
  // to set them in its constructor; a change in the test body would come too late.
  void SetUp() override {
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    state->standin_log = std::make_shared<platform::StandinLog>();
    // store_ and state->password_store are the same object. The typed pointer is kept so that a
    // test can look up a password directly instead of through a command.
    store_ = std::make_shared<platform::RecordingPasswordStore>(state->standin_log);
    state->password_store = store_;
    smtp_ = std::make_unique<test_support::SmtpTestServer>(dir_ / "smtp", "ann@mail.example", "secret", stall_at_);
    // Port 0 means there is no server to connect to, so set-up ends here and shows the server's
    // own error text.
    ASSERT_NE(smtp_->port(), 0) << smtp_->errors();
    // The mailer gets the path of the test server's certificate, which it needs to accept the
    // STARTTLS connection to this server.
    slot_.provide<MailService>(std::make_shared<MailService>(
        MailService{nullptr, std::make_shared<mail::SmtpMailer>(limits_, smtp_->cert().string())}));
    state_ = state;
    provide_state_services(slot_, state);
    handler_ = make_dispatch_handler(slot_);
  }
  // Lets go of the handler before the server, and of both while temp_ still exists, as the server
  // was given a folder inside it. GoogleTest calls this after a failed SetUp too; reset on an
  // empty pointer then does nothing.
  void TearDown() override {
    handler_.reset();
    smtp_.reset();
  }
  // Joins the text without escaping, so the arguments must hold no quotes or backslashes. Host and
  // port are those of the running test server whatever the provider, so even a "gmail" account
  // sends to the local server.
  std::string account_json(const std::string& provider, const std::string& email = "ann@mail.example") const {
    return R"({"display_name":"Ann","email":")" + email + R"(","provider":")" + provider +
           R"(","host":"127.0.0.1","port":)" + std::to_string(smtp_->port()) +
           R"(,"security":"starttls","limit_mb":10})";
  }
  // The password goes beside the account in the arguments, not inside it. Saving again replaces
  // the account, which lets one test go from a good password to a wrong one.
  CommandAnswer save_account(const std::string& provider, const std::string& password) {
    return call(*handler_, "save_mail_account",
                R"({"account":)" + account_json(provider) + R"(,"password":")" + password + R"("})");
  }

  // A server that goes silent at this point of each exchange (none when empty), and the mailer's limits.
  std::string stall_at_;
  mail::SmtpLimits limits_ = kPatient;
  test_support::TempFolder temp_{"mailcmd"};
  // Members are initialised in the order they are declared, so this must stay after temp_, whose
  // path it takes.
  fs::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<platform::RecordingPasswordStore> store_;
  std::unique_ptr<test_support::SmtpTestServer> smtp_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(MailCommandsTest, ProvidersContactsAndAccountChecks) {
  const auto providers = nlohmann::json::parse(call(*handler_, "list_providers").json);
  ASSERT_EQ(providers.size(), 5u);
  EXPECT_EQ(providers[0]["id"], "gmail");
  EXPECT_EQ(providers[0]["port"], 587);
  EXPECT_EQ(providers[0]["limit_mb"], 25);
  EXPECT_EQ(providers[4]["id"], "other");
  EXPECT_EQ(providers[4]["host"], "");
  std::vector<std::string> labels;
  for (const auto& provider : providers) labels.push_back(provider["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Gmail", "Outlook.com / Hotmail", "iCloud", "Yahoo", "Other"}));

  EXPECT_EQ(call(*handler_, "save_contact", R"({"contact":{"nickname":"Mum","email":"mum@b.co"}})").status, 200);
  // The nickname differs from the saved "Mum" only in letter case and the address is new, so it is
  // the nickname, compared without regard to case, that causes the refusal. The sentence repeats
  // the spelling just given, "mum", not the stored one.
  const auto again = call(*handler_, "save_contact", R"({"contact":{"nickname":"mum","email":"m2@b.co"}})");
  EXPECT_NE(again.status, 200);
  EXPECT_EQ(error_text(again), "There is already a contact called \"mum\".");

  std::string zero_port = account_json("other");
  // Replaces the first run of the port's digits, so a port of 40123 turns `"port":40123` into
  // `"port":0`. The rest of the account stays valid, which leaves the port as the one reason to
  // refuse it.
  zero_port.replace(zero_port.find(std::to_string(smtp_->port())), std::to_string(smtp_->port()).size(), "0");
  const auto refused = call(*handler_, "save_mail_account", R"({"account":)" + zero_port + "}");
  EXPECT_EQ(error_text(refused), "The port must be between 1 and 65535.");
}

TEST_F(MailCommandsTest, AccountGivenAsAnArrayReadsTheWrittenKeyOrder) {
  const std::string port = std::to_string(smtp_->port());
  struct Case {
    std::string account;
    const char* outcome;
  };
  // The order of the rows matters. The second row is the last one that saves, so the "ssl" and the
  // limit of 20 read back below are its values; the third puts the host where the security
  // belongs, is refused, and must leave that account in place.
  const Case cases[] = {
      {R"(["c@d.co","other","starttls","127.0.0.1",)" + port + R"(,20,"Disp"])", "ok"},
      {R"(["c@d.co","other","ssl","127.0.0.1",)" + port + ",20,null]", "ok"},
      {R"(["c@d.co","other","127.0.0.1","starttls",)" + port + R"(,20,"Disp"])",
       "invalid args `account` for command `save_mail_account`: unknown variant `127.0.0.1`, expected `starttls` or "
       "`ssl`"},
  };
  for (const auto& c : cases) {
    const auto saved = call(*handler_, "save_mail_account", R"({"account":)" + c.account + "}");
    EXPECT_EQ(saved.status == 200 ? "ok" : error_text(saved), std::string(c.outcome)) << c.account;
  }
  // The answer writes its keys in the same order, so it reads back through the array form too.
  const auto got = nlohmann::ordered_json::parse(call(*handler_, "get_mail_account").json)["account"];
  // The answers are parsed as ordered_json because it keeps the keys as written; plain
  // nlohmann::json sorts them, and the comparison would then say nothing about the written order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"email", "provider", "security", "host", "port", "limit_mb", "display_name"}));
  EXPECT_EQ(got["security"], "ssl");
  EXPECT_EQ(got["limit_mb"], 20);
  const auto providers = nlohmann::ordered_json::parse(call(*handler_, "list_providers").json);
  keys.clear();
  for (const auto& [key, value] : providers.at(0).items()) keys.push_back(key);
  // A provider writes its security last, after the hint, unlike an account, where it comes third.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "host", "port", "limit_mb", "hint", "security"}));
}

TEST_F(MailCommandsTest, PasswordIsKeptUnderTheAddressLowerCased) {
  ASSERT_EQ(call(*handler_, "save_mail_account",
                 R"({"account":)" + account_json("other", "Ann@Mail.example") + R"(,"password":"secret"})")
                .status,
            200);
  auto got = nlohmann::json::parse(call(*handler_, "get_mail_account").json);
  EXPECT_EQ(got["has_password"], true);
  // The answer may say that a password exists but must not carry it; the account part is searched
  // as text, so it would be found under any key.
  EXPECT_EQ(got["account"].dump().find("secret"), std::string::npos);
  // The same address in other letter case keeps the password.
  ASSERT_EQ(
      call(*handler_, "save_mail_account", R"({"account":)" + account_json("other", "ann@mail.EXAMPLE") + "}").status,
      200);
  // The second save sent no password at all, so true can only come from the one stored with the
  // first save, found again although the address is now spelled differently.
  EXPECT_EQ(nlohmann::json::parse(call(*handler_, "get_mail_account").json)["has_password"], true);
  // get returns a result around an optional: value() opens the result and * the optional. The
  // address in capitals matches neither saved spelling, yet finds the password.
  EXPECT_EQ(*store_->get("ANN@MAIL.EXAMPLE").value(), "secret");
  ASSERT_EQ(call(*handler_, "delete_mail_account").status, 200);
  // Deleting the account takes its password along. The lookup itself must still succeed; it is the
  // optional inside the result that is empty.
  EXPECT_FALSE(store_->get("ann@mail.example")->has_value());
  EXPECT_EQ(nlohmann::json::parse(call(*handler_, "get_mail_account").json)["account"], nullptr);
}

// The steps build on each other: no account yet, a working one, a wrong password, and last a
// stopped server, since nothing here starts it again.
TEST_F(MailCommandsTest, SendsOverStarttlsAndWordsEachFailure) {
  EXPECT_EQ(error_text(call(*handler_, "send_test_email")), "Set up your email account first.");
  ASSERT_EQ(save_account("other", "secret").status, 200);
  EXPECT_EQ(call(*handler_, "send_test_email").json, "null");
  // The server numbers its messages from 1, so this is the test email just sent.
  const std::string sent = smtp_->message(1);
  EXPECT_NE(sent.find("Subject: Moxel test email\r\n"), std::string::npos);
  EXPECT_NE(sent.find("From: \"Ann\" <ann@mail.example>\r\n"), std::string::npos);
  // A test email goes from the account's address to that same address. The envelope is compared as
  // exact text, and "auth": true shows that the client logged in first.
  EXPECT_EQ(smtp_->envelope(1), R"({"from": "ann@mail.example", "to": ["ann@mail.example"], "auth": true})");

  // Still the local server, which refuses this password. The provider id "gmail" is what brings
  // the advice about the Google account and app passwords into the sentence.
  ASSERT_EQ(save_account("gmail", "wrong").status, 200);
  EXPECT_EQ(error_text(call(*handler_, "send_test_email")),
            "Your mail provider did not accept the password. Turn on 2-step verification in your Google account, then "
            "create an app password and paste it here.");
  // The wrong password is still saved, but a connection that fails never gets as far as the login,
  // so the sentence changes from the password to the server.
  smtp_->stop();
  EXPECT_EQ(error_text(call(*handler_, "send_test_email")),
            "Moxel could not reach the mail server. Check your internet connection and the server name and port in "
            "Email settings.");
}

// A server that stops answering after the login, at the envelope or after the message, ends the
// test email and a sending with the time-out's sentence once the mailer's limit runs out.
class StalledMailServerTest : public MailCommandsTest {
 protected:
  // Set in the constructor because SetUp, which hands the limits to the mailer, runs after it.
  // With the limits of kPatient a stalled exchange would hold the test for up to a minute.
  StalledMailServerTest() { limits_ = {seconds(3), seconds(1), seconds(1)}; }
};

// The login succeeds and the silence begins at the envelope, before any message text has been
// handed over.
class StalledAtMailFromTest : public StalledMailServerTest {
 protected:
  StalledAtMailFromTest() { stall_at_ = "mail"; }
};

// Here the message has already been handed over and it is the server's reply to it that never
// comes; the sending must still end as a time-out, not as a success.
class StalledAfterTheMessageTest : public StalledMailServerTest {
 protected:
  StalledAfterTheMessageTest() { stall_at_ = "sent"; }
};

constexpr std::string_view kTooLong = "The mail server took too long to answer. Please try again.";

TEST_F(StalledAtMailFromTest, TheTestEmailAndASendingEndWithTheTimeOutSentence) {
  ASSERT_EQ(save_account("other", "secret").status, 200);
  EXPECT_EQ(error_text(call(*handler_, "send_test_email")), kTooLong);
  const fs::path pics = dir_ / "pics";
  fs::create_directories(pics);
  // Writes five bytes, the size recorded for the row below.
  std::ofstream(pics / "a.mp4", std::ios::binary) << "video";
  {
    // The inner braces end the guard before the command runs, so the test does not hold the
    // library connection while the handler needs it.
    index::ConnectionGuard guard(*state_->library);
    // The library starts out empty, so the folder gets id 1 and the photo gets id 1; the row's
    // folder_id and the "ids":[1] of the request rely on that.
    ASSERT_TRUE(
        guard
            ->execute_batch("INSERT INTO folders(path, kind) VALUES ('" + pics.string() +
                            "', 'library'); INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '" +
                            (pics / "a.mp4").string() + "', 5, 1, 1)")
            .ok());
  }
  EXPECT_EQ(error_text(call(*handler_, "send_email",
                            R"({"request":{"ids":[1],"to":[{"email":"ben@b.co"}],"subject":"Hi","message":"Hi",)"
                            R"("size":"original"}})")),
            kTooLong);
  // The sentence alone would not show where the exchange stopped. The server's event log does: the
  // client gave up while the server was silent at "mail".
  EXPECT_NE(smtp_->events().find("client left mail"), std::string::npos) << smtp_->events();
}

TEST_F(StalledAfterTheMessageTest, TheTestEmailEndsWithTheTimeOutSentence) {
  ASSERT_EQ(save_account("other", "secret").status, 200);
  EXPECT_EQ(error_text(call(*handler_, "send_test_email")), kTooLong);
  // Shows that the exchange really got as far as the stall after the message, so the time-out
  // above did not come from an earlier step.
  EXPECT_NE(smtp_->events().find("stalled sent"), std::string::npos) << smtp_->events();
}

TEST_F(MailCommandsTest, SendEmailAttachesTheChosenItems) {
  ASSERT_EQ(save_account("other", "secret").status, 200);
  const fs::path pics = dir_ / "pics";
  fs::create_directories(pics);
  for (const char* name : {"a.mp4", "b.mp4"}) std::ofstream(pics / name, std::ios::binary) << "video " << name;
  {
    // Two rows in a library that was empty: a.mp4 becomes id 1 and b.mp4 id 2, with a.mp4 the
    // later of the two by taken_at (200 against 100). The requests by id further down depend on
    // this order of insertion.
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(
        guard
            ->execute_batch("INSERT INTO folders(path, kind) VALUES ('" + pics.string() +
                            "', 'library'); INSERT INTO photos(folder_id, path, size, mtime, taken_at, exif_at, "
                            "kind) VALUES (1, '" +
                            (pics / "a.mp4").string() + "', 10, 1, 200, 200, 1), (1, '" + (pics / "b.mp4").string() +
                            "', 10, 1, 100, 100, 1)")
            .ok());
  }
  const std::string request = R"({"request":{"indexes":[1,0,1],"to":[{"email":" ben@b.co "}],"subject":"Trip",)"
                              R"("message":"Hi","size":"small"}})";
  const auto answer = call(*handler_, "send_email", request);
  ASSERT_EQ(answer.status, 200) << answer.json;
  EXPECT_EQ(answer.json, R"(["ben@b.co"])");
  const std::string sent = smtp_->message(1);
  EXPECT_NE(sent.find("filename=\"a.mp4\""), std::string::npos);
  EXPECT_NE(sent.find("filename=\"b.mp4\""), std::string::npos);
  // The video type has to follow from the file's name, as the bytes are plain text.
  EXPECT_NE(sent.find("Content-Type: video/mp4; name=\"a.mp4\""), std::string::npos);

  // Two items are listed, so position 7 points at nothing. The recipients are empty as well, yet
  // it is the selection that gets reported.
  const auto gone =
      call(*handler_, "send_email", R"({"request":{"indexes":[7],"to":[],"subject":"x","message":"","size":"small"}})");
  EXPECT_EQ(error_text(gone), "Your selection changed. Please select the photos again.");

  // Item ids, as the tools hand them, in place of listing positions: repeats once, unknown left out.
  const std::string by_ids = R"({"request":{"ids":[2,2,9],"to":[{"email":"cy@c.co"}],"subject":"B",)"
                             R"("message":"","size":"original"}})";
  ASSERT_EQ(call(*handler_, "send_email", by_ids).json, R"(["cy@c.co"])");
  // Number 2, because the refused request in between delivered nothing. Id 2 is b.mp4 and id 9 has
  // no row, so a.mp4 must not appear.
  const std::string second = smtp_->message(2);
  EXPECT_NE(second.find("filename=\"b.mp4\""), std::string::npos);
  EXPECT_EQ(second.find("filename=\"a.mp4\""), std::string::npos);
  // Leaving out unknown ids has a limit: when none of them remains, the sending is refused instead
  // of going out without attachments.
  const auto none = call(*handler_, "send_email",
                         R"({"request":{"ids":[9],"to":[{"email":"cy@c.co"}],)"
                         R"("subject":"B","message":"","size":"original"}})");
  EXPECT_EQ(error_text(none), "Those photos are not in the library any more.");
}

// Only a file of the library is attached: one swapped for a link to a file elsewhere (or whose
// folder was swapped so), a FIFO or a deleted file stops the sending with the attachment sentence,
// and nothing reaches the server; the file as it was is sent.
TEST_F(MailCommandsTest, OnlyFilesOfTheLibraryAreAttached) {
  ASSERT_EQ(save_account("other", "secret").status, 200);
  const fs::path pics = dir_ / "pics";
  test_support::Fifos fifos;
  auto cases = test_support::lost_library_files(pics, dir_, fifos);
  // The unchanged file must stay last. The loop over the failures stops one short of the end to
  // pass it by, and the final request asks for it as id 5, which holds as long as
  // lost_library_files gives four cases.
  cases.push_back({"plain.jpg", [](const fs::path&) {}});
  {
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute("INSERT INTO folders(path, kind) VALUES (?1, 'library')", {pics.string()}).ok());
    for (const auto& c : cases) {
      // Each file is first a plain one of 13 bytes, matching the size in its row. A stream creates
      // no folders, so the folder of each relative path must exist by now.
      std::ofstream(pics / c.relative, std::ios::binary) << "library bytes";
      ASSERT_TRUE(guard
                      ->execute("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, ?1, 13, 1, 0)",
                                {(pics / c.relative).string()})
                      .ok());
    }
  }
  // The changes come only after all rows are in, so the library still describes the files as they
  // were; the sending itself has to notice the difference.
  for (const auto& c : cases) c.change(pics / c.relative);
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
    const std::string name = fs::path(cases[i].relative).filename().string();
    // Rows were added in the order of the cases and ids start at 1, so case i is id i + 1.
    const auto answer = call(*handler_, "send_email",
                             R"({"request":{"ids":[)" + std::to_string(i + 1) +
                                 R"(],"to":[{"email":"cy@c.co"}],"subject":"B","message":"","size":"original"}})");
    EXPECT_EQ(error_text(answer), "Moxel could not read \"" + name + "\" to attach it. It may be damaged or moved.")
        << cases[i].relative;
  }
  // An empty text means there is no such message: none of the refused sendings delivered even a
  // mail without its attachment.
  EXPECT_EQ(smtp_->message(1), "");
  ASSERT_EQ(call(*handler_, "send_email",
                 R"({"request":{"ids":[5],"to":[{"email":"cy@c.co"}],"subject":"B","message":"","size":"original"}})")
                .json,
            R"(["cy@c.co"])");
  const std::string sent = smtp_->message(1);
  EXPECT_NE(sent.find("filename=\"plain.jpg\""), std::string::npos);
  // The plain file made exactly one message, so no earlier sending arrived late.
  EXPECT_EQ(smtp_->message(2), "");
}

// What the activity list says of the sending while attachments are made, and after the call.
class EmailTaskWatch final : public EventSink {
 public:
  explicit EmailTaskWatch(std::shared_ptr<core::ActivityTracker> tracker) : tracker_(std::move(tracker)) {}
  // Called in the middle of the sending, so the tracker is read at the moment of the event and not
  // after the call. Events of other names add nothing to states.
  void emit(std::string_view name, const std::string&) override {
    if (name == "mail-progress") states.push_back(email_task_running(*tracker_));
  }
  // A task counts only while it has no finish time and its state is Running; one that has ended,
  // well or badly, gives false. Static, so that the test can ask the same question once the
  // command has returned.
  static bool email_task_running(core::ActivityTracker& tracker) {
    for (const auto& task : tracker.snapshot_activities().tasks)
      if (task.kind == core::TaskKind::Email && !task.finished_ms && task.state == core::TaskState::Running)
        return true;
    return false;
  }
  std::vector<bool> states;  // one per "mail-progress": the task still running then

 private:
  std::shared_ptr<core::ActivityTracker> tracker_;
};

// The "email" task runs until the exchange with the server is over, and ends however it ends.
TEST_F(MailCommandsTest, TheEmailTaskRunsUntilTheSendingEndsAndThenEnds) {
  auto watch = std::make_shared<EmailTaskWatch>(state_->tracker);
  state_->events = watch;
  // The same watch is set in the state and in slot_, so an event sent through either one reaches
  // it.
  slot_.provide<EventSink>(watch);
  ASSERT_EQ(save_account("other", "secret").status, 200);
  const fs::path pics = dir_ / "pics";
  fs::create_directories(pics);
  std::ofstream(pics / "a.mp4", std::ios::binary) << "video a";
  {
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(
        guard
            ->execute_batch("INSERT INTO folders(path, kind) VALUES ('" + pics.string() +
                            "', 'library'); INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '" +
                            (pics / "a.mp4").string() + "', 7, 1, 1)")
            .ok());
  }
  const std::string request =
      R"({"request":{"ids":[1],"to":[{"email":"ben@b.co"}],"subject":"Trip","message":"Hi","size":"small"}})";
  struct Case {
    const char* what;
    bool server_up;
    int status;
  };
  // The sending that works comes first, because the server stays down once stopped. The second
  // round still has to report progress, since the attachment is made whether or not the server can
  // be reached.
  for (const Case c : {Case{"sent", true, 200}, Case{"refused", false, 400}}) {
    if (!c.server_up) smtp_->stop();
    // Drops the entries of the round before, which would otherwise satisfy the check for an empty
    // list below.
    watch->states.clear();
    const auto answer = call(*handler_, "send_email", request);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.json;
    // With no events at all the loop after this would check nothing and pass, so an empty list has
    // to fail here.
    ASSERT_FALSE(watch->states.empty()) << c.what;
    for (bool running : watch->states) EXPECT_TRUE(running) << c.what;
    EXPECT_FALSE(EmailTaskWatch::email_task_running(*state_->tracker)) << c.what;
  }
}

}  // namespace
}  // namespace moxel::app::dispatch
