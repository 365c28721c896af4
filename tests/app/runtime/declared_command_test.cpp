// Commands declared with their argument record and answer type: the body gets the read record, a
// missing service still answers before an argument failure, and the same declarations give the
// front end's TypeScript forms.
#include "app/runtime/declared_command.hpp"
#include "app/runtime/state_command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_forms.hpp"
#include "typescript_types.hpp"

namespace moxel::app {
namespace {

using wire::TypeScriptTypes;

// A service that handlers ask for by its type. Its key is the word the state error quotes, as in
// "field `counter`".
struct Counter {
  static constexpr std::string_view kServiceKey = "counter";
  std::int64_t value = 0;
};

// `by` must be present, while `note` may be absent or null. With no json_name, the record is
// written out in place as a TypeScript form and adds no interface.
struct AddArgs {
  std::int64_t by = 0;
  std::optional<std::string> note;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("by", &AddArgs::by), core::json_field("note", &AddArgs::note)};
  }
};

// Stands in Sum both inline and as an optional record of its own. Neither key is optional, so a
// text without `videos` is refused.
struct Counts {
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  static constexpr std::string_view json_name = "Counts";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("photos", &Counts::photos), core::json_field("videos", &Counts::videos)};
  }
};

// Brings several shapes together: an inline record whose keys land among Sum's own, an optional
// record, and a list whose elements may be null. The order in json_fields is the order of the
// written keys.
struct Sum {
  std::string name;
  Counts counts;
  std::optional<Counts> before;
  std::vector<std::optional<std::int64_t>> steps;
  bool done = false;
  static constexpr std::string_view json_name = "Sum";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("name", &Sum::name), core::json_inline(&Sum::counts),
                      core::json_field("before", &Sum::before), core::json_field("steps", &Sum::steps),
                      core::json_field("done", &Sum::done)};
  }
};

// Every key may be left out.
struct Defaults {
  // The initial values are what a left-out key keeps: reading {"on":false} leaves size at 7.
  std::int64_t size = 7;
  bool on = true;
  static constexpr std::string_view json_name = "Defaults";
  static constexpr bool json_defaulted = true;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("size", &Defaults::size), core::json_field("on", &Defaults::on)};
  }
};

// A group of arguments several commands share, and a command's record that takes it in.
struct Scope {
  // Both members are optional, so a command that takes the group in can be called with none of its
  // keys.
  std::optional<std::int64_t> folder;
  std::optional<bool> search;
  static constexpr std::string_view json_name = "Scope";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("folder", &Scope::folder), core::json_field("search", &Scope::search)};
  }
};

// Having no json_name, it cannot become an interface that extends Scope; its form is the
// intersection "Scope & { limit: number }".
struct ListArgs {
  std::int64_t limit = 0;
  Scope scope;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("limit", &ListArgs::limit), core::json_inline(&ListArgs::scope)};
  }
};

// The same inline group as in ListArgs, but under a name of its own, so the form becomes an
// interface that extends Scope.
struct OrderedScope {
  std::optional<std::string> order;
  Scope scope;
  static constexpr std::string_view json_name = "OrderedScope";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("order", &OrderedScope::order), core::json_inline(&OrderedScope::scope)};
  }
};

// Sent by the front end with its optional keys often left out.
struct Filter {
  std::string which;
  std::optional<std::string> tag;
  std::optional<Counts> counts;
  static constexpr std::string_view json_name = "Filter";
  // Makes the optional keys `tag?:` and `counts?:` even in the form of a value. Sum lacks it, so
  // its optional `before` is written as a key that is present and may be null. `which` is not
  // optional and stays required.
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("which", &Filter::which), core::json_field("tag", &Filter::tag),
                      core::json_field("counts", &Filter::counts)};
  }
};

namespace other {
// Shares its json_name with the outer Counts but has other fields, so asking for both forms brings
// two records under one interface name.
struct Counts {
  std::int64_t n = 0;
  static constexpr std::string_view json_name = "Counts";
  static constexpr auto json_fields() { return std::tuple{core::json_field("n", &Counts::n)}; }
};
}  // namespace other

// Shows two ways to declare: "add" names its service and gets it as a reference beside the read
// record, while "reset" works from the bare CommandInput.
CommandTable counter_table() {
  CommandTable table;
  declare_command_using<AddArgs, std::int64_t, Counter>(table, "add", CommandClass::Sync,
                                                        [](Counter& counter, const AddArgs& args) {
                                                          // The total lives in the service and not in the
                                                          // table, so answers build up over calls that share
                                                          // one Services.
                                                          counter.value += args.by;
                                                          return counter.value;
                                                        });
  // NoState lets this run against empty Services, and its void answer is written as "null".
  declare_command<NoArguments, void>(table, "reset", CommandClass::Sync, StateNeed::NoState,
                                     [](CommandInput&) { return core::Status(); });
  return table;
}

// Runs an entry's body directly, with no headers, so the payload is read as JSON. The name must be
// one the table holds, because the found entry is used at once.
CommandAnswer call(const CommandTable& table, const std::string& name, const std::string& body,
                   const Services& services) {
  return table.find(name)->body(CommandCall{name, body, {}}, services);
}

TEST(DeclaredCommandTest, TheBodyGetsTheReadRecordAndAMissingServiceAnswersBeforeTheArguments) {
  const CommandTable table = counter_table();
  Services before_setup;
  const std::string state_error =
      "\"state not managed for field `counter` on command `add`. You must call `.manage()` before using this "
      "command\"";
  EXPECT_EQ(call(table, "add", "{}", before_setup).json, state_error);
  // An unreadable `by` gives the same text as the empty object above, which shows that the service
  // is looked up before the arguments are read.
  EXPECT_EQ(call(table, "add", R"({"by":"x"})", before_setup).json, state_error);

  Services services;
  auto counter = std::make_shared<Counter>();
  services.provide<Counter>(counter);
  struct Case {
    const char* body;
    int status;
    std::string answer;
  };
  // The order matters, since all cases add to one counter: 2 first, then 2 + 3 = 5.
  const Case cases[] = {
      {R"({"by":2})", 200, "2"},
      {R"({"by":3,"note":null})", 200, "5"},
      {R"({"note":"a"})", 400, "\"invalid args `by` for command `add`: command add missing required key by\""},
      {R"({"by":true})", 400, ""},
      {R"({"by":1,"note":5})", 400, ""},
  };
  for (const Case& c : cases) {
    const CommandAnswer answer = call(table, "add", c.body, services);
    EXPECT_EQ(answer.status, c.status) << c.body;
    // An empty answer marks a case whose error text is left open; its status alone is compared.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.json, c.answer) << c.body;
    }
  }
  // Still 2 + 3: the three refused payloads never reached the body. Had {"by":1,"note":5} been let
  // through, this would be 6.
  EXPECT_EQ(counter->value, 5);
  EXPECT_EQ(call(table, "reset", "", before_setup).json, "null");
}

// Only ever optional, so it names no key of its own.
struct Total {
  std::int64_t value = 0;
};

// A body names the services it uses: one it needs answers the state error before the arguments
// until it is there, one it can do without reaches it as null, and one it keeps comes as its
// handle. A command whose services are all optional answers before set-up.
TEST(DeclaredCommandTest, TheServicesABodyNamesReachItAsDeclared) {
  CommandTable table;
  declare_command_using<AddArgs, std::int64_t, Shared<Counter>, Optional<Total>>(
      table, "add_kept", CommandClass::Sync,
      [](const std::shared_ptr<Counter>& counter, const std::shared_ptr<Total>& total, const AddArgs& args) {
        counter->value += args.by;
        // The handle is null until a Total is provided, so it must be tested before use; the
        // counter above needs no such test because the body does not run without it.
        if (total) total->value += args.by;
        return counter->value;
      });
  declare_command_using<NoArguments, bool, Optional<Counter>>(
      table, "has_counter", CommandClass::Sync,
      [](const std::shared_ptr<Counter>& counter, const NoArguments&) { return counter != nullptr; });
  // One needed service is enough to set reads_state, whatever optional ones stand beside it.
  EXPECT_TRUE(table.find("add_kept")->reads_state);
  EXPECT_FALSE(table.find("has_counter")->reads_state);

  Services before_setup;
  EXPECT_EQ(call(table, "add_kept", R"({"by":"x"})", before_setup).json,
            "\"state not managed for field `counter` on command `add_kept`. You must call `.manage()` before using "
            "this command\"");
  // The missing counter is no error here: the body runs with a null handle and answers false.
  EXPECT_EQ(call(table, "has_counter", "{}", before_setup).json, "false");

  Services services;
  auto counter = std::make_shared<Counter>();
  services.provide<Counter>(counter);
  EXPECT_EQ(call(table, "add_kept", R"({"by":2})", services).json, "2");
  auto total = std::make_shared<Total>();
  services.provide<Total>(total);
  EXPECT_EQ(call(table, "add_kept", R"({"by":3})", services).json, "5");
  // Only the second call counted here. The first added its 2 to the counter while no Total was
  // there, hence 3 against the counter's 5.
  EXPECT_EQ(total->value, 3);
  EXPECT_EQ(call(table, "has_counter", "{}", services).json, "true");
}

// A service a command needs without waiting for it: until it is there the command says Moxel is
// still starting, ahead of an argument failure and of a later needed service's state error.
TEST(DeclaredCommandTest, AServiceNeededWithoutWaitingAnswersStillStartingFirst) {
  CommandTable table;
  declare_command_using<AddArgs, std::int64_t, Ready<Total>, Counter>(
      table, "add_ready", CommandClass::Sync, [](Total& total, Counter& counter, const AddArgs& args) {
        total.value += args.by;
        counter.value += args.by;
        return total.value;
      });
  declare_command_using<AddArgs, std::int64_t, Ready<Total>>(
      table, "add_early", CommandClass::Sync, [](Total& total, const AddArgs& args) { return total.value += args.by; });
  // The plain Counter sets the flag in "add_ready"; Ready<Total> alone leaves it off in
  // "add_early".
  EXPECT_TRUE(table.find("add_ready")->reads_state);
  EXPECT_FALSE(table.find("add_early")->reads_state);

  const std::string starting = "\"Moxel is still starting. Try again in a moment.\"";
  Services before_setup;
  // A good payload, an unreadable one and one without its key must all get the same answer, since
  // none of them is judged until the service is there.
  for (const char* body : {R"({"by":1})", R"({"by":"x"})", "{}"}) {
    EXPECT_EQ(call(table, "add_early", body, before_setup).json, starting) << body;
    EXPECT_EQ(call(table, "add_ready", body, before_setup).json, starting) << body;
  }

  Services services;
  auto total = std::make_shared<Total>();
  services.provide<Total>(total);
  EXPECT_EQ(call(table, "add_early", R"({"by":2})", services).json, "2");
  // With Total in place the same payload is now read, and fails as an argument error.
  EXPECT_EQ(call(table, "add_early", R"({"by":"x"})", services).status, 400);
  // Total is there but Counter is not, so the next check in line answers, still ahead of the
  // unreadable `by`.
  EXPECT_EQ(call(table, "add_ready", R"({"by":"x"})", services).json,
            "\"state not managed for field `counter` on command `add_ready`. You must call `.manage()` before using "
            "this command\"");
  services.provide<Counter>(std::make_shared<Counter>());
  // The answer is Total's value, 2 from "add_early" plus 3. The new counter holds just 3, so a
  // mix-up of the two services would show.
  EXPECT_EQ(call(table, "add_ready", R"({"by":3})", services).json, "5");
  EXPECT_EQ(total->value, 5);
}

// The content type is what marks the payload as raw bytes; `call` sends no headers, so its
// payloads are taken as JSON.
CommandCall raw_call(const std::string& name, std::string bytes) {
  return CommandCall{name, std::move(bytes), {{"content-type", "application/octet-stream"}}};
}

// What a raw call of `add_raw` comes with: how many times its bytes count.
struct AddUpload {
  // The header is read as an 8-bit number, so 255 fits and 256 does not. A text that cannot be
  // read leaves this empty instead of failing the call.
  std::optional<std::uint8_t> times;
  // Copied into the catalogue entry as its body_limit when the command is declared.
  static constexpr std::size_t kBodyLimit = 1000;
  static constexpr auto header_fields() { return std::tuple{header_field("x-times", &AddUpload::times)}; }
};
using AddPayload = OrRawBody<AddArgs, AddUpload>;

// A payload that may come as raw bytes reads no argument then, and the body gets the bytes and the
// declared headers; a JSON payload is read as the record. Before set-up the state error comes first
// in both forms. The declaration's body limit is the entry's.
TEST(DeclaredCommandTest, ArgumentsThatMayComeAsARawBodyAreReadOnlyFromJson) {
  CommandTable table;
  // A raw call answers its byte count times the header's number, or -1 when there is none.
  declare_command_using<AddPayload, std::int64_t, Counter>(
      table, "add_raw", CommandClass::Sync, [](Counter& counter, const AddPayload& args) -> std::int64_t {
        // `raw` is set for a raw payload alone. Without it the record was read from JSON and `by`
        // can be used.
        if (!args.raw) return counter.value += args.by;
        if (!args.raw->times) return -1;
        // For the three bytes "abc" and a header of "255" this gives 3 * 255 = 765. The size is
        // widened first so that the product is made in the answer's signed type.
        return static_cast<std::int64_t>(args.raw->bytes.size()) * *args.raw->times;
      });
  EXPECT_EQ(table.find("add_raw")->body_limit, 1000u);
  const std::string state_error =
      "\"state not managed for field `counter` on command `add_raw`. You must call `.manage()` before using this "
      "command\"";
  Services before_setup;
  EXPECT_EQ(table.find("add_raw")->body(raw_call("add_raw", "abc"), before_setup).json, state_error);
  EXPECT_EQ(call(table, "add_raw", R"({"by":"x"})", before_setup).json, state_error);

  Services services;
  services.provide<Counter>(std::make_shared<Counter>());
  struct Header {
    std::optional<std::string> times;
    const char* answer;
  };
  // A plus sign is accepted, but a minus sign, a leading space, trailing letters, a hex prefix and
  // an empty text are not. Each of those answers -1, just as a missing header does.
  const Header headers[] = {
      {std::nullopt, "-1"}, {"2", "6"},   {"+2", "6"},  {"255", "765"}, {"256", "-1"},
      {"-2", "-1"},         {"2x", "-1"}, {" 2", "-1"}, {"", "-1"},     {"0x2", "-1"},
  };
  for (const Header& h : headers) {
    // Built anew for each case, so a header set for one does not linger in the next, and the
    // nullopt case truly sends none.
    CommandCall raw = raw_call("add_raw", "abc");
    if (h.times) raw.headers["x-times"] = *h.times;
    EXPECT_EQ(table.find("add_raw")->body(raw, services).json, h.answer) << h.times.value_or("(none)");
  }
  // Exactly 4, because the raw calls above answered from their bytes and left the counter at 0.
  EXPECT_EQ(call(table, "add_raw", R"({"by":4})", services).json, "4");
  EXPECT_EQ(call(table, "add_raw", "{}", services).json,
            "\"invalid args `by` for command `add_raw`: command add_raw missing required key by\"");
  TypeScriptTypes types;
  // The form covers the JSON arguments alone and equals that of AddArgs; neither the bytes nor the
  // x-times header appears in it.
  EXPECT_EQ(types.arguments_form(*table.find("add_raw")->wire.arguments), "{ by: number; note?: string | null }");
}

// A command that answers whatever it is sent takes arguments it cannot read as their defaults.
TEST(DeclaredCommandTest, ArgumentsOrTheirDefaultsNeverFail) {
  CommandTable table;
  declare_command_using<OrDefaults<AddArgs>, std::string, Optional<Counter>>(
      table, "describe", CommandClass::Sync, [](const std::shared_ptr<Counter>&, const AddArgs& args) {
        return std::to_string(args.by) + " " + args.note.value_or("-");
      });
  EXPECT_FALSE(table.find("describe")->reads_state);
  const Services services;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"by":2,"note":"a"})", "\"2 a\""},
      {"{}", "\"0 -\""},
      {R"({"note":"a"})", "\"0 -\""},
      {R"({"by":2,"note":5})", "\"0 -\""},
  };
  // A failed read drops the whole record, not just the bad key: {"by":2,"note":5} answers "0 -",
  // although its `by` was readable.
  for (const auto& [body, answer] : cases) EXPECT_EQ(call(table, "describe", body, services).json, answer) << body;
  // Raw bytes are no JSON record either, and they too end in the defaults instead of an error.
  EXPECT_EQ(table.find("describe")->body(raw_call("describe", "abc"), services).json, "\"0 -\"");
}

// A command answered when its work ends: what is missing or unreadable is answered at once, the
// work's answer later through the responder. A service the shell provides does not make it wait
// for set-up, yet a run without it answers that service's state error.
TEST(DeclaredCommandTest, ACommandAnsweredLaterAnswersItsFailuresAtOnce) {
  CommandTable table;
  // The handler parks its answers here and returns, so the test decides when the work ends. It is
  // captured by reference and must outlive every run of the command.
  std::vector<LaterAnswer<std::int64_t>> waiting;
  declare_deferred_command_using<AddArgs, std::int64_t, Shell<Counter>>(
      table, "add_later", [&waiting](Counter& counter, const AddArgs& args, LaterAnswer<std::int64_t> answer) {
        counter.value += args.by;
        waiting.push_back(std::move(answer));
      });
  const CatalogueEntry* entry = table.find("add_later");
  EXPECT_EQ(entry->kind, CommandClass::Deferred);
  EXPECT_FALSE(entry->reads_state);
  // Hands the first half of the pair to the command as its responder and returns the second half,
  // from which get() takes the answer.
  const auto ask = [&](const std::string& body, const Services& services) {
    auto call = make_command_responder();
    entry->deferred(CommandCall{"add_later", body, {}}, services, call.first);
    return std::move(call.second);
  };
  Services without;
  // Both the service and a readable `by` are missing here, and the state error comes first, as for
  // commands answered directly.
  EXPECT_EQ(ask(R"({"by":"x"})", without).get().json,
            "\"state not managed for field `counter` on command `add_later`. You must call `.manage()` before using "
            "this command\"");
  Services services;
  auto counter = std::make_shared<Counter>();
  services.provide<Counter>(counter);
  EXPECT_EQ(ask("{}", services).get().json,
            "\"invalid args `by` for command `add_later`: command add_later missing required key by\"");
  auto later = ask(R"({"by":5})", services);
  EXPECT_EQ(counter->value, 5);
  // One entry, although the command was asked three times: the two failures were answered without
  // the handler being run.
  ASSERT_EQ(waiting.size(), 1u);
  // Giving the parked answer ends the command. The counter already holds 5, so 5 * 2 = 10 comes
  // out of the waiting half.
  waiting.front()(core::Result<std::int64_t>(counter->value * 2));
  EXPECT_EQ(later.get().json, "10");
}

TEST(DeclaredCommandTest, ADeclaredRecordIsWrittenAndReadByItsOneListOfFields) {
  // Fills both kinds of null, an absent optional record and an absent list element; each must be
  // written as null and not left out.
  const Sum sum{"a", {1, 2}, std::nullopt, {3, std::nullopt}, true};
  const std::string text = core::to_json(sum);
  EXPECT_EQ(text, R"({"name":"a","photos":1,"videos":2,"before":null,"steps":[3,null],"done":true})");
  auto read = core::read_json_text<Sum>(text);
  ASSERT_TRUE(read);
  // Writing the read record again and comparing texts covers all its fields at once, nulls
  // included.
  EXPECT_EQ(core::to_json(*read), text);
  auto missing = core::read_json_text<Counts>(R"({"photos":1})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail().find("missing field `videos`"), std::string::npos);
  // `size` is left out and `on` is given the opposite of its default, so a kept default and a read
  // value can be told apart.
  auto defaults = core::read_json_text<Defaults>(R"({"on":false})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->size, 7);
  EXPECT_FALSE(defaults->on);
}

TEST(DeclaredCommandTest, TheTypeScriptFormsFollowTheDeclarations) {
  TypeScriptTypes types;
  struct Case {
    std::string form;
    const char* expected;
  };
  // All forms are asked of one TypeScriptTypes, which gathers named records along the way. Just
  // Sum[] leaves interfaces behind, Counts and Sum; AddArgs and NoArguments have no name to file
  // them under.
  const Case cases[] = {
      {types.form_of<void>(), "void"},
      {types.form_of<bool>(), "boolean"},
      {types.form_of<std::uint8_t>(), "number"},
      {types.form_of<std::optional<std::string>>(), "string | null"},
      {types.form_of<std::vector<std::optional<double>>>(), "(number | null)[]"},
      {types.form_of<std::pair<std::int64_t, std::string>>(), "[number, string]"},
      {types.form_of<std::map<std::string, bool>>(), "Record<string, boolean>"},
      {types.form_of<core::MediaKind>(), "'photo' | 'video'"},
      {types.form_of<std::vector<Sum>>(), "Sum[]"},
      {types.arguments_form<AddArgs>(), "{ by: number; note?: string | null }"},
      {types.arguments_form<NoArguments>(), "Record<string, never>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.form, c.expected);

  // Each record once, after the records it names; the inline counts among the record's own keys.
  ASSERT_EQ(types.interfaces().size(), 2u);
  EXPECT_EQ(types.interfaces()[0].name, "Counts");
  EXPECT_EQ(types.interfaces()[1].name, "Sum");
  EXPECT_EQ(types.interfaces()[1].body,
            "  name: string;\n  photos: number;\n  videos: number;\n  before: Counts | null;\n"
            "  steps: (number | null)[];\n  done: boolean;\n");
  EXPECT_TRUE(types.faults().empty());
  // Called for its effect on the fault list: the name Counts is already taken by a record with
  // other keys. The clash is noted there and the call still returns.
  types.form_of<other::Counts>();
  ASSERT_EQ(types.faults().size(), 1u);
  EXPECT_EQ(types.faults()[0], "two records are named Counts");
}

TEST(DeclaredCommandTest, ASharedGroupOfArgumentsIsNamedOnce) {
  TypeScriptTypes types;
  // Asking for this form also files Scope as an interface, which is why it comes first in the list
  // below.
  EXPECT_EQ(types.arguments_form<ListArgs>(), "Scope & { limit: number }");
  EXPECT_EQ(types.arguments_form<OrderedScope>(), "OrderedScope");
  EXPECT_EQ(types.arguments_form<Scope>(), "Scope");
  ASSERT_EQ(types.interfaces().size(), 2u);
  EXPECT_EQ(types.interfaces()[0].name, "Scope");
  EXPECT_EQ(types.interfaces()[0].body, "  folder?: number | null;\n  search?: boolean | null;\n");
  EXPECT_EQ(types.interfaces()[0].extends, "");
  EXPECT_EQ(types.interfaces()[1].name, "OrderedScope");
  // Just the own key: `folder` and `search` are left to the extends clause and not repeated.
  EXPECT_EQ(types.interfaces()[1].body, "  order?: string | null;\n");
  EXPECT_EQ(types.interfaces()[1].extends, "Scope");
  // The same record as an answer is another form under the same name.
  EXPECT_TRUE(types.faults().empty());
  // As arguments, Scope's optional keys carry a question mark; as a value without json_sparse they
  // would not, so one interface cannot serve both.
  types.form_of<Scope>();
  ASSERT_EQ(types.faults().size(), 1u);
  EXPECT_EQ(types.faults()[0], "two records are named Scope");
}

// The arguments of a shared group are read among the command's own keys, in declared order.
TEST(DeclaredCommandTest, ASharedGroupIsReadAmongTheOwnKeys) {
  CommandTable table;
  declare_command<ListArgs, std::int64_t>(table, "list", CommandClass::Sync, StateNeed::NoState,
                                          [](CommandInput& in, const ListArgs& args) {
                                            // A handler declared this way runs even when the
                                            // arguments could not be read, so it must return the
                                            // failure before it uses `args`.
                                            if (in.failed()) return in.failure();
                                            return answer_value(args.limit + args.scope.folder.value_or(0) +
                                                                (args.scope.search.value_or(false) ? 1000 : 0));
                                          });
  const Services services;
  // 5 + 20 + 1000: each key leaves its own trace in the sum, so a lost one would show. The next
  // call omits the group and gets 5 alone.
  EXPECT_EQ(call(table, "list", R"({"limit":5,"folder":20,"search":true})", services).json, "1025");
  EXPECT_EQ(call(table, "list", R"({"limit":5})", services).json, "5");
  // The error names the key as the caller sent it, not the inline member that holds it.
  EXPECT_NE(call(table, "list", R"({"limit":5,"folder":"x"})", services).json.find("`folder`"), std::string::npos);
}

TEST(DeclaredCommandTest, ASparseRecordMayLeaveOutItsOptionalKeys) {
  TypeScriptTypes types;
  EXPECT_EQ(types.form_of<Filter>(), "Filter");
  // Filter names Counts, so Counts is filed ahead of it at index 0.
  ASSERT_EQ(types.interfaces().size(), 2u);
  EXPECT_EQ(types.interfaces()[1].name, "Filter");
  EXPECT_EQ(types.interfaces()[1].body, "  which: string;\n  tag?: string | null;\n  counts?: Counts | null;\n");
  // The records it names keep every key.
  EXPECT_EQ(types.interfaces()[0].body, "  photos: number;\n  videos: number;\n");
}

TEST(DeclaredCommandTest, TheCatalogueEntryCarriesItsForms) {
  const CommandTable table = counter_table();
  TypeScriptTypes types;
  // Holds the forms noted when the command was declared, so they can be asked for through the
  // entry without naming AddArgs again.
  const WireForms& wire = table.find("add")->wire;
  // Tested before its `arguments` and `answer` are followed, so an entry without forms ends the
  // test here.
  ASSERT_TRUE(wire);
  EXPECT_EQ(types.arguments_form(*wire.arguments), "{ by: number; note?: string | null }");
  EXPECT_EQ(types.form_of(*wire.answer), "number");
  EXPECT_EQ(types.form_of(*table.find("reset")->wire.answer), "void");
}

}  // namespace
}  // namespace moxel::app
