// The usual declared command: its body uses the run's shared services, so before set-up it answers
// the state error, then any argument failure.
#pragma once

#include <string_view>
#include <utility>

#include "app/runtime/declared_command.hpp"
#include "app/runtime/shared_services.hpp"

namespace moxel::app {

// `body` is `(const SharedServices&, const Args&)` and answers as declare_command's bodies do.
template <class Args, class Answer, class Body>
void declare_state_command(CommandTable& table, std::string_view name, CommandClass kind, Body body,
                           ErrorForm form = ErrorForm::Sentence) {
  declare_command<Args, Answer>(
      table, name, kind, StateNeed::ReadsState,
      [body = std::move(body)](CommandInput& in, const Args& args) -> CommandAnswer {
        auto state = in.service<const SharedServices>();
        if (in.failed()) return in.failure();
        return answer_as<Answer>(body(*state, args));
      },
      form);
}

}  // namespace moxel::app
