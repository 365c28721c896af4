/*
 * Builds a proposed subject from what the library knows about the photos. Two or more photos are
 * described by count and dates alone; a single one is described by its people, place and day, with
 * the file name as the last resort. Every look-up failure simply leaves its part out, so the
 * caller always gets a text and never an error.
 */
#include "app/mail/email_subjects.hpp"

#include <algorithm>
#include <filesystem>

#include "core/text.hpp"
#include "core/text_checks.hpp"
#include "geo/geo_service.hpp"
#include "index/people/faces.hpp"
#include "mail/subjects.hpp"

namespace moxel::app {

namespace {

// Names keep the order of the faces and are compared after trimming, so a person with two faces in
// the photo is named once.
std::vector<std::string> person_names(const index::LibraryDb& db, std::int64_t photo_id) {
  std::vector<std::string> names;
  auto faces = index::faces_of_photo(db, photo_id);
  if (!faces) return names;
  for (const auto& face : *faces) {
    if (!face.person_name) continue;
    std::string name(core::trim_unicode_space(*face.person_name));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::string place_text(geo::GeoService* geo, const index::PhotoRow& item, std::string_view language) {
  if (!geo || !item.gps_lat || !item.gps_lon) return {};
  auto place = geo::lookup_place(*geo, *item.gps_lat, *item.gps_lon, language);
  if (!place || !*place) return {};
  // A landmark wins over the locality, as the more exact of the two.
  const auto& name = (*place)->landmark ? (*place)->landmark : (*place)->locality;
  return name ? std::string(core::trim_unicode_space(*name)) : std::string();
}

std::string file_name_text(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return core::to_valid_utf8(name);
}

}  // namespace

// Keeps the subject short: four names still show only the first two, followed by dots.
std::string people_text(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + " and " + names[1];
  return names[0] + ", " + names[1] + " ...";
}

// The count chooses the form and is passed separately from the rows; with a count of 1 only the
// first row is read.
std::string suggest_email_subject(const index::LibraryDb& db, geo::GeoService* geo,
                                  const std::vector<index::PhotoRow>& items, std::uint64_t count,
                                  std::string_view language) {
  if (count == 0 || items.empty()) return {};
  if (count >= 2) {
    std::vector<std::int64_t> times;
    for (const auto& item : items) {
      // Undated photos still count in the number but add no day.
      if (item.taken_at) times.push_back(*item.taken_at);
    }
    return mail::subject_from_dates(count, times);
  }
  const index::PhotoRow& item = items.front();
  std::string joined = people_text(person_names(db, item.id));
  const std::string place = place_text(geo, item, language);
  // The comma appears only between people and place: "Anna" and "Paris" give "Anna, Paris", and a
  // place alone has no leading comma.
  if (!place.empty()) joined += (joined.empty() ? "" : ", ") + place;
  if (item.taken_at) {
    const std::string day = mail::short_date(*item.taken_at);
    return joined.empty() ? "Photo: " + day : "Photo: " + joined + " \u2013 " + day;
  }
  // The file name is used only when people, place and date are all missing.
  return "Photo: " + (joined.empty() ? file_name_text(item.path) : joined);
}

}  // namespace moxel::app
