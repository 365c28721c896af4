// The usual declared commands: a body names the services it uses in its declaration and receives
// them. Before set-up a command answers for the first service missing (the state error, or that
// Moxel is still starting for one it needs only `Ready`; an `Optional` one it does without), then
// any argument failure.
#pragma once

#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/runtime/declared_command.hpp"
#include "app/runtime/state_services.hpp"

namespace moxel::app {

// A service a body can do without: the body gets its handle, null while it is missing, and the
// command does not wait for it. A command whose services are all optional answers before set-up.
template <class T>
struct Optional {};

// A service a body keeps beyond the call (a job holds it): the body gets its handle, never null,
// and before set-up the command answers the state error as for any other service.
template <class T>
struct Shared {};

// A service a body needs but its command does not wait for: the body gets it as a reference and,
// until it is there, the command says Moxel is still starting, ahead of any argument failure.
template <class T>
struct Ready {};

// A service the shell provides before any call can arrive (the file dialog): the command does not
// wait for set-up, yet a run without it answers the state error of its key. The body gets it as a
// reference.
template <class T>
struct Shell {};

// Not a service but the call itself, for a body that reads its headers (the window that made it):
// the body gets it as a `const CommandCall&`. A raw body comes with its payload (OrRawBody).
struct TheCall {};

namespace state_detail {
template <class U>
struct Use {
  static constexpr bool kRequired = true;
  static std::shared_ptr<U> ask(CommandInput& in) { return in.service<U>(); }
  static U& pass(const std::shared_ptr<U>& handle) { return *handle; }
  using Handle = std::shared_ptr<U>;
};
template <class U>
struct Use<Optional<U>> {
  static constexpr bool kRequired = false;
  static std::shared_ptr<U> ask(CommandInput& in) { return in.find<U>(); }
  static const std::shared_ptr<U>& pass(const std::shared_ptr<U>& handle) { return handle; }
  using Handle = std::shared_ptr<U>;
};
template <class U>
struct Use<Shared<U>> {
  static constexpr bool kRequired = true;
  static std::shared_ptr<U> ask(CommandInput& in) { return in.service<U>(); }
  static const std::shared_ptr<U>& pass(const std::shared_ptr<U>& handle) { return handle; }
  using Handle = std::shared_ptr<U>;
};
template <class U>
struct Use<Ready<U>> {
  static constexpr bool kRequired = false;
  static std::shared_ptr<U> ask(CommandInput& in) { return in.service_or_starting<U>(); }
  static U& pass(const std::shared_ptr<U>& handle) { return *handle; }
  using Handle = std::shared_ptr<U>;
};
template <class U>
struct Use<Shell<U>> {
  static constexpr bool kRequired = false;
  static std::shared_ptr<U> ask(CommandInput& in) { return in.service<U>(); }
  static U& pass(const std::shared_ptr<U>& handle) { return *handle; }
  using Handle = std::shared_ptr<U>;
};
template <>
struct Use<TheCall> {
  static constexpr bool kRequired = false;
  static const CommandCall* ask(CommandInput& in) { return &in.call(); }
  static const CommandCall& pass(const CommandCall* call) { return *call; }
  using Handle = const CommandCall*;
};

// The handles of `Used`, asked for in the order named (braces keep it), so that the first missing
// service is the one answered.
template <class... Used>
std::tuple<typename Use<Used>::Handle...> ask_all(CommandInput& in) {
  return std::tuple<typename Use<Used>::Handle...>{Use<Used>::ask(in)...};
}
}  // namespace state_detail

// Whether a command using `Used` waits for set-up: it does when one of them is needed there.
template <class... Used>
inline constexpr bool kWaitsForSetUp = (state_detail::Use<Used>::kRequired || ...);

// The answer of a command answered when its work ends: called once, on any thread, with what a
// declared body returns (declared_command.hpp).
template <class Answer>
class LaterAnswer {
 public:
  explicit LaterAnswer(CommandResponder respond) : respond_(std::move(respond)) {}
  template <class Returned>
  void operator()(Returned&& returned) const {
    respond_(answer_as<Answer>(std::forward<Returned>(returned)));
  }

 private:
  CommandResponder respond_;
};

// The bare body that hands `body` the services `Used` and the read Args. `body` is
// `(Used&..., const Args&)`, each service a reference (an `Optional<T>` or `Shared<T>` one a
// `const std::shared_ptr<T>&`), and answers as declare_command's bodies do. The services are asked
// for in the order named.
template <class Args, class Answer, class... Used, class Body>
CommandBody body_using(Body body) {
  static_assert(sizeof...(Used) > 0, "a command using no service is declared with declare_command");
  return declared_body<Args, Answer>([body = std::move(body)](CommandInput& in, const Args& args) -> CommandAnswer {
    auto used = state_detail::ask_all<Used...>(in);
    if (in.failed()) return in.failure();
    return std::apply(
        [&](const auto&... service) {
          return answer_as<Answer>(body(state_detail::Use<Used>::pass(service)..., args));
        },
        used);
  });
}

// A command with a body as body_using has it. One whose services are all optional or `Ready<T>`
// answers before set-up.
template <class Args, class Answer, class... Used, class Body>
void declare_command_using(CommandTable& table, std::string_view name, CommandRun run, Body body,
                           ErrorForm form = ErrorForm::Sentence) {
  CatalogueEntry entry = wire_detail::declared_entry<Args, Answer>(
      name, run, kWaitsForSetUp<Used...> ? StateNeed::ReadsState : StateNeed::NoState, form);
  entry.body = body_using<Args, Answer, Used...>(std::move(body));
  table.declare(std::move(entry));
}

// A command that reads its call itself (a payload relayed as it came, refusals worded by the body)
// and is handed the services `Used` as body_using hands them: `body` is
// `(Used&..., const CommandCall&)` and answers as declare_command's bodies do. Args says what the
// body reads, for the front end's types and the check of its calls.
template <class Args, class Answer, class... Used, class Body>
void declare_call_reading_command_using(CommandTable& table, std::string_view name, CommandRun run, Body body) {
  static_assert(sizeof...(Used) > 0, "a command using no service is declared with declare_command_body");
  CatalogueEntry entry = wire_detail::declared_entry<Args, Answer>(
      name, run, kWaitsForSetUp<Used...> ? StateNeed::ReadsState : StateNeed::NoState, ErrorForm::Sentence);
  entry.body = [body = std::move(body)](const CommandCall& call, const Services& services) -> CommandAnswer {
    CommandInput in(call, services, ReadsItsOwnCall{});
    auto used = state_detail::ask_all<Used...>(in);
    if (in.failed()) return in.failure();
    return std::apply(
        [&](const auto&... service) {
          return answer_as<Answer>(body(state_detail::Use<Used>::pass(service)..., call));
        },
        used);
  };
  table.declare(std::move(entry));
}

// A command answered when its work ends (a dialog closes), holding no thread meanwhile. `body` is
// `(Used&..., const Args&, LaterAnswer<Answer>)` and hands the answer on; a missing service or an
// argument failure is answered at once, as body_using's are.
template <class Args, class Answer, class... Used, class Body>
void declare_deferred_command_using(CommandTable& table, std::string_view name, Body body) {
  CatalogueEntry entry = wire_detail::declared_entry<Args, Answer>(
      name, CommandClass::Deferred, kWaitsForSetUp<Used...> ? StateNeed::ReadsState : StateNeed::NoState,
      ErrorForm::Sentence);
  entry.deferred = [body = std::move(body)](const CommandCall& call, const Services& services,
                                            CommandResponder respond) {
    CommandInput in(call, services);
    Args args{};
    read_declared(in, args);
    auto used = state_detail::ask_all<Used...>(in);
    if (in.failed()) return respond(in.failure());
    std::apply(
        [&](const auto&... service) {
          body(state_detail::Use<Used>::pass(service)..., std::as_const(args), LaterAnswer<Answer>(std::move(respond)));
        },
        used);
  };
  table.declare(std::move(entry));
}

// The common case: `body` is `(const index::LibraryDb&, const Args&)`.
template <class Args, class Answer, class Body>
void declare_library_command(CommandTable& table, std::string_view name, CommandRun run, Body body,
                             ErrorForm form = ErrorForm::Sentence) {
  declare_command_using<Args, Answer, const LibraryService>(
      table, name, run,
      [body = std::move(body)](const LibraryService& service, const Args& args) {
        return body(*service.library, args);
      },
      form);
}

}  // namespace moxel::app
