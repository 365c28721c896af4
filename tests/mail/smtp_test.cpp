#include "mail/smtp.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace moxel::mail {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test SMTP server (tests/support/smtp_server.py): STARTTLS, AUTH, messages kept in a folder.
class SmtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("moxel-smtp-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string script = std::string(MOXEL_SOURCE_DIR) + "/tests/support/smtp_server.py";
    const std::string dir = dir_.string();
    const std::string out = (dir_ / "out").string();
    std::vector<std::string> argv{"/usr/bin/python3", script, "--dir", dir, "--user", "ann@mail.example",
                                  "--password", "secret"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string text = read_all(out);
      if (text.rfind("port ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(text.substr(5)));
    }
    ASSERT_NE(port_, 0) << read_all(out + ".err");
  }
  void TearDown() override {
    stop_server();
    fs::remove_all(dir_);
  }
  void stop_server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  SmtpServer server() const { return {"127.0.0.1", port_, SmtpSecurity::Starttls, "ann@mail.example"}; }
  SmtpMailer trusting_mailer() const { return SmtpMailer((dir_ / "cert.pem").string()); }
  static MailMessage message() {
    const auto built = build_mail_message({"Ann", "ann@mail.example"}, {{std::nullopt, "ben@b.co"}, {"Cy", "cy@c.co"}},
                                          "Trip", "Hello\n.\nthere", {{"a.jpg", "image/jpeg", std::string(5000, '\xFF')}},
                                          1709251200, "t1");
    return built.value();
  }

  fs::path dir_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

TEST_F(SmtpServerTest, DeliversOverStarttlsWithAuth) {
  const MailMessage m = message();
  EXPECT_EQ(trusting_mailer().send(server(), "secret", m), std::nullopt);
  EXPECT_EQ(read_all(dir_ / "1.eml"), m.bytes);
  EXPECT_EQ(read_all(dir_ / "1.json"), R"({"from": "ann@mail.example", "to": ["ben@b.co", "cy@c.co"], "auth": true})");
}

TEST_F(SmtpServerTest, EachFailureHasItsOwnKind) {
  EXPECT_EQ(trusting_mailer().send(server(), "wrong", message()), SendFailureKind::AuthRejected);
  // The server's own certificate is not among the system's trusted ones.
  EXPECT_EQ(SmtpMailer().send(server(), "secret", message()), SendFailureKind::TlsFailed);
  EXPECT_FALSE(fs::exists(dir_ / "1.eml"));
  stop_server();
  EXPECT_EQ(trusting_mailer().send(server(), "secret", message()), SendFailureKind::Unreachable);
  SmtpServer nowhere = server();
  nowhere.host = "no-such-host.invalid";
  EXPECT_EQ(trusting_mailer().send(nowhere, "secret", message()), SendFailureKind::Unreachable);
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
