#include "core/part_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/held_mutex.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace moxel::core {

namespace {

constexpr std::string_view kPartSuffix = ".part";
// The temporaries the record is rewritten through, beside it in the data folder.
constexpr std::string_view kRecordPartPrefix = ".part-folders-";
// Folders kept in the record although they could not be swept: enough for every drive a user
// plugs in now and then, few enough that a folder gone for good costs nothing at a start.
constexpr std::size_t kKeptUnswept = 200;

std::atomic<std::uint64_t> g_part_counter{0};

// The process that wrote a temporary: its id, and when it started where the name says so.
struct PartOwner {
  pid_t pid = 0;
  std::optional<std::uint64_t> started;  // in clock ticks since boot, as /proc gives it
};

// A process as /proc shows it now.
struct ProcessLook {
  bool present = false;  // running, or at least not reaped yet
  bool ended = false;    // a zombie: it writes nothing more, whoever reaps it
  std::optional<std::uint64_t> started;
};

// A writer's clock and the file system's are not one clock: a process counts as started after a
// file's last change only when it started this much later.
constexpr std::int64_t kStartAfterChangeMarginNs = 1'000'000'000;

// From "{prefix}{pid}.part", "{prefix}{pid}-….part" or "{prefix}{pid}-s{start}-….part"; none
// for any other name.
std::optional<PartOwner> part_file_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kPartSuffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(kPartSuffix.size());
  const std::size_t dash = name.find('-');
  const std::string_view digits = name.substr(0, dash);
  if (digits.size() > 9) return std::nullopt;
  const auto pid = parse_decimal(digits);
  if (!pid || *pid == 0) return std::nullopt;
  PartOwner owner{static_cast<pid_t>(*pid), std::nullopt};
  if (dash == std::string_view::npos) return owner;
  const std::string_view rest = name.substr(dash + 1);
  if (rest.starts_with('s')) owner.started = parse_decimal(rest.substr(1, rest.find('-') - 1));
  return owner;
}

ProcessLook look_at_process(pid_t pid) {
  ProcessLook look;
  const auto stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) {
    // Without /proc only the id can be asked after.
    look.present = ::kill(pid, 0) == 0 || errno == EPERM;
    return look;
  }
  look.present = true;
  // "pid (name) state ppid …": the name may hold anything, so the fields count from its last ')'.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return look;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (!fields.empty()) look.ended = fields[0] == "Z" || fields[0] == "X" || fields[0] == "x";
  constexpr std::size_t kStartField = 19;  // field 22 of the line, counted from the state (field 3)
  if (fields.size() > kStartField) look.started = parse_decimal(fields[kStartField]);
  return look;
}

// When the system booted, in ns since 1970 ("btime" of /proc/stat, whole seconds rounded down, so
// a start reckoned from it is never later than the true one).
std::optional<std::int64_t> boot_time_ns() {
  const auto stat = read_file_bytes("/proc/stat");
  if (!stat.ok()) return std::nullopt;
  const std::size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(*stat).substr(at + 7);
  const auto seconds = parse_decimal(rest.substr(0, rest.find('\n')));
  if (!seconds) return std::nullopt;
  return static_cast<std::int64_t>(*seconds) * 1'000'000'000;
}

// A start in clock ticks since boot as ns since 1970.
std::optional<std::int64_t> start_time_ns(std::uint64_t started_ticks) {
  const auto boot = boot_time_ns();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks_per_second <= 0) return std::nullopt;
  const auto per_second = static_cast<std::uint64_t>(ticks_per_second);
  const std::uint64_t ns =
      started_ticks / per_second * 1'000'000'000 + started_ticks % per_second * 1'000'000'000 / per_second;
  return *boot + static_cast<std::int64_t>(ns);
}

// This process's start, written into its temporaries' names: an id the system gives again after
// this run ended (after a restart, say) then no longer makes a leftover look like a live writer's.
std::optional<std::uint64_t> own_start() {
  struct OwnStart {
    pid_t pid = 0;
    std::optional<std::uint64_t> started;
  };
  static HeldMutex mutex;
  static OwnStart own MOXEL_GUARDED_BY(mutex);
  MutexLock lock(mutex);
  // Looked up again in a forked child, which is a process of its own.
  if (own.pid != ::getpid()) own = OwnStart{::getpid(), look_at_process(::getpid()).started};
  return own.started;
}

// Whether the temporary's writer may still be writing it; a zombie, and a process that took its id
// later, no longer is. A later process is told by its start: it differs from the one in the name,
// or, for a name without one (as earlier releases wrote them), it came after the file's last change
// (`changed_ns`, when known), which the writer made.
bool writer_may_be_running(const PartOwner& owner, std::optional<std::int64_t> changed_ns) {
  if (owner.pid == ::getpid() && owner.started && owner.started == own_start()) return true;
  const ProcessLook look = look_at_process(owner.pid);
  if (!look.present || look.ended) return false;
  if (!look.started) return true;
  if (owner.started) return *owner.started == *look.started;
  if (!changed_ns) return true;
  const auto started_ns = start_time_ns(*look.started);
  return !started_ns || *started_ns <= *changed_ns + kStartAfterChangeMarginNs;
}

struct SweepOutcome {
  std::size_t removed = 0;
  bool whole = true;  // the folder was listed and no temporary of ours is left in it
};

SweepOutcome sweep_folder(const std::filesystem::path& folder, std::string_view prefix, bool below) {
  SweepOutcome outcome;
  std::error_code error;
  auto sweep = [&](const std::filesystem::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    const auto owner = part_file_owner(name, prefix);
    if (!owner) return;
    struct stat facts {};
    const bool regular = ::lstat(entry.path().c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
    std::optional<std::int64_t> changed_ns;
    if (regular) changed_ns = static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec;
    // A live writer's temporary stays, and so does the folder in the record, until it is gone.
    if (writer_may_be_running(*owner, changed_ns)) {
      outcome.whole = false;
      return;
    }
    if (!regular) return;
    if (::unlink(entry.path().c_str()) == 0) ++outcome.removed;
    else if (errno != ENOENT) outcome.whole = false;
  };
  if (below) {
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) sweep(*it);
  } else {
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) sweep(*it);
  }
  if (error) outcome.whole = false;
  return outcome;
}

// One line of the record: the prefix, a tab, 1 or 0 for below, a tab, the folder's bytes and a NUL
// (a path never holds one).
std::string record_line(const PartFolder& noted) {
  return noted.prefix + '\t' + (noted.below ? '1' : '0') + '\t' + noted.folder.string() + '\0';
}

std::vector<PartFolder> parse_record(std::string_view text) {
  std::vector<PartFolder> folders;
  // A line cut off by a kill has no NUL yet and is left out.
  for (std::size_t end; (end = text.find('\0')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    const std::string_view line = text.substr(0, end);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 3 > line.size() || line[tab + 2] != '\t') continue;
    const char below = line[tab + 1];
    if (below != '0' && below != '1') continue;
    PartFolder noted{std::filesystem::path(std::string(line.substr(tab + 3))), std::string(line.substr(0, tab)),
                     below == '1'};
    if (noted.prefix.empty() || noted.folder.empty()) continue;
    if (std::find(folders.begin(), folders.end(), noted) == folders.end()) folders.push_back(std::move(noted));
  }
  return folders;
}

// This run's folders and the record they are noted in.
struct PartFolderRecord {
  HeldMutex mutex;
  std::set<std::string> swept MOXEL_GUARDED_BY(mutex);      // the record lines of the folders noted this run
  std::vector<PartFolder> noted MOXEL_GUARDED_BY(mutex);    // the same, in the order they came
  std::vector<PartFolder> unswept MOXEL_GUARDED_BY(mutex);  // earlier runs' folders not swept yet, or not sweepable
  std::filesystem::path file MOXEL_GUARDED_BY(mutex);       // empty until the run keeps a record
};

PartFolderRecord& part_folder_record() {
  static PartFolderRecord* const record = new PartFolderRecord();  // never destroyed: jobs may outlive main
  return *record;
}

void append_line(const std::filesystem::path& file, const std::string& line) {
  FileHandle out(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A record that cannot be written costs only the sweep at the next start (the next job in the
  // folder still sweeps it), so the job goes on; the log tells why a leftover stayed.
  const int failed = out.fd() < 0 ? errno : write_all(out.fd(), line);
  if (failed != 0)
    log_line("[files] a folder of temporaries was not noted for the next start's sweep: " + os_error_text(failed));
}

// Writes the whole record anew through a temporary, so that a kill leaves the old one or the new.
void rewrite_record(const PartFolderRecord& record) MOXEL_REQUIRES(record.mutex) {
  std::vector<PartFolder> lines = record.unswept;
  if (lines.size() > kKeptUnswept) lines.erase(lines.begin(), lines.end() - kKeptUnswept);
  for (const auto& noted : record.noted)
    if (std::find(lines.begin(), lines.end(), noted) == lines.end()) lines.push_back(noted);
  std::string text;
  for (const auto& noted : lines) text += record_line(noted);
  FreshFile fresh = open_part_file(record.file.parent_path(), kRecordPartPrefix);
  if (!fresh.ok()) return;
  const bool written = write_all(fresh.file.fd(), text) == 0 && close_file(fresh.file) == 0;
  if (!written || ::rename(fresh.path.c_str(), record.file.c_str()) != 0) ::unlink(fresh.path.c_str());
}

}  // namespace

FreshFile open_part_file(const std::filesystem::path& folder, std::string_view prefix) {
  const auto started = own_start();
  const std::string owner =
      std::string(prefix) + std::to_string(::getpid()) + "-" + (started ? "s" + std::to_string(*started) + "-" : "");
  return open_fresh_file(
      folder, [&owner](int) { return owner + std::to_string(g_part_counter.fetch_add(1)) + std::string(kPartSuffix); },
      1000);
}

std::size_t remove_stale_part_files(const std::filesystem::path& folder, std::string_view prefix, bool below) {
  return sweep_folder(folder, prefix, below).removed;
}

bool note_part_folder(const std::filesystem::path& folder, std::string_view prefix, bool below) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) absolute = folder;
  PartFolder noted{absolute.lexically_normal(), std::string(prefix), below};
  PartFolderRecord& record = part_folder_record();
  MutexLock lock(record.mutex);
  const std::string line = record_line(noted);
  if (!record.swept.insert(line).second) return false;
  // Noted before the caller writes there: a kill at any later moment leaves a folder the next
  // start knows of.
  if (!record.file.empty()) append_line(record.file, line);
  record.noted.push_back(std::move(noted));
  return true;
}

void remove_stale_part_files_once(const std::filesystem::path& folder, std::string_view prefix, bool below) {
  if (note_part_folder(folder, prefix, below)) sweep_folder(folder, prefix, below);
}

std::vector<PartFolder> keep_part_folder_record(const std::filesystem::path& record_file) {
  PartFolderRecord& record = part_folder_record();
  MutexLock lock(record.mutex);
  // A rewrite that a kill cut off left its temporary; the record itself is whole either way.
  remove_stale_part_files(record_file.parent_path(), kRecordPartPrefix);
  auto text = read_file_bytes(record_file);
  record.unswept = text.ok() ? parse_record(*text) : std::vector<PartFolder>();
  record.file = record_file;
  if (!record.noted.empty()) rewrite_record(record);
  return record.unswept;
}

void sweep_part_folders(const std::vector<PartFolder>& earlier) {
  std::vector<PartFolder> unswept;
  for (const auto& noted : earlier)
    if (!sweep_folder(noted.folder, noted.prefix, noted.below).whole) unswept.push_back(noted);
  PartFolderRecord& record = part_folder_record();
  MutexLock lock(record.mutex);
  record.unswept = std::move(unswept);
  if (!record.file.empty()) rewrite_record(record);
}

}  // namespace moxel::core
