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

// `body` is `(Used&..., const Args&)`, each service a reference, and answers as declare_command's
// bodies do. The services are asked for in the order named.
template <class Args, class Answer, class... Used, class Body>
void declare_command_using(CommandTable& table, std::string_view name, CommandClass kind, Body body,
                           ErrorForm form = ErrorForm::Sentence) {
  static_assert(sizeof...(Used) > 0, "a command using no service is declared with declare_command");
  declare_command<Args, Answer>(
      table, name, kind, StateNeed::ReadsState,
      [body = std::move(body)](CommandInput& in, const Args& args) -> CommandAnswer {
        // Braces ask in the order named, so the first missing service is the one answered.
        std::tuple<std::shared_ptr<Used>...> used{in.service<Used>()...};
        if (in.failed()) return in.failure();
        return std::apply([&](const auto&... service) { return answer_as<Answer>(body(*service..., args)); }, used);
      },
      form);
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
