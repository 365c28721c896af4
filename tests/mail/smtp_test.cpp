#include "mail/smtp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/smtp_test_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::mail {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The limits the program gives a mail server.
constexpr SmtpLimits kPatient{seconds(60), seconds(60), seconds(60)};

// The test SMTP server (tests/support/smtp_server.py): STARTTLS, AUTH, messages kept in a folder.
class SmtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    smtp_ = std::make_unique<test_support::SmtpTestServer>(dir_, "ann@mail.example", "secret");
    port_ = smtp_->port();
    ASSERT_NE(port_, 0) << smtp_->errors();
  }
  void TearDown() override { smtp_.reset(); }
  void stop_server() { smtp_->stop(); }
  SmtpServer server() const { return {"127.0.0.1", port_, SmtpSecurity::Starttls, "ann@mail.example"}; }
  SmtpMailer trusting_mailer() const { return SmtpMailer(kPatient, (dir_ / "cert.pem").string()); }
  static MailMessage message() {
    const auto built =
        build_mail_message({"Ann", "ann@mail.example"}, {{std::nullopt, "ben@b.co"}, {"Cy", "cy@c.co"}}, "Trip",
                           "Hello\n.\nthere", {{"a.jpg", "image/jpeg", std::string(5000, '\xFF')}}, 1709251200, "t1");
    return built.value();
  }

  test_support::TempFolder temp_{"smtp-test"};
  fs::path dir_ = temp_.path();
  std::unique_ptr<test_support::SmtpTestServer> smtp_;
  std::uint16_t port_ = 0;
};

TEST_F(SmtpServerTest, DeliversOverStarttlsWithAuth) {
  const MailMessage m = message();
  EXPECT_EQ(trusting_mailer().send(server(), "secret", m), std::nullopt);
  EXPECT_EQ(smtp_->message(1), m.bytes);
  EXPECT_EQ(smtp_->envelope(1), R"({"from": "ann@mail.example", "to": ["ben@b.co", "cy@c.co"], "auth": true})");
}

TEST_F(SmtpServerTest, EachFailureHasItsOwnKind) {
  EXPECT_EQ(trusting_mailer().send(server(), "wrong", message()), SendFailureKind::AuthRejected);
  // The server's own certificate is not among the system's trusted ones.
  EXPECT_EQ(SmtpMailer(kPatient).send(server(), "secret", message()), SendFailureKind::TlsFailed);
  EXPECT_FALSE(fs::exists(dir_ / "1.eml"));
  stop_server();
  EXPECT_EQ(trusting_mailer().send(server(), "secret", message()), SendFailureKind::Unreachable);
  SmtpServer nowhere = server();
  nowhere.host = "no-such-host.invalid";
  EXPECT_EQ(trusting_mailer().send(nowhere, "secret", message()), SendFailureKind::Unreachable);
}

MailMessage stall_message(std::size_t attachment_bytes = 0) {
  std::vector<MimeAttachment> attachments;
  if (attachment_bytes > 0) attachments.push_back({"a.jpg", "image/jpeg", std::string(attachment_bytes, '\x5A')});
  auto built = build_mail_message({"Ann", "ann@mail.example"}, {{std::nullopt, "ben@b.co"}}, "Trip", "Hello",
                                  attachments, 1709251200, "t1");
  return std::move(built).value();
}

// A server that stops answering at any point of the exchange ends the send as timed out within
// the mailer's limits, and the mailer leaves; the server would close the connection itself only
// after a minute, which would end the send as another failure. A QUIT said on leaving may reach
// the silent server; its answer is not waited for.
TEST(SmtpStall, EveryWaitForTheServerEndsAtItsLimit) {
  struct Case {
    const char* stage;
    std::size_t attachment_bytes = 0;  // enough for the server's unread body to fill the buffers between
    // A server that reads nothing more cannot see the client leave: the end of the connection
    // waits behind the bytes it does not read.
    bool leaving_seen = true;
  };
  const Case cases[] = {{"ehlo"}, {"starttls"}, {"ehlo-again"}, {"auth"},
                        {"mail"}, {"rcpt"},     {"data"},       {"body", 16u << 20, false},
                        {"sent"}};
  const test_support::TempFolder temp("smtp-stall");
  for (const auto& c : cases) {
    const std::string stage = c.stage;
    SCOPED_TRACE(stage);
    const fs::path dir = temp.path() / stage;
    test_support::SmtpTestServer stalling(dir, "ann@mail.example", "secret", stage, 60);
    ASSERT_NE(stalling.port(), 0) << stalling.errors();
    const SmtpMailer mailer(SmtpLimits{seconds(3), seconds(1), seconds(1)}, (dir / "cert.pem").string());
    const SmtpServer server{"127.0.0.1", stalling.port(), SmtpSecurity::Starttls, "ann@mail.example"};
    EXPECT_EQ(mailer.send(server, "secret", stall_message(c.attachment_bytes)), SendFailureKind::TimedOut);
    if (!c.leaving_seen) continue;
    EXPECT_TRUE(test_support::eventually(
        [&] { return stalling.events().find("client left " + stage) != std::string::npos; }, seconds(30)))
        << stalling.events();
    EXPECT_EQ(stalling.events().find("gave up"), std::string::npos) << stalling.events();
  }
}

// Closing the connection, the mailer says QUIT and leaves without waiting for its answer, under
// the program's own limits: after a delivered message and after a refusal alike. A server that
// never answers QUIT closes the connection itself after half the mailer's reply limit, so a
// mailer that waited for the answer would find the server gone first.
TEST(SmtpStall, TheMailerDoesNotWaitForTheAnswerToQuit) {
  struct Case {
    const char* refuse_at;
    std::optional<SendFailureKind> result;
  };
  const Case cases[] = {{"", std::nullopt},
                        {"mail", SendFailureKind::SendFailed},
                        {"rcpt", SendFailureKind::SendFailed},
                        {"sent", SendFailureKind::SendFailed}};
  const test_support::TempFolder temp("smtp-quit");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse_at);
    const fs::path dir = temp.path() / (std::string("refuse-") + c.refuse_at);
    test_support::SmtpTestServer server_of_test(dir, "ann@mail.example", "secret", "quit", 30, c.refuse_at);
    ASSERT_NE(server_of_test.port(), 0) << server_of_test.errors();
    const SmtpMailer mailer(kPatient, (dir / "cert.pem").string());
    const SmtpServer server{"127.0.0.1", server_of_test.port(), SmtpSecurity::Starttls, "ann@mail.example"};
    EXPECT_EQ(mailer.send(server, "secret", stall_message()), c.result);
    EXPECT_TRUE(test_support::eventually(
        [&] {
          const std::string events = server_of_test.events();
          return events.find("client left quit") != std::string::npos || events.find("gave up") != std::string::npos;
        },
        seconds(60)))
        << server_of_test.events();
    EXPECT_EQ(server_of_test.events(), "stalled quit\nclient left quit\n");
  }
}

TEST(SmtpFailure, KindsAndSentences) {
  struct Case {
    SmtpFailure failure;
    SendFailureKind kind;
  };
  const Case cases[] = {
      {{535, true, true, true}, SendFailureKind::TimedOut},
      {{535, false, true, false}, SendFailureKind::TlsFailed},
      {{535, false, false, false}, SendFailureKind::AuthRejected},
      {{530, false, false, true}, SendFailureKind::AuthRejected},
      {{553, false, false, false}, SendFailureKind::RecipientRejected},
      {{552, false, false, false}, SendFailureKind::TooBig},
      {{451, false, false, true}, SendFailureKind::SendFailed},
      {{std::nullopt, false, false, true}, SendFailureKind::Unreachable},
      {{std::nullopt, false, false, false}, SendFailureKind::SendFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_smtp_failure(c.failure), c.kind);
  EXPECT_EQ(smtp_failure_sentence(SendFailureKind::AuthRejected, "Use an app password."),
            "Your mail provider did not accept the password. Use an app password.");
  EXPECT_EQ(smtp_failure_sentence(SendFailureKind::TooBig, ""),
            "The mail server says this email is too big. Choose a smaller size or fewer items.");
  EXPECT_EQ(smtp_failure_sentence(SendFailureKind::SendFailed, ""), "The email could not be sent. Please try again.");
}

}  // namespace
}  // namespace moxel::mail
