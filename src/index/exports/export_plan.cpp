/*
 * Gathers what an export needs to know of each photo, then turns it into sources, relative targets
 * and modes, with a byte estimate and counts of what is left out. export_photo_info reads the
 * database; plan_export works only on those infos and the options. Each target is cleaned first
 * and then checked against a set of lower-cased targets, so that no two items share a name. When a
 * list file is asked for, its CSV text grows in the same loop.
 */
#include "index/exports/export_plan.hpp"

#include <cstdio>
#include <limits>
#include <set>
#include <tuple>

#include "core/calendar.hpp"
#include "core/files.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "index/photo_listings.hpp"

namespace moxel::index {
namespace {

// The inner join gives no row when the photo's folder row is absent, which export_photo_info
// reports as an error. The column order has to match the types and names it unpacks.
constexpr std::string_view kMarksSql =
    "SELECT p.share, p.hidden, p.dup, f.path FROM photos p JOIN folders f ON f.id = p.folder_id WHERE p.id = ?1";
constexpr std::string_view kTagsSql = "SELECT tag FROM user_tags WHERE photo_id = ?1 ORDER BY tag";
// DISTINCT because one person can have several faces in a photo; faces without a named person are
// left out.
constexpr std::string_view kPeopleSql =
    "SELECT DISTINCT pe.name FROM faces fa JOIN people pe ON pe.id = fa.person_id WHERE fa.photo_id = ?1 AND "
    "pe.name IS NOT NULL ORDER BY pe.name";

// Device names that Windows reserves, compared in lower case. The length test lets "com10" pass
// while "com1" is caught.
bool is_reserved_device(std::string_view stem) {
  const std::string upper = core::to_lower_ascii(stem);
  if (upper == "con" || upper == "prn" || upper == "aux" || upper == "nul") return true;
  return upper.size() == 4 && (upper.starts_with("com") || upper.starts_with("lpt")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string lower_extension(std::string_view name) {
  return core::to_lower_ascii(core::split_file_name(name).extension);
}

// The name ends up in UTF-8 text, so a path without a usable or valid name becomes "file".
std::string last_component(std::string_view path) {
  auto name = core::path_file_name(path);
  if (!name || name->empty() || !core::is_valid_utf8(*name)) return "file";
  return std::string(*name);
}

std::string date_text(std::int64_t taken_at) { return core::day_text(core::day_number(taken_at)); }

// The seconds left after the whole days give the clock: 3725 becomes " 01:02:05".
std::string taken_text(std::int64_t taken_at) {
  const std::int64_t day = core::day_number(taken_at);
  const std::int64_t in_day = taken_at - day * 86400;
  char clock[16];
  std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return core::day_text(day) + clock;
}

std::string six_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

// The folder of the photo below its library folder; empty when it does not lie below it.
std::string folder_below_library(std::string_view source, std::string_view library) {
  while (library.size() > 1 && library.back() == '/') library.remove_suffix(1);
  // For the library "/p/lib", "/p/lib/2020/a.jpg" gives "2020" and "/p/lib/a.jpg" gives an empty
  // text. The next check keeps "/p/library/a.jpg" from counting as inside it.
  if (library.empty() || source.size() <= library.size() + 1 || !source.starts_with(library)) return {};
  if (library != "/" && source[library.size()] != '/') return {};
  std::string_view rest = source.substr(library == "/" ? 1 : library.size() + 1);
  const std::size_t slash = rest.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rest.substr(0, slash));
}

// Built on an empty base and stripped of any root, so the result can be joined below the export
// folder.
std::string layout_folder(FilingLayout layout, std::optional<std::int64_t> taken_at) {
  const std::filesystem::path folder = keep_target_folder(layout, std::filesystem::path(), taken_at);
  return folder.relative_path().generic_string();
}

// A file directly under the root keeps "/" as its parent; a path without a slash has none.
std::string folder_parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string join_relative(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::uint64_t estimate(const ExportPhotoInfo& info, ExportMode mode, std::uint32_t max_side) {
  const std::int64_t size = info.photo.size;
  switch (mode) {
    case ExportMode::Smaller: {
      // Taken as 0.35 bytes per pixel of a full square: a side of 2048 gives 1468006. The
      // original's size is used when it is smaller.
      const auto cap = static_cast<std::uint64_t>(static_cast<double>(max_side) * max_side * 0.35);
      return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1)), cap);
    }
    case ExportMode::ConvertToJpeg: {
      if (size <= 0) return 0;
      // Checked before the multiplication, since size * 3 would overflow a signed 64-bit value
      // above this limit.
      if (size > std::numeric_limits<std::int64_t>::max() / 3)
        return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return static_cast<std::uint64_t>(size * 3 / 2);
    }
    case ExportMode::Copy: return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  }
  return 0;
}

}  // namespace

// Unknown ids are skipped, so the result can be shorter than `ids`: match entries by photo id, not
// by position. A failed query ends the whole call.
core::Result<std::vector<ExportPhotoInfo>> export_photo_info(const LibraryDb& db,
                                                             const std::vector<std::int64_t>& ids) {
  std::vector<ExportPhotoInfo> out;
  for (std::int64_t id : ids) {
    MOXEL_ASSIGN_OR_RETURN(auto photo, photo_by_id(db, id));
    if (!photo) continue;
    ExportPhotoInfo info;
    info.photo = std::move(*photo);
    // Held for one pass of the loop only, so it is released before the next photo_by_id call.
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    auto marks = query_row<std::int64_t, std::int64_t, std::int64_t, std::string>(conn, kMarksSql, {id});
    if (!marks.ok()) return marks.error().retold(core::ErrorKind::Db);
    if (!*marks) return core::CoreError::db("the photo " + std::to_string(id) + " has no folder row");
    const auto& [share, hidden, dup, folder] = **marks;
    info.is_private = share == 3;
    info.hidden = hidden != 0;
    info.duplicate = dup != 0;
    info.folder_path = folder;
    auto tags = query_column<std::string>(conn, kTagsSql, {id});
    if (!tags.ok()) return tags.error().retold(core::ErrorKind::Db);
    info.tags = std::move(*tags);
    auto people = query_column<std::string>(conn, kPeopleSql, {id});
    if (!people.ok()) return people.error().retold(core::ErrorKind::Db);
    info.people = std::move(*people);
    out.push_back(std::move(info));
  }
  return out;
}

std::string replace_unsafe_name_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080…U+009F are the two bytes C2 80…C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // One underscore stands for the two-byte character; skipping its second byte keeps the
      // output valid UTF-8.
      out += '_';
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      out += '_';
    else out += static_cast<char>(c);
  }
  return out;
}

// Trailing dots and spaces go after the replacement and before the split, so "a.jpg. " becomes
// "a.jpg". A reserved stem gets an underscore: "con.jpg" becomes "con_.jpg".
std::string clean_export_name(std::string_view name) {
  std::string text = replace_unsafe_name_chars(name);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return "file";
  core::FileNameParts parts = core::split_file_name(text);
  if (is_reserved_device(parts.stem)) parts.stem += "_";
  const std::size_t extension_chars = core::code_point_count(parts.extension);
  // The limit of 120 counts code points, not bytes, and shortens the stem so that the extension
  // survives: ".jpeg" leaves 115 for the stem.
  const std::size_t allowance = extension_chars > 120 ? 0 : 120 - extension_chars;
  if (core::code_point_count(parts.stem) > allowance) parts.stem = core::first_chars(parts.stem, allowance);
  return parts.stem + parts.extension;
}

// Cleans each component by itself, since the slash would otherwise be replaced. Empty components
// vanish, so "a//b" becomes "a/b", and ".." loses its dots and becomes "file", so it cannot climb
// out of the export.
std::string clean_export_folder(std::string_view relative_folder) {
  std::string out;
  while (!relative_folder.empty()) {
    const std::size_t slash = relative_folder.find('/');
    std::string_view part = relative_folder.substr(0, slash);
    relative_folder = slash == std::string_view::npos ? std::string_view() : relative_folder.substr(slash + 1);
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out += clean_export_name(part);
  }
  return out;
}

std::string csv_field(std::string_view text) {
  // A spreadsheet opening the list runs a cell that starts as a formula does: such a text gets a
  // leading ' so that it shows as the text it is.
  std::string cell;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell = "'";
  cell += text;
  // Quotes are needed only around separators, quotes and line breaks: a,"b" is written as
  // "a,""b""", while plain text stays bare.
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  return "\"" + core::replace_all(cell, "\"", "\"\"") + "\"";
}

// Items keep the order of `infos`, and the order decides who gets the plain name when two collide.
// A photo left out is counted once, under the first reason that applies, and takes no name.
ExportPlan plan_export(const std::vector<ExportPhotoInfo>& infos, const ExportPlanOptions& options) {
  ExportPlan plan;
  std::set<std::string> used;
  std::string list;
  if (options.list_file) {
    list = std::string(kExportListHeader);
    // Reserved before any photo, so a photo of the same name is numbered instead of colliding with
    // the list.
    used.insert(core::to_lower_unicode(kExportListName));
  }
  for (const ExportPhotoInfo& info : infos) {
    if (info.photo.missing) {
      ++plan.missing;
      continue;
    }
    if (info.duplicate) {
      ++plan.extra_copies;
      continue;
    }
    if (info.is_private && !options.include_private) {
      ++plan.private_count;
      continue;
    }
    // Private photos are decided by the check above alone: with include_private set, one that is
    // also hidden is exported even without include_hidden.
    if (!info.is_private && info.hidden && !options.include_hidden) {
      ++plan.hidden;
      continue;
    }

    const std::string& source = info.photo.path;
    const bool is_video = info.photo.kind == core::MediaKind::Video;
    ExportMode mode = ExportMode::Copy;
    // `smaller` wins over `to_jpg`, and videos are copied in either case. With `to_jpg` alone,
    // only HEIC and HEIF files change; a PNG is copied as it is.
    if (options.smaller) {
      if (!is_video) mode = ExportMode::Smaller;
    } else if (options.to_jpg && !is_video) {
      const std::string ext = lower_extension(last_component(source));
      if (ext == ".heic" || ext == ".heif") mode = ExportMode::ConvertToJpeg;
    }

    std::string name = clean_export_name(last_component(source));
    // Both other modes get a JPEG name: "a.png" becomes "a.jpg", while "a.JPEG" keeps its own
    // spelling.
    if (mode != ExportMode::Copy) {
      const std::string ext = lower_extension(name);
      if (ext != ".jpg" && ext != ".jpeg") {
        std::string stem = core::split_file_name(name).stem;
        name = (stem.empty() ? std::string("file") : stem) + ".jpg";
      }
    }
    // The date makes the name longer, so it is cleaned again to bring it back within the length
    // limit. A photo without a date keeps its name.
    if (options.date_first && info.photo.taken_at)
      name = clean_export_name(date_text(*info.photo.taken_at).append(" ").append(name));

    std::string folder = options.layout ? layout_folder(*options.layout, info.photo.taken_at)
                                        : folder_below_library(source, info.folder_path);
    folder = clean_export_folder(folder);

    std::string target = join_relative(folder, name);
    // Names inside an export are told apart without regard to case: the export is often written to
    // a stick's FAT disk, copied to or unpacked on Windows, where "a.jpg" and "A.jpg" are one file.
    if (used.contains(core::to_lower_unicode(target))) {
      const core::FileNameParts parts = core::split_file_name(name);
      const std::string stem = parts.stem.empty() ? std::string("file") : parts.stem;
      // With "a.jpg" taken, "A.jpg" becomes "A (2).jpg", and another "a.jpg" in that folder finds
      // (2) taken and becomes "a (3).jpg".
      for (std::uint64_t n = 2;; ++n) {
        target = join_relative(folder, stem + " (" + std::to_string(n) + ")" + parts.extension);
        if (!used.contains(core::to_lower_unicode(target))) break;
      }
    }
    // Numbered targets are recorded too, so a photo really called "a (2).jpg" cannot take one
    // already given out.
    used.insert(core::to_lower_unicode(target));

    const std::uint64_t bytes = estimate(info, mode, options.max_side);
    plan.bytes += bytes;
    if (options.list_file) {
      list += csv_field(target);
      list += ',';
      list += csv_field(folder_parent(source));
      list += ',';
      // Absent values leave their column empty, but the commas are still written so that the
      // columns line up. Coordinates bypass csv_field, which would put a ' before a negative
      // number.
      if (info.photo.taken_at) list += taken_text(*info.photo.taken_at);
      list += ',';
      if (info.photo.gps_lat) list += six_decimals(*info.photo.gps_lat);
      list += ',';
      if (info.photo.gps_lon) list += six_decimals(*info.photo.gps_lon);
      list += ',';
      list += csv_field(joined(info.tags));
      list += ',';
      list += csv_field(joined(info.people));
      list += "\r\n";
    }
    plan.items.push_back(ExportItem{source, info.folder_path, target, mode, options.max_side, info.photo.id, bytes});
  }
  if (options.list_file) {
    // The list is a file of the export as well, so its length counts towards the total; it has to
    // be read before the text is moved away.
    plan.bytes += list.size();
    plan.list_text = std::move(list);
  }
  return plan;
}

}  // namespace moxel::index
