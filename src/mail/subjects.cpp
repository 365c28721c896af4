/*
 * Words the subject of a photo e-mail from an item count and the items' times, and deals items out
 * to messages by estimated size. The split returns positions only, so each message's subject is
 * made separately from its number and the total. Nothing is kept between calls.
 */
#include "mail/subjects.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/calendar.hpp"

namespace moxel::mail {

namespace {

// Stays at the maximum instead of wrapping, so a huge size cannot turn into a small total that
// seems to fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string short_date(std::int64_t seconds) {
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // day_text gives "YYYY-MM-DD" (a leading "-" before year 0): the month and day are its last five.
  const std::string iso = core::day_text(core::day_number(seconds));
  const std::string_view tail = std::string_view(iso).substr(iso.size() - 5);
  const int month = (tail[0] - '0') * 10 + (tail[1] - '0');
  const int day = (tail[3] - '0') * 10 + (tail[4] - '0');
  std::string year = iso.substr(0, iso.size() - 6);
  const bool negative = !year.empty() && year.front() == '-';
  if (negative) year.erase(0, 1);
  // Drops leading zeros but keeps the last digit: "0099" becomes "99" and "0000" becomes "0".
  year.erase(0, std::min(year.find_first_not_of('0'), year.size() - 1));
  return std::to_string(day) + " " + std::string(kMonths[static_cast<std::size_t>(month - 1)]) + " " +
         (negative ? "-" : "") + year;
}

std::string subject_from_dates(std::uint64_t count, const std::vector<std::int64_t>& times) {
  const std::string count_text = count == 1 ? "1 item" : std::to_string(count) + " items";
  if (times.empty()) return "Photos: " + count_text;
  const auto [earliest, latest] = std::minmax_element(times.begin(), times.end());
  const std::string first = short_date(*earliest);
  const std::string last = short_date(*latest);
  // The texts are compared, so different times on one UTC day give a single date.
  if (first == last) return "Photos: " + count_text + " \u2013 " + first;
  return "Photos: " + count_text + " \u2013 " + first + " to " + last;
}

std::vector<MailBatch> split_into_mail_batches(const std::vector<std::uint64_t>& sizes, std::uint64_t limit) {
  std::vector<MailBatch> batches;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint64_t s = sizes[i];
    // 3,000,000 bytes count as 3,000,000 + 1,000,000 + 60,000 = 4,060,000; under a limit of
    // 10,000,000 two such items share a batch and a third opens the next.
    const std::uint64_t estimate = saturating_add(saturating_add(s, s / 3), s / 50);
    if (!batches.empty() && saturating_add(total, estimate) <= limit) {
      batches.back().push_back(i);
      total = saturating_add(total, estimate);
    } else {
      // An item over the limit by itself still gets a batch, which no later item can join.
      batches.push_back({i});
      total = estimate;
    }
  }
  return batches;
}

std::string batch_subject(std::string_view subject, std::uint64_t i, std::uint64_t n) {
  if (n < 2) return std::string(subject);
  return std::string(subject) + " (" + std::to_string(i) + " of " + std::to_string(n) + ")";
}

}  // namespace moxel::mail
