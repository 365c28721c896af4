/*
 * Prepares library photos for the user's own mail program and hands them over as one or more
 * messages. The request is resolved to rows that are still present, sorted by date, turned into
 * one attachment per row, cut into batches and passed batch by batch to hand_photo_message. Rows
 * and attachments share the same positions, and the batches refer to both by that position, so
 * neither list may be reordered or filtered once the attachments are built. The form's facts and
 * the subject cleaning are separate entry points that send nothing.
 */
#include "app/mail/email_program.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/mail/email_subjects.hpp"
#include "app/media/item_files.hpp"
#include "app/runtime/state_services.hpp"
#include "core/cloud_refs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/write_failures.hpp"
#include "image/jpeg_copies.hpp"
#include "index/photo_listings.hpp"
#include "mail/subjects.hpp"
#include "app/runtime/error_text.hpp"

namespace moxel::app {

// The words stand in the order of the EmailMode enumerators, so a new mode needs its word at the
// same place. The array is static because the returned span only points at it.
std::span<const std::string_view> json_variants(EmailMode) {
  static constexpr std::array<std::string_view, 3> kNames{"asis", "smaller", "split"};
  return kNames;
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCopyLongestSide = 2048;
constexpr std::uint8_t kCopyQuality = 85;

// What really goes into a message: the item's local file or its smaller copy, with the size that
// the splitting counts.
struct Attachment {
  fs::path path;
  std::uint64_t size = 0;
};

// Works on raw bytes: ASCII controls and DEL are single bytes, and the C1 range is found by its
// two-byte form. So "a", line feed, "b" is refused, while an accented letter such as C3 A9 passes.
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 … U+009F are C2 80 … C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// An unreadable size becomes 0, so the caller goes on; a file that is really gone is caught by the
// check just before the hand-over.
std::uint64_t size_on_disk(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string file_name_text(const fs::path& path) { return core::to_valid_utf8(path.filename().string()); }

// The smaller copy of a picture when it is worth sending instead of the file itself, decoded from
// the file as checked (`checked`, when the caller opened it) rather than opened by its name again.
std::optional<Attachment> smaller_copy(const index::PhotoRow& item, const fs::path& source,
                                       const core::FileHandle* checked, const fs::path& folder,
                                       std::uint64_t source_size) {
  // Nullopt stands for "send the file itself" throughout, so a copy that cannot be made never
  // stops the mail.
  if (item.kind == core::MediaKind::Video) return std::nullopt;
  // A 2048 by 1536 picture goes as it is and a 4000 by 3000 one is shrunk. When either side is
  // unknown the copy is tried, and the size comparison below decides.
  if (item.width && item.height && std::max(*item.width, *item.height) <= kCopyLongestSide) return std::nullopt;
  const fs::path copy = free_copy_name(folder, source);
  const core::Status written = checked
                                   ? image::write_resized_jpeg(*checked, source, copy, kCopyLongestSide, kCopyQuality)
                                   : image::write_resized_jpeg(source, copy, kCopyLongestSide, kCopyQuality);
  if (!written.ok()) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(copy, ec);
  // A copy that is not strictly smaller is deleted again and the file itself is sent. With a
  // source size of 0, the mark of an unreadable size, no copy can win.
  if (!ec && size < source_size) return Attachment{copy, size};
  fs::remove(copy, ec);
  return std::nullopt;
}

}  // namespace

// Photos from different folders often share a name: a second IMG_1 becomes IMG_1-2.jpg beside
// IMG_1.jpg. The extension is always .jpg, whatever the source was, because the copies are written
// as JPEG.
fs::path free_copy_name(const fs::path& folder, const fs::path& source) {
  std::string stem = core::to_valid_utf8(source.stem().string());
  if (stem.empty()) stem = "photo";
  fs::path candidate = folder / (stem + ".jpg");
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling link counts as taken too; a plain
  // exists would follow it and call the name free.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (stem + "-" + std::to_string(n) + ".jpg");
  }
  return candidate;
}

// Adds up only rows that are present and keeps them for the subject, so the count, the sizes and
// the proposed subject describe the same photos.
core::Result<EmailInfo> email_info_of(const LibraryService& library, const GeoServices& geo_services,
                                      const std::vector<std::int64_t>& ids, std::string_view language) {
  EmailInfo info;
  std::vector<index::PhotoRow> kept;
  for (const std::int64_t id : ids) {
    MOXEL_ASSIGN_OR_RETURN(auto row, index::photo_by_id(*library.library, id));
    if (!row || row->missing) continue;
    ++info.count;
    ++(row->kind == core::MediaKind::Video ? info.videos : info.photos);
    // A negative stored size counts as 0 and cannot lower the total.
    const std::int64_t size = std::max<std::int64_t>(row->size, 0);
    info.total_bytes += size;
    info.largest_bytes = std::max(info.largest_bytes, size);
    // The row is moved away here, so everything read from it has to come before this line.
    kept.push_back(std::move(*row));
  }
  info.subject = suggest_email_subject(*library.library, geo_services.geo_service.get(), kept, kept.size(), language);
  return info;
}

// Trimming comes before the check, so a line break at either end is dropped and only one inside
// the subject is refused. An empty optional tells email_or_share_photos to make up a subject
// itself.
core::Result<std::optional<std::string>> clean_email_subject(const std::optional<std::string>& subject) {
  if (!subject) return std::optional<std::string>();
  std::string trimmed(core::trim_unicode_space(*subject));
  if (trimmed.empty()) return std::optional<std::string>();
  if (holds_control_character(trimmed)) return sentence("The subject has to be on one line.");
  return std::optional<std::string>(std::move(trimmed));
}

// Stops at the first failure while attachments are prepared, before any message is handed over.
// From the batch loop on, messages already handed over stay with the mail program even if a later
// one fails.
core::Result<EmailRoute> email_or_share_photos(const LibraryService& library, const GeoServices& geo_services,
                                               const MailHandoff& handoff, const EmailRequest& request) {
  std::vector<index::PhotoRow> items;
  for (const std::int64_t id : request.ids) {
    auto row = index::photo_by_id(*library.library, id);
    // Here a failed look-up drops the photo just like an unknown id, unlike in email_info_of,
    // where it ends the call.
    if (row && *row && !(*row)->missing) items.push_back(std::move(**row));
  }
  if (items.empty()) return sentence("Those photos are not in the library any more.");
  // Oldest first, undated photos at the end, and the id settles equal times. Photos taken at 300,
  // never, and 100 go out as 100, 300, undated.
  std::stable_sort(items.begin(), items.end(), [](const index::PhotoRow& a, const index::PhotoRow& b) {
    if (a.taken_at.has_value() != b.taken_at.has_value()) return a.taken_at.has_value();
    if (a.taken_at && *a.taken_at != *b.taken_at) return *a.taken_at < *b.taken_at;
    return a.id < b.id;
  });

  const bool smaller = request.mode == EmailMode::Smaller;
  fs::path copies;
  if (smaller) {
    auto folder = prepare_mail_temp_folder(handoff.data_dir);
    if (!folder) return sentence(core::user_message(folder.error()));
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Each send gets a folder named by the clock inside the mail folder, where
    // prepare_mail_temp_folder clears old entries.
    copies = *folder / ("copies-" + std::to_string(millis));
    std::error_code ec;
    fs::create_directories(copies, ec);
    if (ec) return sentence("Moxel could not make the smaller copies: " + core::write_failure_reason(ec.value()) + ".");
  }

  std::vector<Attachment> attachments;
  for (const auto& item : items) {
    // Only a file of the library is handed on, by its name: one swapped for a link is refused.
    std::optional<core::FileHandle> checked;
    // Cloud items have no library file to open, so they go without a checked handle and
    // smaller_copy reads the fetched path instead.
    if (!core::is_cloud_ref(item.path)) {
      auto file = open_item_file(*library.library, item);
      if (!file) {
        core::log_failure("[mail] attaching " + item.path, file.error());
        return sentence(file_name_text(item.path) + " is not there any more.");
      }
      checked = std::move(file).value();
    }
    auto local = core::fetch_cloud_item(item.path, true);
    if (!local) return sentence(core::user_message(local.error()));
    Attachment attachment{fs::path(*local), size_on_disk(*local)};
    if (smaller) {
      if (auto copy = smaller_copy(item, attachment.path, checked ? &*checked : nullptr, copies, attachment.size))
        attachment = std::move(*copy);
    }
    attachments.push_back(std::move(attachment));
  }

  std::vector<mail::MailBatch> batches;
  if (request.mode == EmailMode::AsIs) {
    // One batch holding each position in turn: three attachments give 0, 1, 2.
    mail::MailBatch all(attachments.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    batches.push_back(std::move(all));
  } else {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(attachments.size());
    for (const auto& a : attachments) sizes.push_back(a.size);
    // The limit is held between 1 and 500 before multiplying in 64 bits: 20 gives 20,971,520
    // bytes, and 0 is treated as 1.
    const std::uint64_t limit = std::uint64_t{std::clamp<std::uint32_t>(request.limit_mb, 1, 500)} * 1'048'576;
    batches = mail::split_into_mail_batches(sizes, limit);
  }
  if (batches.empty()) return sentence("There is nothing to send.");

  const std::uint64_t n = batches.size();
  EmailRoute answer{"", n};
  for (std::uint64_t i = 0; i < n; ++i) {
    const mail::MailBatch& batch = batches[i];
    mail::MailDraft draft = request.draft;
    if (request.subject) {
      // The message number starts at 1, so the first of three batches is passed as 1 of 3.
      draft.subject = mail::batch_subject(*request.subject, i + 1, n);
    } else if (items.size() == 1) {
      draft.subject =
          suggest_email_subject(*library.library, geo_services.geo_service.get(), items, 1, request.language);
    } else {
      std::vector<std::int64_t> times;
      // Only this batch's dates are used, so each message names the days of its own photos.
      for (const std::size_t at : batch) {
        if (items[at].taken_at) times.push_back(*items[at].taken_at);
      }
      draft.subject = mail::batch_subject(mail::subject_from_dates(batch.size(), times), i + 1, n);
    }
    std::vector<fs::path> files;
    for (const std::size_t at : batch) files.push_back(attachments[at].path);
    if (files.empty()) return sentence("There is nothing to send.");
    for (const auto& file : files) {
      std::error_code ec;
      // Checked right before each hand-over, since making copies or opening earlier messages may
      // take a while and a file can vanish meanwhile.
      if (!fs::is_regular_file(file, ec)) return sentence(file_name_text(file) + " is not there any more.");
    }
    MOXEL_ASSIGN_OR_RETURN(const std::string route, hand_photo_message(handoff, files, draft));
    // The answer reports the first message's route only; later messages do not change it.
    if (i == 0) {
      answer.route = route;
      // The share route shows files in the file manager, which cannot stand for several messages,
      // so the loop ends after the first.
      if (route == "share" && n > 1) {
        return sentence("Your email program can only take one message at a time here, so the " + std::to_string(n) +
                        " messages could not all be opened. Make the pictures smaller, or email fewer at once.");
      }
    }
  }
  return answer;
}

}  // namespace moxel::app
