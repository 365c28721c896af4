// Sending a built message through the user's SMTP server (libcurl), and the sentences of failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mime.hpp"

namespace moxel::mail {

enum class SmtpSecurity : std::uint8_t { Ssl, Starttls };

struct SmtpServer {
  std::string host;
  std::uint16_t port = 587;
  SmtpSecurity security = SmtpSecurity::Starttls;
  std::string user;  // the account's address
};

enum class SendFailureKind : std::uint8_t {
  AuthRejected,
  Unreachable,
  TlsFailed,
  TimedOut,
  TooBig,
  RecipientRejected,
  SendFailed,
};

// The facts of a failed send; only the log sees them.
struct SmtpFailure {
  std::optional<std::uint16_t> code;  // a negative (4yz or 5yz) reply
  bool timeout = false;
  bool tls = false;
  bool connection = false;  // the server could not be reached or the connection broke
};

SendFailureKind classify_smtp_failure(const SmtpFailure& failure);
// `hint` follows the refused-password sentence: how the provider wants its passwords made.
std::string smtp_failure_sentence(SendFailureKind kind, std::string_view hint);

// Delivers one message; shared between threads.
class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual std::optional<SendFailureKind> send(const SmtpServer& server, std::string_view password,
                                              const MailMessage& message) const = 0;
};

// How long the mailer waits at each point of an exchange; a wait that runs out ends the send as
// `TimedOut`. Whole seconds: the client counts a reply's wait in seconds.
struct SmtpLimits {
  // Reaching the server and logging in (TLS, the greeting, EHLO, STARTTLS, AUTH) as a whole:
  // libcurl counts all of it as connecting.
  std::chrono::seconds connect;
  // Each reply to a command, from the greeting to the one after the message's end.
  std::chrono::seconds reply;
  // The message's bytes not moving while they are sent, a server that stops reading them.
  std::chrono::seconds stall;
};

// One connection per message. `ca_file`, when given, replaces the system's trusted certificates
// (a test server's own certificate); the server's name is verified either way.
class SmtpMailer final : public MailTransport {
 public:
  explicit SmtpMailer(SmtpLimits limits, std::optional<std::string> ca_file = std::nullopt)
      : limits_(limits), ca_file_(std::move(ca_file)) {}
  std::optional<SendFailureKind> send(const SmtpServer& server, std::string_view password,
                                      const MailMessage& message) const override;

 private:
  SmtpLimits limits_;
  std::optional<std::string> ca_file_;
};

}  // namespace moxel::mail
