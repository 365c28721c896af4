#include "geo/trips.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "core/calendar.hpp"

namespace moxel::geo {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr std::int64_t kDaySeconds = 86400;

struct TripDay {
  std::optional<std::pair<double, double>> position;  // the first away position of the day
  std::vector<std::uint32_t> away_cameras;
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  bool has_position = false;
  bool away = false;
  bool evidence = false;
};

struct AwayDay {
  std::vector<std::uint32_t> away_cameras;
  std::int64_t day = 0;
  double lat = 0;
  double lon = 0;
};

double distance_between(const AwayDay& a, const AwayDay& b) { return distance_km(a.lat, a.lon, b.lat, b.lon); }

// Whether two points on these latitudes are surely farther apart than `km` as `distance_km` works
// it out, whatever their longitudes: cheap, as it needs no sine, and most places of a library lie
// far from home and from each other in latitude alone. No pair is closer than the arc between the
// latitudes (for latitudes of the globe), and the arc must clear `km` by more than the rounding of
// the distance, a tenth of a metre at worst near the far side of the earth. Latitudes off the
// globe are left to the distance itself.
bool surely_apart(double lat_a, double lat_b, double km) {
  if (!(std::fabs(lat_a) <= 90 && std::fabs(lat_b) <= 90)) return false;
  const double arc_km = 6371.0 * std::fabs(lat_b - lat_a) * kDegToRad;
  return arc_km > km + 1e-3 + 1e-9 * std::fabs(km);
}

// The farthest `distance_km` gives, half the earth round.
constexpr double kHalfRoundKm = 20016;

bool beyond(const TripOptions& options, double lat, double lon) {
  if (surely_apart(options.home_lat, lat, options.radius_km)) return true;
  return distance_km(options.home_lat, options.home_lon, lat, lon) > options.radius_km;
}

// The cameras of a run of away days, to tell whether those of entries i … j appear on none of its
// other entries while both sides have cameras. Each entry names a camera at most once, so a
// camera is outside the window when it is on more entries than those inside.
class RunCameras {
 public:
  explicit RunCameras(const std::vector<AwayDay>& run) : run_(run) {
    for (const AwayDay& entry : run) {
      for (const std::uint32_t camera : entry.away_cameras) ++entries_[camera];
      slots_ += entry.away_cameras.size();
    }
  }

  bool only_in_window(std::size_t i, std::size_t j) const {
    std::map<std::uint32_t, std::size_t> inside;
    std::size_t inside_slots = 0;
    for (std::size_t k = i; k <= j; ++k) {
      for (const std::uint32_t camera : run_[k].away_cameras) ++inside[camera];
      inside_slots += run_[k].away_cameras.size();
    }
    if (inside.empty() || inside_slots == slots_) return false;
    for (const auto& [camera, entries] : inside)
      if (entries_.at(camera) > entries) return false;
    return true;
  }

 private:
  const std::vector<AwayDay>& run_;
  std::map<std::uint32_t, std::size_t> entries_;
  std::size_t slots_ = 0;
};

struct Detection {
  const TripOptions& options;
  const std::map<std::int64_t, TripDay>& days;
  const std::set<std::uint32_t>& home_cameras;
  std::vector<Trip>& trips;

  void close_trip_run(std::vector<AwayDay>& run) {
    std::vector<AwayDay> entries = std::move(run);
    run.clear();
    const std::size_t n = entries.size();
    if (n == 0) return;
    std::vector<bool> removed(n, false);
    const RunCameras cameras(entries);

    // Spikes: one or two consecutive days far from both neighbours, which lie close to each other.
    for (std::size_t k = 1; k <= 2; ++k) {
      for (std::size_t i = 1; i + k <= n - 1; ++i) {
        const std::size_t last = i + k - 1;
        if (entries[last].day - entries[i].day >= static_cast<std::int64_t>(k)) continue;
        bool any_removed = false;
        for (std::size_t w = i; w <= last; ++w) any_removed = any_removed || removed[w];
        if (any_removed) continue;
        const double limit = cameras.only_in_window(i, last) ? 750 : 1500;
        const double d1 = distance_between(entries[i - 1], entries[i]);
        const double d2 = distance_between(entries[last], entries[last + 1]);
        if (d1 < limit || d2 < limit) continue;
        const double d3 = distance_between(entries[i - 1], entries[last + 1]);
        if (d3 <= 0.25 * std::min(d1, d2))
          for (std::size_t w = i; w <= last; ++w) removed[w] = true;
      }
    }

    // Groups of entries at most two days apart, as positions into `entries`.
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t e = 0; e < n; ++e) {
      if (removed[e]) continue;
      if (!groups.empty() && entries[e].day <= entries[groups.back().back()].day + 2) groups.back().push_back(e);
      else groups.push_back({e});
    }
    std::size_t largest = 0;
    for (const auto& g : groups) largest = std::max(largest, g.size());

    // Short groups reached only at an impossible speed from bigger neighbours are dropped.
    std::vector<bool> drop_group(groups.size(), false);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const auto& group = groups[g];
      if (group.size() > 2) continue;
      const std::size_t f = group.front(), l = group.back();
      const bool foreign = cameras.only_in_window(f, l);
      const double speed_limit = foreign ? 400 : 800;
      bool some_bigger = false, all_far = true, has_neighbour = false;
      const auto judge = [&](const AwayDay& from, const AwayDay& to, std::size_t neighbour_size) {
        has_neighbour = true;
        const double days_between = std::max<double>(1, static_cast<double>(to.day - from.day));
        const bool far = distance_between(from, to) / days_between > speed_limit;
        all_far = all_far && far;
        some_bigger = some_bigger || neighbour_size > group.size();
      };
      if (g > 0) judge(entries[groups[g - 1].back()], entries[f], groups[g - 1].size());
      if (g + 1 < groups.size()) judge(entries[l], entries[groups[g + 1].front()], groups[g + 1].size());
      const bool outnumbered_foreign = largest > group.size() && foreign;
      const bool unreachable = has_neighbour && some_bigger && all_far;
      drop_group[g] = outnumbered_foreign || unreachable;
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (drop_group[g])
        for (const std::size_t e : groups[g]) removed[e] = true;

    std::vector<std::size_t> kept;
    for (std::size_t e = 0; e < n; ++e)
      if (!removed[e]) kept.push_back(e);
    if (kept.empty()) return;

    if (!home_cameras.empty()) {
      bool any_camera = false, home_camera = false;
      for (const std::size_t e : kept)
        for (const std::uint32_t camera : entries[e].away_cameras) {
          any_camera = true;
          home_camera = home_camera || home_cameras.contains(camera);
        }
      if (any_camera && !home_camera) return;
    }

    const std::int64_t first_day = entries[kept.front()].day;
    const std::int64_t last_day = entries[kept.back()].day;
    const std::int64_t nights = last_day - first_day;
    if (nights < static_cast<std::int64_t>(options.min_nights)) return;

    std::set<std::int64_t> removed_days;
    for (std::size_t e = 0; e < n; ++e)
      if (removed[e]) removed_days.insert(entries[e].day);
    Trip trip;
    for (auto it = days.lower_bound(first_day); it != days.end() && it->first <= last_day; ++it) {
      if (removed_days.contains(it->first)) continue;
      trip.photos += it->second.photos;
      trip.videos += it->second.videos;
    }
    trip.start = core::day_text(first_day);
    trip.end = core::day_text(last_day);
    trip.since = first_day * kDaySeconds;
    trip.until = (last_day + 1) * kDaySeconds;
    trip.nights = static_cast<std::uint32_t>(nights);
    trip.days = static_cast<std::uint32_t>(kept.size());
    trips.push_back(std::move(trip));
  }
};

// The rows' positions in day order, each day's rows in their own order; the library gives them in
// time order already.
std::vector<std::size_t> day_order(std::span<const TripRow> rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto earlier = [&rows](std::size_t x, std::size_t y) { return rows[x].day < rows[y].day; };
  if (!std::is_sorted(order.begin(), order.end(), earlier)) std::stable_sort(order.begin(), order.end(), earlier);
  return order;
}

// Counts the distinct days of each number walked in day order, numbers from 0.
class DaysPerNumber {
 public:
  void add(std::uint32_t number, std::int64_t day) {
    if (number >= days_.size()) {
      days_.resize(number + 1, 0);
      last_.resize(number + 1, std::nullopt);
    }
    if (last_[number] == day) return;
    last_[number] = day;
    ++days_[number];
  }
  std::size_t days(std::uint32_t number) const { return number < days_.size() ? days_[number] : 0; }
  std::uint32_t numbers() const { return static_cast<std::uint32_t>(days_.size()); }

 private:
  std::vector<std::size_t> days_;
  std::vector<std::optional<std::int64_t>> last_;
};

// Rows that lose their position to a row of a more-used camera that could not have been elsewhere
// at nearly the same time.
std::vector<bool> conflicting_positions(std::span<const TripRow> rows, const std::vector<std::size_t>& order) {
  DaysPerNumber camera_days;
  for (const std::size_t i : order)
    if (rows[i].camera_id) camera_days.add(*rows[i].camera_id, rows[i].day);
  std::vector<bool> loses(rows.size(), false);
  std::vector<std::size_t> members;
  for (std::size_t start = 0; start < order.size();) {
    const std::int64_t day = rows[order[start]].day;
    std::size_t end = start;
    members.clear();
    std::size_t most_days = 0;
    for (; end < order.size() && rows[order[end]].day == day; ++end) {
      const TripRow& row = rows[order[end]];
      if (!row.camera_id || !row.position) continue;
      members.push_back(order[end]);
      most_days = std::max(most_days, camera_days.days(*row.camera_id));
    }
    start = end;
    for (const std::size_t a : members) {
      const TripRow& row_a = rows[a];
      const std::size_t a_days = camera_days.days(*row_a.camera_id);
      // Only a row of a camera used on more days can take the position.
      if (a_days >= most_days) continue;
      for (const std::size_t b : members) {
        const TripRow& row_b = rows[b];
        if (*row_b.camera_id == *row_a.camera_id || camera_days.days(*row_b.camera_id) <= a_days) continue;
        const double hours = static_cast<double>(row_a.taken_at - row_b.taken_at) / 3600.0;
        const double h = std::fabs(hours - (row_a.position->second - row_b.position->second) / 15.0);
        const double reach = h * 700 + 150;
        // Beyond half the earth every pair is possible; two latitudes far enough apart make it
        // impossible whatever the longitudes.
        if (reach >= kHalfRoundKm) continue;
        const bool impossible = surely_apart(row_a.position->first, row_b.position->first, reach) ||
                                reach < distance_km(row_a.position->first, row_a.position->second,
                                                    row_b.position->first, row_b.position->second);
        if (impossible) {
          loses[a] = true;
          break;
        }
      }
    }
  }
  return loses;
}

}  // namespace

double distance_km(double lat_a, double lon_a, double lat_b, double lon_b) {
  const double phi_a = lat_a * kDegToRad, phi_b = lat_b * kDegToRad;
  const double d_phi = (lat_b - lat_a) * kDegToRad;
  const double d_lambda = (lon_b - lon_a) * kDegToRad;
  const double s = std::sin(d_phi / 2) * std::sin(d_phi / 2) +
                   std::cos(phi_a) * std::cos(phi_b) * std::sin(d_lambda / 2) * std::sin(d_lambda / 2);
  return 12742.0 * std::asin(std::sqrt(std::min(1.0, s)));
}

std::vector<Trip> detect_trips(std::span<const TripRow> rows, const TripOptions& options) {
  const std::vector<std::size_t> order = day_order(rows);
  const std::vector<bool> loses = conflicting_positions(rows, order);

  std::map<std::int64_t, TripDay> days;
  DaysPerNumber home_days;
  for (const std::size_t i : order) {
    const TripRow& r = rows[i];
    // The days come in order: each new one goes at the end.
    auto at = days.empty() || days.rbegin()->first != r.day ? days.emplace_hint(days.end(), r.day, TripDay{})
                                                            : std::prev(days.end());
    TripDay& day = at->second;
    (r.is_video ? day.videos : day.photos) += 1;
    const bool positioned = r.position && !loses[i];
    if (r.camera_id || positioned) day.evidence = true;
    if (!positioned) continue;
    day.has_position = true;
    const auto [lat, lon] = *r.position;
    if (beyond(options, lat, lon)) {
      day.away = true;
      if (!day.position) day.position = r.position;
      if (r.camera_id &&
          std::find(day.away_cameras.begin(), day.away_cameras.end(), *r.camera_id) == day.away_cameras.end())
        day.away_cameras.push_back(*r.camera_id);
    } else if (r.camera_id) {
      home_days.add(*r.camera_id, r.day);
    }
  }
  std::set<std::uint32_t> home_cameras;
  for (std::uint32_t camera = 0; camera < home_days.numbers(); ++camera)
    if (home_days.days(camera) >= 3) home_cameras.insert(camera);

  std::vector<Trip> trips;
  Detection detection{options, days, home_cameras, trips};
  std::vector<AwayDay> run;
  std::optional<std::int64_t> last_evidence;
  for (const auto& [number, day] : days) {
    if (last_evidence && number - *last_evidence >= 8) detection.close_trip_run(run);
    if (day.evidence) last_evidence = number;
    if (day.away) run.push_back(AwayDay{day.away_cameras, number, day.position->first, day.position->second});
    else if (day.has_position) detection.close_trip_run(run);
  }
  detection.close_trip_run(run);
  std::reverse(trips.begin(), trips.end());
  return trips;
}

std::vector<RoutePoint> points_beyond_radius(std::span<const RoutePoint> points, const TripOptions& options) {
  std::vector<RoutePoint> kept;
  for (const RoutePoint& p : points)
    if (beyond(options, p.latitude, p.longitude)) kept.push_back(p);
  return kept;
}

TripRoute trip_stops(std::span<const RoutePoint> points, double stop_km) {
  struct Stop {
    double sum_lat = 0, sum_lon = 0;
    std::int64_t count = 0;
    std::set<std::int64_t> days;
    double centre_lat() const { return sum_lat / static_cast<double>(count); }
    double centre_lon() const { return sum_lon / static_cast<double>(count); }
  };
  std::vector<Stop> stops;
  TripRoute route;
  for (const RoutePoint& p : points) {
    std::optional<std::size_t> chosen;
    double nearest = 0;
    for (std::size_t s = 0; s < stops.size(); ++s) {
      const double d = distance_km(stops[s].centre_lat(), stops[s].centre_lon(), p.latitude, p.longitude);
      if (d > stop_km) continue;
      if (!chosen || d < nearest) {
        chosen = s;
        nearest = d;
      }
    }
    if (!chosen) {
      chosen = stops.size();
      stops.emplace_back();
    }
    Stop& stop = stops[*chosen];
    stop.sum_lat += p.latitude;
    stop.sum_lon += p.longitude;
    stop.count += 1;
    stop.days.insert(core::day_number(p.taken_at));
    if (route.path.empty() || route.path.back() != *chosen) route.path.push_back(*chosen);
  }
  for (const Stop& s : stops)
    route.stops.push_back(TripStop{s.centre_lat(), s.centre_lon(), core::day_text(*s.days.begin()),
                                   core::day_text(*s.days.rbegin()), static_cast<std::uint32_t>(s.days.size()),
                                   s.count});
  return route;
}

std::optional<std::pair<double, double>> guess_home(std::span<const TripRow> rows) {
  struct Cell {
    std::set<std::int64_t> days;
    std::int64_t rows = 0;
    double sum_lat = 0, sum_lon = 0;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, Cell> cells;  // ordered: lowest indices first on ties
  for (const TripRow& r : rows) {
    if (!r.position) continue;
    const auto [lat, lon] = *r.position;
    Cell& cell =
        cells[{static_cast<std::int64_t>(std::floor(lat * 10)), static_cast<std::int64_t>(std::floor(lon * 10))}];
    cell.days.insert(r.day);
    cell.rows += 1;
    cell.sum_lat += lat;
    cell.sum_lon += lon;
  }
  const Cell* best = nullptr;
  for (const auto& [index, cell] : cells)
    if (!best || std::make_tuple(cell.days.size(), cell.rows) > std::make_tuple(best->days.size(), best->rows))
      best = &cell;
  if (!best) return std::nullopt;
  return std::pair{best->sum_lat / static_cast<double>(best->rows), best->sum_lon / static_cast<double>(best->rows)};
}

}  // namespace moxel::geo
