// The usual declared commands: a body names the services it uses in its declaration and receives
// them, so before set-up it answers the state error of the first one missing, then any argument
// failure.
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

// Not a service but the call itself, for a body that reads its headers or its raw body: the body
// gets it as a `const CommandCall&`.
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
template <>
struct Use<TheCall> {
  static constexpr bool kRequired = false;
  static const CommandCall* ask(CommandInput& in) { return &in.call(); }
  static const CommandCall& pass(const CommandCall* call) { return *call; }
  using Handle = const CommandCall*;
};
}  // namespace state_detail

// Whether a command using `Used` waits for set-up: it does when one of them is needed there.
template <class... Used>
inline constexpr bool kWaitsForSetUp = (state_detail::Use<Used>::kRequired || ...);

// The bare body that hands `body` the services `Used` and the read Args. `body` is
// `(Used&..., const Args&)`, each service a reference (an `Optional<T>` or `Shared<T>` one a
// `const std::shared_ptr<T>&`), and answers as declare_command's bodies do. The services are asked
// for in the order named.
template <class Args, class Answer, class... Used, class Body>
CommandBody body_using(Body body) {
  static_assert(sizeof...(Used) > 0, "a command using no service is declared with declare_command");
  return declared_body<Args, Answer>([body = std::move(body)](CommandInput& in, const Args& args) -> CommandAnswer {
    // Braces ask in the order named, so the first missing service is the one answered.
    std::tuple<typename state_detail::Use<Used>::Handle...> used{state_detail::Use<Used>::ask(in)...};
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
void declare_command_using(CommandTable& table, std::string_view name, CommandClass kind, Body body,
                           ErrorForm form = ErrorForm::Sentence) {
  CatalogueEntry entry = wire_detail::declared_entry<Args, Answer>(
      name, kind, kWaitsForSetUp<Used...> ? StateNeed::ReadsState : StateNeed::NoState, form);
  entry.body = body_using<Args, Answer, Used...>(std::move(body));
  table.declare(std::move(entry));
}

// The common case: `body` is `(const index::LibraryDb&, const Args&)`.
template <class Args, class Answer, class Body>
void declare_library_command(CommandTable& table, std::string_view name, CommandClass kind, Body body,
                             ErrorForm form = ErrorForm::Sentence) {
  declare_command_using<Args, Answer, const LibraryService>(
      table, name, kind,
      [body = std::move(body)](const LibraryService& service, const Args& args) {
        return body(*service.library, args);
      },
      form);
}

}  // namespace moxel::app
