/*
 * Photo rows are sorted so that shots of one folder, directory and camera lie side by side in time
 * order, then walked once while an open run of shots grows or is closed. joins decides whether the
 * next shot belongs to the open run; close_group turns the run into a burst or discards it.
 * Derived copies are judged by their names in a separate pass, which group_bursts does not call,
 * so a caller that wants them left out runs drop_derived_copies first. shots_in_quick_runs repeats
 * the sort with a looser cut, so its sort keys and time limit must stay in step with those of the
 * grouping.
 */
#include "index/bursts/burst_grouping.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "core/text.hpp"

namespace moxel::index {

namespace {

// The longest pause between neighbours whose names both carry milliseconds. Dates 2 seconds apart
// are at least 2000 - 999 = 1001 ms apart, so a pair that passes is dated at most 1 second apart,
// which keeps it within the reach of shots_in_quick_runs.
constexpr int kJoinWithMillisMs = 600;
constexpr std::int64_t kJoinWithoutMillisS = 1;
// Measured from the first shot of a run, not from the previous one, so that steady shooting is cut
// into several bursts.
constexpr std::int64_t kLongestBurstS = 30;

// '/' alone separates: on Linux a '\\' is a character of a name.
std::size_t last_separator(std::string_view path) { return path.rfind('/'); }

std::string_view file_name(std::string_view path) {
  const std::size_t cut = last_separator(path);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The folder a shot lies in, as it is spelt: folders that differ in case are two folders.
std::string directory_of(std::string_view path) {
  const std::size_t cut = last_separator(path);
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// Case-blind on purpose: a camera names the two saves of one shot, and a card's FAT disk or a copy
// may change the case of one of them.
std::string lower_stem(std::string_view path) {
  // The last dot ends the stem: "a.b.jpg" gives "a.b", and a name such as ".jpg" gives an empty
  // stem.
  std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return core::to_lower_unicode(name);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view end) { return text.ends_with(end); });
}

// Ends with "-e" and six letters a-z or digits, the shape of some phone editors' copies.
bool ends_with_editor_suffix(std::string_view stem) {
  // Nine code points ask for at least one character before the eight-byte tail, and the size test
  // keeps the subtraction below from wrapping.
  if (core::code_point_count(stem) < 9 || stem.size() < 8) return false;
  const std::string_view tail = stem.substr(stem.size() - 8);
  if (!tail.starts_with("-e")) return false;
  return std::all_of(tail.begin() + 2, tail.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); });
}

// Ends with " (" and one or more digits and ")", the number a copy gets beside its original.
bool ends_with_copy_number(std::string_view stem) {
  if (!stem.ends_with(')')) return false;
  const std::size_t open = stem.rfind(" (");
  if (open == std::string_view::npos) return false;
  // For "holiday (2)" the size is 11 and open is 7, so this takes 11 - 7 - 3 = 1 character, the
  // "2". The closing bracket lies behind " (", so the length cannot go below zero; "holiday ()"
  // gives an empty text, which is refused.
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  return !digits.empty() && all_digits(digits);
}

// A row with what the sort and joins need from its path, worked out once before the sort.
struct Shot {
  PhotoRow row;
  std::string directory;
  std::optional<int> millis;
};

// Expects dated shots in time order, since the dates at both ends are read unchecked. Three shots
// are the least for a burst; a shorter or too sparse run is dropped, and the run is emptied either
// way so that the next shot starts a new one.
void close_group(std::vector<Shot>& open, std::vector<BurstGroup>& bursts) {
  if (open.size() >= 3) {
    const bool all_millis = std::all_of(open.begin(), open.end(), [](const Shot& s) { return s.millis.has_value(); });
    // At least 1.5 shots per second, whole seconds counted inclusively.
    const std::int64_t seconds = *open.back().row.taken_at + 1 - *open.front().row.taken_at;
    // 2n >= 3s is n / s >= 1.5 without fractions. Shots dated 10, 11 and 11 span 2 seconds and
    // pass with 6 >= 6; shots dated 10, 11 and 12 span 3 seconds and fail, as 6 is below 9.
    const bool dense = 2 * static_cast<std::int64_t>(open.size()) >= 3 * seconds;
    if (all_millis || dense) {
      BurstGroup group;
      group.reserve(open.size());
      for (Shot& shot : open) group.push_back(std::move(shot.row));
      bursts.push_back(std::move(group));
    }
  }
  open.clear();
}

// The shot must be dated. Place, camera and pause are compared with the last shot of the run, the
// total length with its first. An empty run takes nothing, so the caller closes it without effect
// and then opens it with this shot.
bool joins(const std::vector<Shot>& open, const Shot& shot) {
  if (open.empty()) return false;
  const Shot& prev = open.back();
  const Shot& first = open.front();
  if (!prev.row.taken_at) return false;
  // Two absent cameras compare equal, so shots that name no camera can still form a burst.
  if (shot.row.folder_id != prev.row.folder_id || shot.row.camera != prev.row.camera ||
      shot.directory != prev.directory)
    return false;
  const std::int64_t gap = *shot.row.taken_at - *prev.row.taken_at;
  if (shot.millis && prev.millis) {
    // From 10 s 900 ms to 11 s 300 ms is 1000 + (300 - 900) = 400, which joins. A negative result,
    // possible where the path decided the order within one second, joins too.
    if (gap * 1000 + (*shot.millis - *prev.millis) > kJoinWithMillisMs) return false;
  } else if (gap > kJoinWithoutMillisS) {
    return false;
  }
  return *shot.row.taken_at - *first.row.taken_at <= kLongestBurstS;
}

}  // namespace

// The endings are compared byte for byte, so the stem must already be in lower case: "IMG_E0001"
// would pass as an original.
bool is_derived_copy_name(std::string_view stem) {
  if (stem.find("(edited") != std::string_view::npos || stem.find("(edit)") != std::string_view::npos) return true;
  if (ends_with_any(stem, {"-edited", "_edited", "-edit", "-effects", "-collage", "-mix", "-animation", " copy",
                           "-copy", "_copy"}))
    return true;
  // all_digits holds for an empty text, so the size test is what keeps a bare "img_e" from
  // counting as a copy.
  if (stem.starts_with("img_e") && stem.size() > 5 && all_digits(stem.substr(5))) return true;
  return ends_with_editor_suffix(stem) || ends_with_copy_number(stem);
}

std::optional<int> millis_from_name(std::string_view path) {
  const std::string_view name = file_name(path);
  constexpr std::size_t kRun = 18;  // 8 digits, "_", 6 digits of time, 3 of milliseconds
  // The window slides, so a prefix before the date does no harm. The strict comparison asks for at
  // least one character after the run, such as the dot of the extension.
  for (std::size_t at = 0; at + kRun < name.size(); ++at) {
    const std::string_view run = name.substr(at, kRun);
    if (all_digits(run.substr(0, 8)) && run[8] == '_' && all_digits(run.substr(9)))
      return (run[15] - '0') * 100 + (run[16] - '0') * 10 + (run[17] - '0');
  }
  return std::nullopt;
}

std::vector<PhotoRow> drop_derived_copies(std::vector<PhotoRow> candidates) {
  std::vector<PhotoRow> kept;
  std::set<std::tuple<std::int64_t, std::string, std::string>> seen;  // folder, directory, stem
  for (PhotoRow& row : candidates) {
    std::string stem = lower_stem(row.path);
    if (is_derived_copy_name(stem)) continue;
    // Copies have been skipped by now, so a derived copy cannot claim the key of a real shot. Of
    // "a.jpg" and "A.dng" in one directory, the one that comes first in the candidates stays.
    if (!seen.emplace(row.folder_id, directory_of(row.path), std::move(stem)).second) continue;
    kept.push_back(std::move(row));
  }
  return kept;
}

std::vector<BurstGroup> group_bursts(std::vector<PhotoRow> candidates) {
  std::vector<Shot> shots;
  shots.reserve(candidates.size());
  for (PhotoRow& row : candidates) {
    // The row is moved in first, so the path must be read from shot.row afterwards and no longer
    // from row.
    Shot shot{std::move(row), {}, {}};
    shot.directory = directory_of(shot.row.path);
    shot.millis = millis_from_name(shot.row.path);
    shots.push_back(std::move(shot));
  }
  // Absent camera and date sort first, as optionals compare.
  std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
    // The first three keys bring together the shots that joins can accept; the path settles equal
    // dates.
    return std::tie(a.row.folder_id, a.directory, a.row.camera, a.row.taken_at, a.row.path) <
           std::tie(b.row.folder_id, b.directory, b.row.camera, b.row.taken_at, b.row.path);
  });
  std::vector<BurstGroup> bursts;
  std::vector<Shot> open;
  for (Shot& shot : shots) {
    // Undated shots sort ahead of the dated ones of their camera, so skipping them does not split
    // a run.
    if (!shot.row.taken_at) continue;
    if (!joins(open, shot)) close_group(open, bursts);
    open.push_back(std::move(shot));
  }
  // No later shot closes the last run, so it is closed here.
  close_group(open, bursts);
  return bursts;
}

// Ignores milliseconds, total length and density, so its runs are at least as wide as the bursts.
// Leaving out candidates can only widen the pauses between the rest, so no burst of a smaller set
// reaches outside these runs.
std::vector<std::int64_t> shots_in_quick_runs(const std::vector<PhotoRow>& candidates) {
  // Points into candidates, which must stay unchanged while this is in use.
  struct Placed {
    const PhotoRow* row;
    std::string directory;
  };
  std::vector<Placed> placed;
  placed.reserve(candidates.size());
  for (const PhotoRow& row : candidates)
    if (row.taken_at) placed.push_back(Placed{&row, directory_of(row.path)});
  // The order in which the grouping walks them: a burst is a stretch of it.
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.row->folder_id, a.directory, a.row->camera, a.row->taken_at, a.row->path) <
           std::tie(b.row->folder_id, b.directory, b.row->camera, b.row->taken_at, b.row->path);
  });
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  // Goes one past the last shot so that the final run, from start up to but not including i, is
  // closed by the same code.
  for (std::size_t i = 1; i <= placed.size(); ++i) {
    const bool goes_on = i < placed.size() && placed[i].row->folder_id == placed[i - 1].row->folder_id &&
                         placed[i].directory == placed[i - 1].directory &&
                         placed[i].row->camera == placed[i - 1].row->camera &&
                         *placed[i].row->taken_at - *placed[i - 1].row->taken_at <= kJoinWithoutMillisS;
    if (goes_on) continue;
    if (i - start >= 3)
      for (std::size_t k = start; k < i; ++k) ids.push_back(placed[k].row->id);
    start = i;
  }
  return ids;
}

// Both groups must hold a shot. Equal dates, or none on either side, give false both ways, which
// leaves such bursts in their given order under a stable sort.
bool burst_order(const BurstGroup& a, const BurstGroup& b) {
  const auto& first_a = a.front().taken_at;
  const auto& first_b = b.front().taken_at;
  if (first_a && !first_b) return true;
  return first_a && first_b && *first_a > *first_b;
}

}  // namespace moxel::index
