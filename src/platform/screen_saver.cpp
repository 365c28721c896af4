#include "platform/screen_saver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "platform/own_files.hpp"

namespace moxel::platform {
namespace {

constexpr std::string_view kLaunch = "gio launch ";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The settings file's logical lines: a line that ends with a backslash goes on in the next.
struct LogicalLine {
  std::size_t begin = 0;  // offsets of the physical lines in the text, the last line feed included
  std::size_t end = 0;
  std::string joined;  // the physical lines without their continuation backslashes and line feeds
};

// The spans follow each other without gaps, so copying them all gives the text back. For "mode:\",
// a line feed, "one" and a line feed, the single line has begin 0, end 11 and joined "mode:one".
std::vector<LogicalLine> logical_lines(std::string_view text) {
  std::vector<LogicalLine> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    LogicalLine line{at, at, {}};
    while (at < text.size()) {
      auto feed = text.find('\n', at);
      const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
      std::string_view piece = text.substr(at, stop - at);
      at = feed == std::string_view::npos ? text.size() : feed + 1;
      // Only the last backslash goes. A program entry that ends in "\n\" therefore keeps its "\n",
      // which raw_entries needs as the separator.
      if (!piece.empty() && piece.back() == '\\') {
        line.joined.append(piece.substr(0, piece.size() - 1));
        continue;
      }
      line.joined.append(piece);
      break;
    }
    line.end = at;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The value of `key:` in a logical line, or none when the line sets another key.
std::optional<std::string_view> value_of(const LogicalLine& line, std::string_view key) {
  std::string_view text = trim(line.joined);
  // The colon must follow the key at once, so "mode" matches neither "modes: x" nor "mode : x".
  if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ':') return std::nullopt;
  return trim(text.substr(key.size() + 1));
}

// The program list's entries as written: separated by the two characters backslash and n.
std::vector<std::string> raw_entries(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  // A separator at the very end leaves `at` equal to the size; that last round finds an empty
  // entry, drops it and stops. Empty entries get no index, so `selected` is counted over the
  // others.
  while (at <= value.size()) {
    auto stop = value.find("\\n", at);
    std::string_view entry =
        trim(value.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at));
    if (!entry.empty()) entries.emplace_back(entry);
    if (stop == std::string_view::npos) break;
    at = stop + 2;
  }
  return entries;
}

// An entry's command: without its "-" (turned off), its "name" and its visual ("GL:").
std::string command_of(std::string_view entry) {
  // Each step strips one optional part, in the order they are written: `- "Cube" GL: cube -root`
  // becomes `"Cube" GL: cube -root`, then `GL: cube -root`, then `cube -root`.
  entry = trim(entry);
  if (entry.starts_with('-')) entry = trim(entry.substr(1));
  if (entry.starts_with('"')) {
    auto close = entry.find('"', 1);
    // A name without its closing quote leaves an empty command; xscreensaver_current then answers
    // none for that entry.
    entry = close == std::string_view::npos ? std::string_view{} : trim(entry.substr(close + 1));
  }
  auto blank = entry.find_first_of(" \t");
  std::string_view first = entry.substr(0, blank);
  // A first word with a slash is taken for a path and stays in the command even when it ends in a
  // colon.
  if (first.size() > 1 && first.back() == ':' && first.find('/') == std::string_view::npos)
    entry = blank == std::string_view::npos ? std::string_view{} : trim(entry.substr(blank));
  return std::string(entry);
}

// Nothing can be escaped inside single quotes, so a quote in the text closes them, stands escaped,
// and opens them again: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A launcher entry runs through GLib's launcher; any other program is the command itself.
std::string command_for(const std::string& program) {
  // Only an absolute path counts as a launcher entry; program_for must be able to undo what is
  // built here.
  if (program.starts_with('/') && program.ends_with(".desktop")) return std::string(kLaunch) + shell_quoted(program);
  return program;
}

// The launcher entry's path back from its command, when the command is one of ours.
std::string program_for(const std::string& command) {
  std::string_view rest(command);
  if (!rest.starts_with(kLaunch)) return command;
  rest.remove_prefix(kLaunch.size());
  std::string path;
  // Undoes shell_quoted: '/a/it'\''s.desktop' reads as /a/it, an escaped quote, then s.desktop,
  // which gives /a/it's.desktop. A backslash is an escape only outside the quotes.
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < rest.size()) {
      path += rest[++i];
    } else if ((c == ' ' || c == '\t') && !quoted) {
      return command;  // more than one argument: not an entry we wrote
    } else {
      path += c;
    }
  }
  // An unclosed quote or an empty path means the command is not in our form, so it is answered
  // unchanged.
  return quoted || path.empty() ? command : path;
}

// Writes one logical line. Each physical line but the last ends in a backslash, so the next one
// continues it, and each entry is closed by the characters "\n" that raw_entries splits at. The
// bare line feed at the end stops the continuation; without it the next setting would become part
// of the list.
std::string programs_block(const std::vector<std::string>& entries) {
  std::string block = "programs:\t\t\t\t\t\t\t\t      \\\n";
  for (const auto& entry : entries) block += "\t\t\t\t" + entry + "\t\t\t\t    \\n\\\n";
  return block + "\n";
}

// The text with each of `values` set: the logical line of the key replaced, or added at the end.
std::string with_values(std::string_view settings, const std::vector<std::pair<std::string, std::string>>& values) {
  const auto lines = logical_lines(settings);
  std::vector<bool> done(values.size(), false);
  std::string out;
  for (const auto& line : lines) {
    bool replaced = false;
    for (std::size_t i = 0; i < values.size() && !replaced; ++i) {
      // Tests that the key is there, not that it has a value, so a bare "mode:" is replaced too.
      if (!value_of(line, values[i].first)) continue;
      replaced = true;
      if (done[i]) break;  // a key written twice keeps its first place only
      done[i] = true;
      out += values[i].second;
    }
    if (!replaced) {
      std::string_view physical = settings.substr(line.begin, line.end - line.begin);
      out.append(physical);
      // A last line without its line feed gets one, or a key added below would run on in it.
      if (!physical.empty() && physical.back() != '\n') out += '\n';
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!done[i]) out += values[i].second;
  return out;
}

// The first line with the key wins here and in setting_value, which agrees with the place
// with_values keeps.
std::vector<std::string> raw_programs(std::string_view settings) {
  for (const auto& line : logical_lines(settings))
    if (auto value = value_of(line, "programs")) return raw_entries(*value);
  return {};
}

std::optional<std::string> setting_value(std::string_view settings, std::string_view key) {
  for (const auto& line : logical_lines(settings))
    if (auto value = value_of(line, key)) return std::string(*value);
  return std::nullopt;
}

core::Result<std::string> read_text(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::string();
  std::ifstream in(file, std::ios::binary);
  // An existing file that does not open is an error and not an empty text, since set_current would
  // otherwise replace it with nothing but its own three keys.
  if (!in) return core::CoreError::io("Moxel could not read " + file.string() + ".");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class XScreenSaver final : public ScreenSaver {
 public:
  explicit XScreenSaver(std::filesystem::path settings_file) : settings_file_(std::move(settings_file)) {}
  bool supported() const override { return true; }

  std::optional<std::string> current() override {
    auto text = read_text(settings_file_);
    if (!text) return std::nullopt;
    return xscreensaver_current(*text);
  }

  core::Status set_current(const std::string& program) override {
    // The settings format has its own escapes; a program it cannot hold is refused, not mangled.
    if (program.find_first_of("\\\n") != std::string::npos)
      return core::CoreError::invalid("The screen saver's program cannot be written in xscreensaver's settings.");
    MOXEL_ASSIGN_OR_RETURN(auto text, read_text(settings_file_));
    return replace_own_file(settings_file_, xscreensaver_choose(text, program));
  }

  core::Status remove() override {
    MOXEL_ASSIGN_OR_RETURN(auto text, read_text(settings_file_));
    // Only the mode changes; the program list and the selected number stay in the file.
    return replace_own_file(settings_file_, xscreensaver_blank(text));
  }

 private:
  std::filesystem::path settings_file_;
};

}  // namespace

std::vector<std::string> xscreensaver_programs(std::string_view settings) {
  std::vector<std::string> out;
  // Entries with an empty command are kept, so that a position in this list is the number
  // `selected` holds.
  for (const auto& entry : raw_programs(settings)) out.push_back(command_of(entry));
  return out;
}

std::string xscreensaver_choose(std::string_view settings, const std::string& program) {
  std::vector<std::string> entries = raw_programs(settings);
  const std::string command = command_for(program);
  // The list's size stands for "not found" and is also the index a new entry gets: with three
  // entries and no match, `chosen` stays 3 and the entry added below lands at index 3.
  std::size_t chosen = entries.size();
  for (std::size_t i = 0; i < entries.size() && chosen == entries.size(); ++i) {
    // Compared by command alone, so an entry with another name, a visual or a "-" is reused and
    // not added twice.
    if (command_of(entries[i]) != command) continue;
    chosen = i;
    // A turned-off entry is turned on: the saver in mode "one" runs it either way, but its
    // settings window would show it unticked.
    std::string_view entry = trim(entries[i]);
    if (entry.starts_with('-')) entries[i] = std::string(trim(entry.substr(1)));
  }
  if (chosen == entries.size()) entries.push_back("\"Moxel\" " + command);
  // Each value is a whole line with its key and line feed, because with_values puts it in place of
  // the old line as it is.
  return with_values(settings, {{"mode", "mode:\t\tone\n"},
                                {"selected", "selected:\t" + std::to_string(chosen) + "\n"},
                                {"programs", programs_block(entries)}});
}

std::string xscreensaver_blank(std::string_view settings) {
  return with_values(settings, {{"mode", "mode:\t\tblank\n"}});
}

std::optional<std::string> xscreensaver_current(std::string_view settings) {
  // A missing mode counts as an empty one and so answers none, as does any mode other than "one".
  if (setting_value(settings, "mode").value_or("") != "one") return std::nullopt;
  const auto selected = setting_value(settings, "selected");
  // Digits only: strtoul alone would also take a sign or stop quietly at the first other
  // character.
  if (!selected || selected->empty() || selected->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const auto programs = xscreensaver_programs(settings);
  // A number too large to hold comes back as the largest value and fails the range check below.
  const std::size_t index = std::strtoul(selected->c_str(), nullptr, 10);
  if (index >= programs.size() || programs[index].empty()) return std::nullopt;
  return program_for(programs[index]);
}

std::shared_ptr<ScreenSaver> make_xscreensaver_screen_saver(std::filesystem::path settings_file) {
  return std::make_shared<XScreenSaver>(std::move(settings_file));
}

std::optional<std::string> RecordingScreenSaver::current() {
  auto text = read_text(state_file_);
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

core::Status RecordingScreenSaver::set_current(const std::string& program) {
  if (log_) log_->record("saver", "set", {program});
  return replace_own_file(state_file_, program);
}

core::Status RecordingScreenSaver::remove() {
  if (log_) log_->record("saver", "remove", {});
  std::error_code ec;
  // A file that is not there sets no error, so removing twice succeeds.
  std::filesystem::remove(state_file_, ec);
  if (ec) return core::core_error_from_io(ec);
  return {};
}

bool xscreensaver_runs() {
  std::error_code ec;
  // If /proc cannot be listed the iterator starts at its end, and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    // A process may end between the listing and this call; it is then skipped. So is another
    // user's daemon, which does not read this user's settings.
    if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string program;
    // The kernel cuts the name in comm to 15 characters; "xscreensaver" has 12 and arrives whole.
    if (std::getline(comm, program) && program == "xscreensaver") return true;
  }
  return false;
}

std::shared_ptr<ScreenSaver> make_screen_saver(const std::filesystem::path& data_dir, std::shared_ptr<StandinLog> log) {
  const auto state = core::data_layout::standin_saver_state(data_dir);
  if (standin_chosen("saver")) return std::make_shared<RecordingScreenSaver>(state, std::move(log), true);
  const auto home = core::env_text(core::kEnvHome);
  if (home && xscreensaver_runs())
    return make_xscreensaver_screen_saver(std::filesystem::path(*home) / ".xscreensaver");
  return std::make_shared<RecordingScreenSaver>(state, std::move(log), false);
}

}  // namespace moxel::platform
