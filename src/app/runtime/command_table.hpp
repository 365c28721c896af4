// The shape of the fixed set of commands the front end may call. Each feature declares its
// commands beside their bodies, each with how it runs and whether it waits for set-up; the
// catalogue is the union of those declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command_call.hpp"
#include "app/runtime/services.hpp"

namespace moxel::app {

enum class CommandClass {
  Sync,      // answered on the event-loop thread before the handler returns
  Async,     // answered later from the blocking pool
  Handler,   // read and answered by the handler itself
  Deferred,  // answered when its work ends (a dialog closes), holding no thread meanwhile
};

// The outside service an asynchronous command waits on. Such a command is answered from a pool of
// that service's own, so that a service that does not answer holds neither the threads that local
// commands need nor those of the other services: a question service that hangs never stalls mail.
enum class OutsideService : std::uint8_t {
  None,
  Questions,  // the assistant's question service
  Mail,       // SMTP servers
  Microsoft,  // the identity platform and Microsoft Graph
  Places,     // reverse geocoding, area search and the encyclopedia's geosearch
};
inline constexpr std::size_t kOutsideServices = 4;  // the services after None

// How a command runs: its class and, for an asynchronous command only, the outside service it
// waits on. A command is declared with its class alone, or with `async_waiting_on`.
class CommandRun {
 public:
  // Implicit, so that most commands are declared with their class alone.
  constexpr CommandRun(CommandClass kind) : kind_(kind) {}
  constexpr CommandClass kind() const { return kind_; }
  constexpr OutsideService waits_on() const { return waits_on_; }

 private:
  constexpr CommandRun(CommandClass kind, OutsideService waits_on) : kind_(kind), waits_on_(waits_on) {}
  friend constexpr CommandRun async_waiting_on(OutsideService service);

  CommandClass kind_;
  OutsideService waits_on_ = OutsideService::None;
};

constexpr CommandRun async_waiting_on(OutsideService service) { return CommandRun(CommandClass::Async, service); }

enum class StateNeed {
  ReadsState,  // before set-up it answers the state error
  NoState,     // answers before set-up has run
};

// How an asynchronous command answers a failure: the `CoreError`'s user sentence, or a text the
// command makes itself (a display text with its kind prefix). A body that ends abnormally answers
// in the same form: the sentence of a `Db` error, or the text that names the task.
enum class ErrorForm {
  Sentence,
  Text,
};

// A body is handed the run's services and takes from them the ones it uses.
using CommandBody = std::function<CommandAnswer(const CommandCall&, const Services&)>;
// The body of a Deferred command: it answers through the responder once its work ends.
using DeferredBody = std::function<void(const CommandCall&, const Services&, CommandResponder)>;

struct WireType;

// The shapes of a command's declared argument and answer types (declared_command.hpp,
// wire_types.hpp), which the front end's generated types and the check of its calls are made from;
// none for a command declared with a bare body.
struct WireForms {
  const WireType* arguments = nullptr;
  const WireType* answer = nullptr;
  explicit operator bool() const { return arguments != nullptr; }
};

struct CatalogueEntry {
  std::string_view name{};
  CommandClass kind{};
  bool reads_state{};  // false for the commands that answer before set-up has run
  CommandBody body{};  // every class but Deferred
  ErrorForm error_form = ErrorForm::Sentence;
  DeferredBody deferred{};  // Deferred only
  WireForms wire{};
  OutsideService waits_on = OutsideService::None;  // Async only: whose pool answers it
  // The most the body of a call may hold, for a command that takes raw bytes (declared_command.hpp's
  // OrRawBody); 0 for the others, which the server holds to the limit of JSON arguments.
  std::size_t body_limit = 0;
};

// The declarations of one or more features. A name declared a second time is not taken: the
// first declaration stands and the name is kept among the faults.
class CommandTable {
 public:
  void add(std::string_view name, CommandRun run, StateNeed state, CommandBody body);
  // An asynchronous command that answers its failures as texts.
  void add(std::string_view name, CommandRun run, StateNeed state, ErrorForm form, CommandBody body);
  void declare(CatalogueEntry entry);

  std::span<const CatalogueEntry> entries() const { return entries_; }
  const CatalogueEntry* find(std::string_view name) const;
  // The body limits of the commands that declare one, by name.
  std::map<std::string, std::size_t> body_limits() const;
  // "declared twice: NAME", once per repeated declaration. Empty when sound.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  std::vector<CatalogueEntry> entries_;
  std::vector<std::string> faults_;
};

}  // namespace moxel::app
