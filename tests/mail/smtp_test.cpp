#include "mail/smtp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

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

// A server that stops answering at any point of the exchange ends the send as timed out within
// the mailer's limits, and the mailer leaves; the server would close the connection itself only
// after a minute, which would end the send as another failure.
TEST(SmtpStall, EveryWaitForTheServerEndsAtItsLimit) {
  const char* const stages[] = {"ehlo", "starttls", "ehlo-again", "auth", "mail", "rcpt", "data", "sent"};
  const test_support::TempFolder temp("smtp-stall");
  for (const std::string stage : stages) {
    SCOPED_TRACE(stage);
    const fs::path dir = temp.path() / stage;
    test_support::SmtpTestServer stalling(dir, "ann@mail.example", "secret", stage, 60);
    ASSERT_NE(stalling.port(), 0) << stalling.errors();
    const SmtpMailer mailer(SmtpLimits{seconds(3), seconds(1), seconds(1)}, (dir / "cert.pem").string());
    const SmtpServer server{"127.0.0.1", stalling.port(), SmtpSecurity::Starttls, "ann@mail.example"};
    const auto built = build_mail_message({"Ann", "ann@mail.example"}, {{std::nullopt, "ben@b.co"}}, "Trip", "Hello",
                                          {}, 1709251200, "t1");
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(mailer.send(server, "secret", built.value()), SendFailureKind::TimedOut);
    EXPECT_TRUE(test_support::eventually(
        [&] { return stalling.events().find("client left " + stage) != std::string::npos; }, seconds(30)))
        << stalling.events();
    EXPECT_EQ(stalling.events().find("gave up"), std::string::npos) << stalling.events();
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
