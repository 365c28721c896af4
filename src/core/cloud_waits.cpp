/*
 * Tracks reads that block on a cloud client's download and reports them as a snapshot. A read
 * begins by asking whether the file is online-only; if so, the tracker lists it and the returned
 * guard holds the entry's id until it is finished, moved from or destroyed. Readers of the same
 * path share one entry, which leaves the list with its last reader. The rules that recognise cloud
 * files sit in a separate process-wide slot with its own lock and can be replaced while reads run.
 */
#include "core/cloud_waits.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/text.hpp"

namespace moxel::core {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds down, so 1.9 ms counts as 1. Negative spans become 0, since the cast to unsigned would
// make them huge.
std::uint64_t whole_ms(SteadyClock::duration elapsed) {
  if (elapsed <= SteadyClock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

struct RulesSlot {
  HeldMutex mutex;
  std::shared_ptr<const CloudFileRules> rules MOXEL_GUARDED_BY(mutex) =
      std::make_shared<const CloudFileRules>(folder_name_cloud_rules());
};

RulesSlot& rules_slot() {
  static RulesSlot* slot = new RulesSlot;  // kept to the end: readers may run while the process exits
  return *slot;
}

// Copies the shared pointer under the lock and lets callers run the rules after it is released. A
// caller keeps its set alive even if new rules are installed meanwhile.
std::shared_ptr<const CloudFileRules> installed_rules() {
  RulesSlot& slot = rules_slot();
  MutexLock lock(slot.mutex);
  return slot.rules;
}

}  // namespace

std::string cloud_kind_of_names(const std::filesystem::path& path) {
  for (const auto& part : path) {
    const std::string name = to_lower_unicode(to_valid_utf8(part.native()));
    if (name.starts_with("onedrive")) return std::string(kCloudOneDrive);
    if (name.starts_with("icloud")) return std::string(kCloudICloud);
    if (name.starts_with("google drive") || name.starts_with("googledrive")) return std::string(kCloudGoogleDrive);
  }
  return std::string(kCloudOther);
}

bool blocks_not_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // Empty files rightly have no blocks, and folders are no downloads, so neither counts.
  return S_ISREG(info.st_mode) && info.st_size > 0 && info.st_blocks == 0;
}

CloudFileRules folder_name_cloud_rules() {
  CloudFileRules rules;
  rules.online_only = [](const std::filesystem::path& path) {
    // A sparse file on a local disk can also have a size and no blocks, so a cloud folder name
    // must back up the metadata.
    return blocks_not_on_disk(path) && cloud_kind_of_names(path) != kCloudOther;
  };
  rules.kind_of_path = [](const std::filesystem::path& path) { return cloud_kind_of_names(path); };
  return rules;
}

void install_cloud_file_rules(CloudFileRules rules) {
  auto shared = std::make_shared<const CloudFileRules>(std::move(rules));
  RulesSlot& slot = rules_slot();
  MutexLock lock(slot.mutex);
  slot.rules = std::move(shared);
}

// Without an installed test no file counts as online-only, whereas a missing provider rule falls
// back to the names along the path.
bool is_online_only(const std::filesystem::path& path) {
  const auto rules = installed_rules();
  return rules->online_only && rules->online_only(path);
}

std::string cloud_kind_of_path(const std::filesystem::path& path) {
  const auto rules = installed_rules();
  return rules->kind_of_path ? rules->kind_of_path(path) : cloud_kind_of_names(path);
}

CloudWaits::CloudWaits(Now now) : now_(std::move(now)) {}

SteadyClock::time_point CloudWaits::now() const { return now_ ? now_() : SteadyClock::now(); }

CloudWaits& cloud_waits() {
  static CloudWaits* tracker = new CloudWaits;  // never reset, never destroyed during the run
  return *tracker;
}

std::uint64_t cloud_wait_record(CloudWaits& tracker, const std::filesystem::path& path, std::string name,
                                std::string provider, std::uint64_t size) {
  // The clock may be a caller's function, so it runs before the lock is taken.
  const auto at = tracker.now();
  MutexLock lock(tracker.mutex_);
  for (auto& entry : tracker.entries_) {
    // path == compares component by component, so "a//b" and "a/b" are one file.
    if (entry.path == path) {
      // A joining reader changes neither the start time nor the started totals: two readers of a 5
      // MB file count as one download of 5 MB.
      ++entry.waiters;
      return entry.id;
    }
  }
  ++tracker.started_;
  tracker.bytes_started_ += size;
  // Raised before use, so ids begin at 1 and 0 remains the id of a guard that never listed
  // anything.
  ++tracker.next_id_;
  tracker.entries_.push_back({std::move(name), path, at, std::move(provider), tracker.next_id_, size, 1});
  return tracker.next_id_;
}

void cloud_wait_done(CloudWaits& tracker, std::uint64_t id, std::uint64_t size, std::uint64_t wait_ms) {
  MutexLock lock(tracker.mutex_);
  auto entry = std::find_if(tracker.entries_.begin(), tracker.entries_.end(),
                            [id](const CloudWaits::Entry& e) { return e.id == id; });
  if (entry == tracker.entries_.end()) return;
  // With two readers, the first to end only lowers the count to 1. The second ends the entry, and
  // its size and wait alone enter the finished totals.
  if (entry->waiters >= 2) {
    --entry->waiters;
    return;
  }
  ++tracker.finished_;
  tracker.bytes_finished_ += size;
  tracker.longest_wait_ms_ = std::max(tracker.longest_wait_ms_, wait_ms);
  tracker.entries_.erase(entry);
}

void cloud_wait_add_total(CloudWaits& tracker, std::uint64_t bytes) {
  MutexLock lock(tracker.mutex_);
  tracker.bytes_read_ += bytes;
}

CloudWaitSnapshot cloud_wait_snapshot(CloudWaits& tracker) {
  const auto at = tracker.now();
  CloudWaitSnapshot snapshot;
  MutexLock lock(tracker.mutex_);
  snapshot.items.reserve(tracker.entries_.size());
  for (const auto& entry : tracker.entries_) {
    // An entry may be added between reading the clock and taking the lock, and so start after that
    // moment; its wait then shows as 0.
    const std::uint64_t waited = whole_ms(at - entry.started_at);
    snapshot.items.push_back({entry.name, entry.provider, entry.size, waited});
    snapshot.longest_current_ms = std::max(snapshot.longest_current_ms, waited);
  }
  // Stable, so that waits of equal size and equal time keep the order in which they began.
  std::stable_sort(snapshot.items.begin(), snapshot.items.end(), [](const CloudWaitItem& a, const CloudWaitItem& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.waited_ms > b.waited_ms;
  });
  snapshot.started = tracker.started_;
  snapshot.finished = tracker.finished_;
  snapshot.bytes_started = tracker.bytes_started_;
  snapshot.bytes_finished = tracker.bytes_finished_;
  snapshot.longest_wait_ms = tracker.longest_wait_ms_;
  snapshot.waiting = tracker.entries_.size();
  snapshot.bytes_read = tracker.bytes_read_;
  return snapshot;
}

// Clearing the source's tracker hands over the duty to end the wait, so the entry is released once
// and not by both guards.
CloudReadGuard::CloudReadGuard(CloudReadGuard&& other) noexcept
    : tracker_(std::exchange(other.tracker_, nullptr)), id_(other.id_), size_(other.size_), began_(other.began_) {}

CloudReadGuard& CloudReadGuard::operator=(CloudReadGuard&& other) noexcept {
  if (this != &other) {
    // The wait this guard already holds must end before its fields are overwritten, or its entry
    // would stay listed with no guard to end it.
    finish_cloud_read(*this);
    tracker_ = std::exchange(other.tracker_, nullptr);
    id_ = other.id_;
    size_ = other.size_;
    began_ = other.began_;
  }
  return *this;
}

CloudReadGuard::~CloudReadGuard() { finish_cloud_read(*this); }

CloudReadGuard begin_cloud_read_with(CloudWaits& tracker, const std::filesystem::path& path,
                                     const std::function<bool(const std::filesystem::path&)>& online_only) {
  CloudReadGuard guard;
  if (!online_only || !online_only(path)) return guard;
  std::uint64_t size = 0;
  struct stat info {};
  // A failed stat leaves the size at 0, and the wait is listed all the same.
  if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) size = static_cast<std::uint64_t>(info.st_size);
  const std::string name = to_valid_utf8(path.filename().native());
  guard.id_ = cloud_wait_record(tracker, path, name, cloud_kind_of_path(path), size);
  // Set only once the entry exists: until then the guard is empty, and its destructor leaves the
  // tracker alone.
  guard.tracker_ = &tracker;
  guard.size_ = size;
  guard.began_ = tracker.now();
  // Runs after the guard is complete, so an exception from the hook still ends the wait through
  // the guard's destructor.
  if (const auto rules = installed_rules(); rules->while_listed) rules->while_listed(path);
  return guard;
}

CloudReadGuard begin_cloud_read(const std::filesystem::path& path) {
  return begin_cloud_read_with(cloud_waits(), path, [](const std::filesystem::path& p) { return is_online_only(p); });
}

void finish_cloud_read(CloudReadGuard& guard) {
  // Emptying the guard first makes a second call, or the destructor after an early finish, do
  // nothing.
  CloudWaits* tracker = std::exchange(guard.tracker_, nullptr);
  if (tracker == nullptr) return;
  cloud_wait_done(*tracker, guard.id_, guard.size_, whole_ms(tracker->now() - guard.began_));
}

}  // namespace moxel::core
