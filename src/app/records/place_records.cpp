/*
 * Writes the place, trip and search records as JSON, reads a search plan back, and turns times
 * into calendar dates. For a date, day_number first makes a day count from epoch seconds, and
 * day_text then makes the text from that count. Both work in UTC days and hold no state.
 */
#include "app/records/place_records.hpp"


namespace moxel::app::records {

// Division in C++ rounds toward zero, so a time before 1970 needs one day less: -1 gives 0 with
// remainder -1, hence day -1, while -86400 divides evenly and stays at -1.
std::int64_t day_number(std::int64_t epoch_seconds) {
  std::int64_t day = epoch_seconds / 86400;
  if (epoch_seconds % 86400 < 0) --day;
  return day;
}

// Day 0 gives z 719468, era 4, doe 135080, yoe 369 and doy 306, hence "1970-01-01".
std::string day_text(std::int64_t day) {
  // Civil date from a day count (Howard Hinnant's algorithm), valid for every 64-bit day count
  // whose year fits.
  const std::int64_t z = day + 719468;
  // An era is 400 years, or 146097 days. The shift for negative z rounds down, so that doe stays
  // within 0 to 146096: z = -1 gives era -1 and doe 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day at the year's end; 10 and 11 are January and
  // February, which belong to the next year, hence the 1 added to y.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // The sign stands outside the padding, and the width is only a minimum: -5 at width 4 gives
  // "-0005", and 12345 stays whole.
  auto padded = [](std::int64_t n, std::size_t width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return n < 0 ? "-" + digits : digits;
  };
  return padded(y, 4) + "-" + padded(m, 2) + "-" + padded(d, 2);
}

void write_json(core::JsonWriter& w, const PlaceName& r) {
  w.object().field("landmark", r.landmark).field("locality", r.locality);
}

void write_json(core::JsonWriter& w, const Trip& r) {
  w.object()
      .field("start", r.start)
      .field("end", r.end)
      .field("since", r.since)
      .field("until", r.until)
      .field("nights", r.nights)
      .field("days", r.days)
      .field("photos", r.photos)
      .field("videos", r.videos)
      .field("name", r.name);
}

void write_json(core::JsonWriter& w, const TripStop& r) {
  w.object()
      .field("lat", r.lat)
      .field("lon", r.lon)
      .field("first", r.first)
      .field("last", r.last)
      .field("days", r.days)
      .field("items", r.items);
}

void write_json(core::JsonWriter& w, const TripRoute& r) { w.object().field("stops", r.stops).field("path", r.path); }

void read_json(core::JsonRecordReader& r, FindPlan& p) {
  r.name("FindPlan")
      .field("from", p.from)
      .field("to", p.to)
      .field("people", p.people)
      .field("places", p.places)
      .field("contents", p.contents);
}

void write_json(core::JsonWriter& w, const FindEstimate& r) {
  w.object().field("narrowed", r.narrowed).field("pictures", r.pictures).field("secs_per_picture",
                                                                                 r.secs_per_picture);
}

// A stopped search answers in the same shape as a finished one, with stopped as a field beside the
// counts.
void write_json(core::JsonWriter& w, const FindResult& r) {
  w.object()
      .field("narrowed", r.narrowed)
      .field("looked_at", r.looked_at)
      .field("shown", r.shown)
      .field("unchecked", r.unchecked)
      .field("left_out", r.left_out)
      .field("stopped", r.stopped)
      .field("run", r.run);
}

void write_json(core::JsonWriter& w, const FoundPlace& r) {
  w.object()
      .field("key", r.key)
      .field("name", r.name)
      .field("label", r.label)
      .field("kind", r.kind)
      .field("photos", r.photos);
}

void write_json(core::JsonWriter& w, const FoundPerson& r) {
  w.object().field("id", r.id).field("name", r.name).field("photos", r.photos);
}

// Each option is a FoundPerson, so a change to that record's keys reaches this answer too.
void write_json(core::JsonWriter& w, const FindPeopleResult& r) {
  w.object().field("asked", r.asked).field("options", r.options);
}

}  // namespace moxel::app::records
