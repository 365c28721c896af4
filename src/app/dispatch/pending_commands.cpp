/*
 * Declares commands that check their arguments and state but have no body yet. Each table row's
 * argument text is parsed once, when the command is added, into a list of keys and reader
 * functions. A call runs those readers over one CommandInput and answers its failure, or the
 * not-built answer when everything reads. A separate check reports rows with faulty arguments and
 * rows whose command is already built.
 */
#include "app/dispatch/pending_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "app/collage/collage_records.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/edits/edit_records.hpp"
#include "app/import/import_export_records.hpp"
#include "app/mail/mail_records.hpp"
#include "app/places/place_records.hpp"
#include "app/slideshows/slideshow_records.hpp"

namespace moxel::app::dispatch {

namespace {

// The views must refer to text that lives as long as the program, because the parsed arguments
// kept by each declared command still point into it.
struct PendingCommand {
  std::string_view name;
  CommandClass kind;
  StateNeed state;
  std::string_view arguments;
};

using enum CommandClass;
using enum StateNeed;

// Each command with its class, its state need and its JSON arguments in reading order: "key kind",
// optional ones as "key? kind". Shell-supplied values (`app`, `window`, the raw request) cannot
// fail and are not listed; `state` is read first when the command needs it. The managed values
// `auto`, `find` and `job` are not listed either.
constexpr PendingCommand kPending[] = {
};

using ArgReader = void (*)(CommandInput&, std::string_view key, bool optional);

// The value read is thrown away; the call matters for the failure it may leave in the input. Each
// instantiation has the same signature, which lets one map hold the readers of every type.
template <class T>
void read_arg(CommandInput& in, std::string_view key, bool optional) {
  if (optional) {
    std::optional<T> value;
    in.optional(key, value);
  } else {
    T value{};
    in.required(key, value);
  }
}

// The keys are the kind words of the argument text and must match it exactly, including case. A
// new kind needs an entry here before a row can use it.
const std::unordered_map<std::string_view, ArgReader>& readers_by_kind() {
  static const std::unordered_map<std::string_view, ArgReader> kReaders{
      {"int", read_arg<std::int64_t>},
      {"u32", read_arg<std::uint32_t>},
      {"u64", read_arg<std::uint64_t>},
      {"number", read_arg<double>},
      {"bool", read_arg<bool>},
      {"text", read_arg<std::string>},
      {"ints", read_arg<std::vector<std::int64_t>>},
      {"texts", read_arg<std::vector<std::string>>},
      {"bytes", read_arg<std::vector<std::uint8_t>>},
      {"FindPlan", read_arg<FindPlan>},
      {"SaveArgs", read_arg<SaveArgs>},
      {"SaveChoice", read_arg<SaveChoice>},
      {"SourceArg", read_arg<SourceArg>},
      {"DraftArgs", read_arg<DraftArgs>},
      {"Recipe", read_arg<Recipe>},
      {"Slideshow", read_arg<Slideshow>},
      {"SlideshowKind", read_arg<SlideshowKind>},
      {"BrowseView", read_arg<BrowseView>},
      {"MailAccount", read_arg<MailAccount>},
      {"NewContact", read_arg<NewContact>},
      {"SendEmailRequest", read_arg<SendEmailRequest>},
      {"OptionsDto", read_arg<OptionsDto>},
      {"ToDto", read_arg<ToDto>},
  };
  return kReaders;
}

struct PendingArg {
  std::string_view key;
  ArgReader read = nullptr;  // null: a kind the readers do not know
  bool optional = false;
};

// Strips blanks only, not tabs or line breaks.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The table's own constant text: plain ASCII, items separated by ",", key and kind by one blank.
std::vector<PendingArg> parse_arguments(std::string_view text) {
  // For "id int, note? text" this gives id, read as a required 64-bit integer, and note, read as
  // an optional string.
  std::vector<PendingArg> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = trim_blanks(text.substr(0, comma));
    // The last item has no comma, so the rest becomes empty and the loop ends.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // A trailing or doubled comma adds no argument.
    if (item.empty()) continue;
    const std::size_t space = item.find(' ');
    std::string_view key = item.substr(0, space);
    // The kind is everything after the first blank, so a second blank would stay in it and the
    // lookup would fail. An item without a blank has an empty kind, which no reader matches.
    std::string_view kind = space == std::string_view::npos ? std::string_view() : item.substr(space + 1);
    PendingArg arg;
    arg.optional = !key.empty() && key.back() == '?';
    arg.key = arg.optional ? key.substr(0, key.size() - 1) : key;
    auto reader = readers_by_kind().find(kind);
    // An unknown kind is kept with a null reader instead of being dropped, so that
    // pending_table_faults can name it.
    arg.read = reader == readers_by_kind().end() ? nullptr : reader->second;
    out.push_back(arg);
  }
  return out;
}

// The order is state first, then the arguments as listed, with a single check at the end. Reading
// does not stop at the first failure; the input decides which one it reports.
CommandAnswer answer_pending(bool reads_state, const std::vector<PendingArg>& arguments, const CommandCall& call,
                             const AppStateSlot& slot) {
  CommandInput in(call, slot);
  // The state itself is not used; asking for it makes a missing state count as a failure.
  if (reads_state) in.state();
  for (const PendingArg& arg : arguments) {
    // An argument without a reader is passed over here, so a call does not show the fault.
    if (arg.read) arg.read(in, arg.key, arg.optional);
  }
  if (in.failed()) return in.failure();
  return answer_not_built();
}

}  // namespace

void add_pending_commands(CommandTable& table) {
  for (const PendingCommand& command : kPending) {
    const bool reads_state = command.state == StateNeed::ReadsState;
    // The lambda owns the parsed list, so no call has to parse the text again.
    table.add_pending(command.name, command.kind, command.state,
                      [reads_state, arguments = parse_arguments(command.arguments)](const CommandCall& call,
                                                                                    const AppStateSlot& slot) {
                        return answer_pending(reads_state, arguments, call, slot);
                      });
  }
}

// A row "scan" with the argument "id integer" gives "unknown kind at scan.id". An empty key is
// reported with the same words, and one row can add several faults.
std::vector<std::string> pending_table_faults(const std::vector<std::string>& built_names) {
  std::vector<std::string> faults;
  for (const PendingCommand& command : kPending) {
    const std::string name(command.name);
    for (const PendingArg& arg : parse_arguments(command.arguments))
      if (!arg.read || arg.key.empty()) faults.push_back("unknown kind at " + name + "." + std::string(arg.key));
    if (std::find(built_names.begin(), built_names.end(), name) != built_names.end())
      faults.push_back("built but still pending: " + name);
  }
  return faults;
}

}  // namespace moxel::app::dispatch
