// Commands declared with their argument record and their answer type. The catalogue reads the
// arguments before the body runs and hands it the read record; the same declarations give the
// front end its generated types of every declared command.
//
//   struct KeepArgs {
//     std::int64_t source = 0;
//     std::optional<std::string> tag;
//     static constexpr auto json_fields() {
//       return std::tuple{core::json_field("source", &KeepArgs::source), core::json_field("tag", &KeepArgs::tag)};
//     }
//   };
//   declare_command_using<KeepArgs, void, const LibraryService>(
//       table, "keep", Sync, [](const LibraryService& library, const KeepArgs& args) -> core::Status { … });
//
// A body answers its declared type as a value, a `core::Result` of it or, for `void`, a
// `core::Status`; a body that words its own failures may answer a `CommandAnswer`. The services it
// uses are named in its declaration (`declare_command_using`, state_command.hpp), which answers a
// missing one before an argument failure. `declare_command` here is the form beneath it, for the
// few commands that use no service at all.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/runtime/command_input.hpp"
#include "app/runtime/command_table.hpp"
#include "app/runtime/wire_types.hpp"

namespace moxel::app {

// The argument record of a command that takes none.
struct NoArguments {
  static constexpr auto json_fields() { return std::tuple{}; }
};

// The argument record of a command that takes one id: of a photo, a person, a contact, a source…
struct IdArgs {
  std::int64_t id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("id", &IdArgs::id)}; }
};

// One request header of a raw body, read into `member`: a decimal number with an optional leading
// "+" within the member's type, or nothing when the header is absent or holds anything else.
template <class Upload, class T>
struct HeaderField {
  std::string_view name;  // lower-case, as the call holds its headers
  std::optional<T> Upload::*member;
};
template <class Upload, class T>
constexpr HeaderField<Upload, T> header_field(std::string_view name, std::optional<T> Upload::*member) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "a header is read as a whole number");
  return HeaderField<Upload, T>{name, member};
}

// What a command's raw body comes with: the headers it reads (`header_fields()`, each made by
// `header_field`) and the most the body may hold (`kBodyLimit`), which the server holds the call to.
template <class Upload>
concept RawUpload = requires {
  Upload::header_fields();
  { Upload::kBodyLimit } -> std::convertible_to<std::size_t>;
};

// A raw body as it came: its bytes, and its headers as Upload declares them.
template <RawUpload Upload>
struct RawBody : Upload {
  std::span<const std::uint8_t> bytes;
};

// The payload of a command that takes raw bytes (a picture sent as it is, with what it belongs to
// named in headers) or, where Args has fields, the named arguments instead. A raw call reads none
// of Args, and `raw` holds it.
template <class Args, RawUpload Upload>
struct OrRawBody : Args {
  std::optional<RawBody<Upload>> raw;
};

// The arguments of a command that answers whatever it is sent: arguments that cannot be read are
// taken as Args' defaults, and the call does not fail on them.
template <class Args>
struct OrDefaults : Args {};

namespace wire_detail {
// The record a declaration's arguments are read as, and the front end's form of them.
template <class Args>
struct ReadRecord {
  using type = Args;
};
template <class Args, class Upload>
struct ReadRecord<OrRawBody<Args, Upload>> {
  using type = Args;
};

// The body limit of a declaration's payload: its own for a raw body, none (0) for arguments.
template <class Args>
inline constexpr std::size_t kBodyLimitOf = 0;
template <class Args, class Upload>
inline constexpr std::size_t kBodyLimitOf<OrRawBody<Args, Upload>> = Upload::kBodyLimit;
template <class Args>
struct ReadRecord<OrDefaults<Args>> {
  using type = Args;
};

template <class T>
struct result_value {
  using type = void;
  static constexpr bool is_result = false;
};
template <class T>
struct result_value<core::Result<T>> {
  using type = T;
  static constexpr bool is_result = true;
};

template <class Args, class Answer>
CatalogueEntry declared_entry(std::string_view name, CommandRun run, StateNeed state, ErrorForm form) {
  using Record = typename ReadRecord<Args>::type;
  static_assert(core::JsonFieldList<Record>, "an argument record declares its fields (core/json_record.hpp)");
  CatalogueEntry entry;
  entry.name = name;
  entry.kind = run.kind();
  entry.waits_on = run.waits_on();
  entry.reads_state = state == StateNeed::ReadsState;
  entry.error_form = form;
  entry.wire = WireForms{argument_wire_type<Record>(), &kWireType<Answer>};
  entry.body_limit = kBodyLimitOf<Args>;
  return entry;
}

template <class Upload, class T>
void read_header(const CommandCall& call, const HeaderField<Upload, T>& field, Upload& upload) {
  const std::optional<std::uint64_t> number = header_number(call, field.name);
  if (number && *number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    upload.*field.member = static_cast<T>(*number);
}
}  // namespace wire_detail

// Reads a declaration's arguments into `args`, as its form says; a failure is kept in `in`.
template <class Args>
void read_declared(CommandInput& in, Args& args) {
  in.arguments(args);
}
template <class Args, class Upload>
void read_declared(CommandInput& in, OrRawBody<Args, Upload>& args) {
  const CommandCall& call = in.call();
  if (!is_raw_body(call)) {
    in.arguments(static_cast<Args&>(args));
    return;
  }
  RawBody<Upload>& raw = args.raw.emplace();
  raw.bytes = std::span(reinterpret_cast<const std::uint8_t*>(call.body.data()), call.body.size());
  std::apply([&](const auto&... field) { (wire_detail::read_header(call, field, static_cast<Upload&>(raw)), ...); },
             Upload::header_fields());
}
template <class Args>
void read_declared(CommandInput& in, OrDefaults<Args>& args) {
  in.arguments_or_defaults(static_cast<Args&>(args));
}

// What a library read or change answers: a Status nothing (void), a Result its value.
template <class Returned>
using ResultValue = typename wire_detail::result_value<Returned>::type;

// The answer of a body that returns its declared type (see above); for the features' own wrappers
// of declared bodies.
template <class Answer, class Returned>
CommandAnswer answer_as(Returned&& returned) {
  using namespace wire_detail;
  using R = std::remove_cvref_t<Returned>;
  if constexpr (std::is_same_v<R, CommandAnswer>) {
    return std::forward<Returned>(returned);
  } else if constexpr (std::is_void_v<Answer>) {
    static_assert(std::is_same_v<R, core::Status>, "a command answering nothing returns a core::Status");
    return answer_status(returned);
  } else if constexpr (result_value<R>::is_result) {
    static_assert(std::is_same_v<typename result_value<R>::type, Answer>, "the body answers its declared type");
    return answer_result(returned);
  } else {
    static_assert(std::is_same_v<R, Answer>, "the body answers its declared type");
    return answer_value(returned);
  }
}

// The bare body that reads Args and hands them to `body`, which is `(CommandInput&, const Args&)`,
// or `(CommandInput&)` when Args is NoArguments.
template <class Args, class Answer, class Body>
CommandBody declared_body(Body body) {
  return [body = std::move(body)](const CommandCall& call, const Services& services) -> CommandAnswer {
    CommandInput in(call, services);
    Args args{};
    read_declared(in, args);
    if constexpr (std::is_invocable_v<const Body&, CommandInput&, const Args&>)
      return answer_as<Answer>(body(in, std::as_const(args)));
    else return answer_as<Answer>(body(in));
  };
}

// `body` is as declared_body has it.
template <class Args, class Answer, class Body>
void declare_command(CommandTable& table, std::string_view name, CommandRun run, StateNeed state, Body body,
                     ErrorForm form = ErrorForm::Sentence) {
  CatalogueEntry entry = wire_detail::declared_entry<Args, Answer>(name, run, state, form);
  entry.body = declared_body<Args, Answer>(std::move(body));
  table.declare(std::move(entry));
}

// A command whose body is made elsewhere as a bare body (one of two builds' bodies, say), declared
// with the argument record and answer type it keeps to.
template <class Args, class Answer>
void declare_command_body(CommandTable& table, std::string_view name, CommandRun run, StateNeed state,
                          CommandBody body) {
  CatalogueEntry entry = wire_detail::declared_entry<Args, Answer>(name, run, state, ErrorForm::Sentence);
  entry.body = std::move(body);
  table.declare(std::move(entry));
}

}  // namespace moxel::app
