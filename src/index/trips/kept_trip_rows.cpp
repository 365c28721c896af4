#include "index/trips/kept_trip_rows.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/calendar.hpp"

namespace moxel::index {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
// Every 4096th log row trims the log to its latest kKeptLogRows and a few thousand more.
constexpr std::int64_t kTrimEvery = 4096;

// Versions count across every library of the process, so that one never stands for another's rows.
std::uint64_t next_version() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Whether the row `row` (OLD or NEW) takes part in trips, when its date is from 1990 on.
std::string trip_row(const std::string& row) {
  return "(" + row + ".missing = 0 AND " + row + ".dup = 0 AND " + row + ".hidden = 0 AND " + row +
         ".taken_at IS NOT NULL)";
}

// Pure SQL, so that they run on every connection to the file, ours or not.
std::string log_sql() {
  std::string changed = "OLD.id IS NOT NEW.id";
  for (const char* column : {"missing", "dup", "hidden", "taken_at", "gps_lat", "gps_lon", "kind", "camera"})
    changed += std::string(" OR OLD.") + column + " IS NOT NEW." + column;
  return "CREATE TABLE IF NOT EXISTS trip_day_log (seq INTEGER PRIMARY KEY, taken_at);\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_insert AFTER INSERT ON photos WHEN " +
         trip_row("NEW") +
         "\n  BEGIN INSERT INTO trip_day_log(taken_at) VALUES (NEW.taken_at); END;\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_delete AFTER DELETE ON photos WHEN " +
         trip_row("OLD") +
         "\n  BEGIN INSERT INTO trip_day_log(taken_at) VALUES (OLD.taken_at); END;\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_update AFTER UPDATE OF id, missing, dup, hidden, taken_at, "
         "gps_lat, gps_lon, kind, camera ON photos\n  WHEN (" +
         trip_row("OLD") + " OR " + trip_row("NEW") + ") AND (" + changed +
         ")\n  BEGIN\n"
         "    INSERT INTO trip_day_log(taken_at) SELECT OLD.taken_at WHERE " +
         trip_row("OLD") +
         ";\n"
         "    INSERT INTO trip_day_log(taken_at) SELECT NEW.taken_at WHERE " +
         trip_row("NEW") +
         ";\n  END;\n"
         "CREATE TRIGGER IF NOT EXISTS trip_day_log_trim AFTER INSERT ON trip_day_log WHEN NEW.seq % " +
         std::to_string(kTrimEvery) + " = 0\n  BEGIN DELETE FROM trip_day_log WHERE seq <= NEW.seq - " +
         std::to_string(KeptTripRows::kKeptLogRows) + "; END;";
}

// One day's rows in the file: a format byte; the count of the day's camera texts and each as its
// length and bytes; the count of rows and each as taken_at, latitude and longitude (their bits),
// a flags byte and the index of its camera text (none as 0xFFFF); numbers little-endian.
constexpr std::uint8_t kDayRowsFormat = 1;
constexpr std::uint8_t kHasPosition = 1;
constexpr std::uint8_t kIsVideo = 2;
constexpr std::uint16_t kNoCamera = 0xFFFF;

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

constexpr std::size_t kRowBytes = 8 + 8 + 8 + 1 + 2;

template <typename T>
T get(const std::uint8_t* at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{at[i]} << (8 * i));
  return value;
}

class DayRowsReader {
 public:
  explicit DayRowsReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // The next `n` bytes, or none when fewer are left.
  const std::uint8_t* take(std::size_t n) {
    if (bytes_.size() - at_ < n) return nullptr;
    const std::uint8_t* start = bytes_.data() + at_;
    at_ += n;
    return start;
  }
  template <typename T>
  std::optional<T> take() {
    const std::uint8_t* at = take(sizeof(T));
    if (at == nullptr) return std::nullopt;
    return get<T>(at);
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The rows of one day, their camera numbers told by the session's `texts` (number to text); none
// for a day beyond the form (tens of thousands of cameras, or a camera text of over 64 KiB).
std::optional<std::vector<std::uint8_t>> day_rows_bytes(std::span<const TripPhotoRow> rows,
                                                        const std::vector<std::string>& texts) {
  std::vector<std::uint32_t> cameras;  // the session's numbers met this day, in order
  for (const TripPhotoRow& row : rows)
    if (row.camera_id && std::find(cameras.begin(), cameras.end(), *row.camera_id) == cameras.end()) {
      if (cameras.size() + 1 >= kNoCamera || texts[*row.camera_id].size() > 0xFFFF) return std::nullopt;
      cameras.push_back(*row.camera_id);
    }
  std::vector<std::uint8_t> out;
  out.reserve(16 + cameras.size() * 24 + rows.size() * kRowBytes);
  put<std::uint8_t>(out, kDayRowsFormat);
  put<std::uint16_t>(out, static_cast<std::uint16_t>(cameras.size()));
  for (const std::uint32_t camera : cameras) {
    const std::string& text = texts[camera];
    put<std::uint16_t>(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  put<std::uint32_t>(out, static_cast<std::uint32_t>(rows.size()));
  for (const TripPhotoRow& row : rows) {
    put<std::uint64_t>(out, static_cast<std::uint64_t>(row.taken_at));
    put<std::uint64_t>(out, std::bit_cast<std::uint64_t>(row.position ? row.position->first : 0.0));
    put<std::uint64_t>(out, std::bit_cast<std::uint64_t>(row.position ? row.position->second : 0.0));
    put<std::uint8_t>(out,
                      static_cast<std::uint8_t>((row.position ? kHasPosition : 0) | (row.is_video ? kIsVideo : 0)));
    const auto at = row.camera_id ? std::find(cameras.begin(), cameras.end(), *row.camera_id) - cameras.begin() : 0;
    put<std::uint16_t>(out, row.camera_id ? static_cast<std::uint16_t>(at) : kNoCamera);
  }
  return out;
}

// Appends the rows of `day` kept as `bytes`, numbering their cameras in `cameras`; false when the
// bytes are not rows of that day in this build's form.
bool append_day_rows(std::int64_t day, std::span<const std::uint8_t> bytes, TripCameraNumbers& cameras,
                     std::vector<TripPhotoRow>& out) {
  if (day < kTripsEpoch / kDaySeconds || day >= INT64_MAX / kDaySeconds) return false;
  DayRowsReader in(bytes);
  if (in.take<std::uint8_t>() != kDayRowsFormat) return false;
  const auto camera_count = in.take<std::uint16_t>();
  if (!camera_count || *camera_count >= kNoCamera) return false;
  std::vector<std::uint32_t> numbers;
  for (std::uint16_t c = 0; c < *camera_count; ++c) {
    const auto length = in.take<std::uint16_t>();
    if (!length) return false;
    const std::uint8_t* text_bytes = in.take(*length);
    if (text_bytes == nullptr || *length == 0) return false;
    const std::string_view text(reinterpret_cast<const char*>(text_bytes), *length);
    auto it = cameras.find(text);
    if (it == cameras.end()) it = cameras.emplace(std::string(text), static_cast<std::uint32_t>(cameras.size())).first;
    numbers.push_back(it->second);
  }
  const auto count = in.take<std::uint32_t>();
  if (!count) return false;
  // The rows of a day lie within it, in time order.
  const std::int64_t first = std::max(day * kDaySeconds, kTripsEpoch);
  const std::int64_t end = (day + 1) * kDaySeconds;
  std::int64_t last_taken_at = first;
  for (std::uint32_t r = 0; r < *count; ++r) {
    const std::uint8_t* at = in.take(kRowBytes);
    if (at == nullptr) return false;
    TripPhotoRow row;
    row.taken_at = static_cast<std::int64_t>(get<std::uint64_t>(at));
    if (row.taken_at < last_taken_at || row.taken_at >= end) return false;
    last_taken_at = row.taken_at;
    row.day = day;
    const std::uint8_t flags = at[24];
    if (flags & kHasPosition)
      row.position = std::pair{std::bit_cast<double>(get<std::uint64_t>(at + 8)),
                               std::bit_cast<double>(get<std::uint64_t>(at + 16))};
    row.is_video = (flags & kIsVideo) != 0;
    const auto camera = get<std::uint16_t>(at + 25);
    if (camera != kNoCamera) {
      if (camera >= numbers.size()) return false;
      row.camera_id = numbers[camera];
    }
    out.push_back(row);
  }
  return in.at_end();
}

core::Result<std::int64_t> last_logged(Connection& main) {
  return query_i64(main, "SELECT COALESCE(MAX(seq), 0) FROM trip_day_log");
}

// The rows up to the bound of `until`; the rows are in time order.
TripRowsSnapshot snapshot_of(std::shared_ptr<const std::vector<TripPhotoRow>> rows, std::uint64_t version,
                             std::int64_t until) {
  const std::int64_t bound = until + kDaySeconds;
  const auto end = std::lower_bound(rows->begin(), rows->end(), bound,
                                    [](const TripPhotoRow& row, std::int64_t t) { return row.taken_at < t; });
  const auto count = static_cast<std::size_t>(end - rows->begin());
  return TripRowsSnapshot{std::move(rows), count, version};
}

}  // namespace

core::Status KeptTripRows::install(Connection& main) {
  MOXEL_RETURN_IF_ERROR(main.execute_batch(log_sql()));
  installed_ = true;
  return {};
}

core::Result<TripRowsSnapshot> KeptTripRows::read(Connection& main, std::int64_t until) {
  if (!installed_ || main.in_transaction()) {
    TripCameraNumbers cameras;
    auto rows = std::make_shared<std::vector<TripPhotoRow>>();
    MOXEL_RETURN_IF_ERROR(append_trip_rows(main, kTripsEpoch, until + kDaySeconds, cameras, *rows));
    return snapshot_of(std::move(rows), next_version(), until);
  }
  // One snapshot of the file for the log and the rows it names.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(main));
  bool caught_up = false;
  if (!current_) {
    MOXEL_ASSIGN_OR_RETURN(current_, load(main));
  }
  if (current_) {
    auto replayed = replay(main);
    if (!replayed.ok()) {
      current_ = false;
      return std::move(replayed).error();
    }
    caught_up = *replayed;
  }
  if (!caught_up) MOXEL_RETURN_IF_ERROR(reread(main));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  // The file's copy only spares the next session a reading: when it cannot be written now (another
  // program writes), the days wait for the next reading.
  if (save_all_ || !unsaved_days_.empty())
    core::log_if_failed(save(main), "keeping the rows of trips in the library file");
  return snapshot_of(rows_, version_, until);
}

core::Result<bool> KeptTripRows::load(Connection& main) {
  MOXEL_ASSIGN_OR_RETURN(auto seq, query_rows<std::int64_t>(main, "SELECT seq FROM trip_rows_state WHERE id = 1"));
  if (seq.empty()) return false;
  MOXEL_ASSIGN_OR_RETURN(auto days, main.prepare_cached("SELECT day, rows FROM trip_day_rows ORDER BY day"));
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t kept_bytes,
                         query_i64(main, "SELECT COALESCE(SUM(length(rows)), 0) FROM trip_day_rows"));
  TripCameraNumbers cameras;
  auto rows = std::make_shared<std::vector<TripPhotoRow>>();
  rows->reserve(static_cast<std::size_t>(kept_bytes) / kRowBytes);
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, days->step());
    if (!more) break;
    if (days->column_type(0) != ColumnType::Integer || days->column_type(1) != ColumnType::Blob) return false;
    MOXEL_ASSIGN_OR_RETURN(const auto bytes, days->read_blob(1));
    if (!append_day_rows(days->column_int64_unchecked(0), bytes, cameras, *rows)) return false;
  }
  cameras_ = std::move(cameras);
  rows_ = std::move(rows);
  version_ = next_version();
  applied_seq_ = std::get<0>(seq.front());
  unsaved_days_.clear();
  save_all_ = false;
  return true;
}

core::Status KeptTripRows::save(Connection& main) {
  std::vector<std::string> texts(cameras_.size());
  for (const auto& [text, number] : cameras_) texts[number] = text;
  const std::vector<TripPhotoRow>& rows = *rows_;
  const auto day_range = [&rows](std::int64_t day) {
    const auto first = std::lower_bound(rows.begin(), rows.end(), day,
                                        [](const TripPhotoRow& row, std::int64_t d) { return row.day < d; });
    const auto last = std::find_if(first, rows.end(), [day](const TripPhotoRow& row) { return row.day != day; });
    return std::span<const TripPhotoRow>(first, last);
  };
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(main));
  std::set<std::int64_t> days = unsaved_days_;
  if (save_all_) {
    MOXEL_RETURN_IF_ERROR(main.execute("DELETE FROM trip_day_rows"));
    days.clear();
    for (const TripPhotoRow& row : rows)
      if (days.empty() || *days.rbegin() != row.day) days.insert(days.end(), row.day);
  }
  MOXEL_ASSIGN_OR_RETURN(auto put_day,
                         main.prepare_cached("INSERT OR REPLACE INTO trip_day_rows(day, rows) VALUES (?1, ?2)"));
  MOXEL_ASSIGN_OR_RETURN(auto drop_day, main.prepare_cached("DELETE FROM trip_day_rows WHERE day = ?1"));
  for (const std::int64_t day : days) {
    const auto day_rows = day_range(day);
    auto& stmt = day_rows.empty() ? drop_day : put_day;
    stmt->reset();
    if (day_rows.empty()) MOXEL_RETURN_IF_ERROR(stmt->bind_values({day}));
    else {
      auto bytes = day_rows_bytes(day_rows, texts);
      if (!bytes) return core::db_error("the rows of a day of trips do not fit the kept form");
      MOXEL_RETURN_IF_ERROR(stmt->bind_values({day, Blob{std::move(*bytes)}}));
    }
    MOXEL_RETURN_IF_ERROR(stmt->step());
  }
  MOXEL_RETURN_IF_ERROR(main.execute("INSERT OR REPLACE INTO trip_rows_state(id, seq) VALUES (1, ?1)", {applied_seq_}));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  unsaved_days_.clear();
  save_all_ = false;
  return {};
}

core::Status keep_trip_rows_in_file(Connection& main) {
  KeptTripRows kept;
  MOXEL_RETURN_IF_ERROR(kept.install(main));
  MOXEL_ASSIGN_OR_RETURN(auto rows, kept.read(main, 0));
  return {};
}

core::Status KeptTripRows::reread(Connection& main) {
  current_ = false;
  ++rereads_;
  save_all_ = true;
  unsaved_days_.clear();
  cameras_.clear();
  auto rows = std::make_shared<std::vector<TripPhotoRow>>();
  // Every row from 1990 on, the future too: each reading cuts them at its own bound.
  MOXEL_RETURN_IF_ERROR(append_trip_rows(main, kTripsEpoch, INT64_MAX, cameras_, *rows));
  MOXEL_ASSIGN_OR_RETURN(applied_seq_, last_logged(main));
  rows_ = std::move(rows);
  version_ = next_version();
  current_ = true;
  return {};
}

core::Result<bool> KeptTripRows::replay(Connection& main) {
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t last, last_logged(main));
  // A log that went back was emptied by someone; one far ahead costs more to replay than to read.
  if (last < applied_seq_ || last - applied_seq_ > kMaxPendingChanges) return false;
  if (last == applied_seq_) return true;
  MOXEL_ASSIGN_OR_RETURN(auto changes,
                         main.prepare_cached("SELECT seq, taken_at FROM trip_day_log WHERE seq > ?1 ORDER BY seq"));
  MOXEL_RETURN_IF_ERROR(changes->bind_values({applied_seq_}));
  std::set<std::int64_t> days;
  std::int64_t seq = applied_seq_;
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, changes->step());
    if (!more) break;
    // Rows follow one another; a gap means the rows this reading needs were trimmed away.
    if (changes->column_int64_unchecked(0) != seq + 1) return false;
    ++seq;
    const ColumnType type = changes->column_type(1);
    if (type == ColumnType::Null) continue;
    // A date that is not an integer is for the whole reading to judge.
    if (type != ColumnType::Integer) return false;
    const std::int64_t taken_at = changes->column_int64_unchecked(1);
    if (taken_at >= kTripsEpoch) days.insert(core::day_number(taken_at));
  }
  if (seq != last) return false;
  applied_seq_ = last;
  unsaved_days_.insert(days.begin(), days.end());
  if (days.empty()) return true;

  // The touched days read again, their rows put in place of the kept ones of those days.
  std::map<std::int64_t, std::vector<TripPhotoRow>> fresh;
  for (const std::int64_t day : days) {
    std::vector<TripPhotoRow>& rows = fresh[day];
    const std::int64_t first = std::max(day * kDaySeconds, kTripsEpoch);
    MOXEL_RETURN_IF_ERROR(append_trip_rows(main, first, (day + 1) * kDaySeconds, cameras_, rows));
  }
  // The rows are in day order: the kept rows between two touched days are copied as one block.
  const std::vector<TripPhotoRow>& kept = *rows_;
  const auto day_start = [&kept](std::size_t from, std::int64_t day) {
    return static_cast<std::size_t>(
        std::lower_bound(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end(), day,
                         [](const TripPhotoRow& row, std::int64_t d) { return row.day < d; }) -
        kept.begin());
  };
  // The spare rows are filled again only once every reading that held them let go, and after
  // what those readings read of them (the fence pairs with the release of their last hold).
  const bool spare_free = spare_ && spare_.use_count() == 1;
  if (spare_free) std::atomic_thread_fence(std::memory_order_acquire);
  auto merged = spare_free ? std::move(spare_) : std::make_shared<std::vector<TripPhotoRow>>();
  merged->clear();
  merged->reserve(kept.size() + days.size());
  std::size_t at = 0;
  for (const auto& [day, rows] : fresh) {
    const std::size_t touched = day_start(at, day);
    merged->insert(merged->end(), kept.begin() + static_cast<std::ptrdiff_t>(at),
                   kept.begin() + static_cast<std::ptrdiff_t>(touched));
    merged->insert(merged->end(), rows.begin(), rows.end());
    at = day_start(touched, day + 1);
  }
  merged->insert(merged->end(), kept.begin() + static_cast<std::ptrdiff_t>(at), kept.end());
  spare_ = std::exchange(rows_, std::move(merged));
  version_ = next_version();
  return true;
}

core::Result<TripRowsSnapshot> kept_trip_photo_rows(const LibraryDb& db, std::int64_t until) {
  ConnectionGuard guard(db);
  // Taken here, under the guard, for the reading below that runs while the guard is held.
  KeptTripRows& kept = db.kept_trip_rows();
  return kept.read(guard.connection(), until);
}

}  // namespace moxel::index
