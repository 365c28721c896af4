/*
 * Cleans up raw camera names and derives a vendor from how a name begins. The clean-up splits the
 * text into words and edits that list in steps whose order matters, since each looks at the first
 * words the previous one left. The vendor lookup tries the cleaned name first and the raw one
 * after it.
 */
#include "core/camera_names.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace moxel::core {

namespace {

// Entries must be lower case, because words are lowered before the lookup.
constexpr std::array<std::string_view, 11> kCompanyWords = {"co",   "co.",   "ltd",     "ltd.",    "inc",        "inc.",
                                                            "corp", "corp.", "imaging", "company", "corporation"};

// Brand words that are written in capitals on purpose.
constexpr std::array<std::string_view, 5> kKeptCapitals = {"IXUS", "LUMIX", "EXILIM", "COOLPIX", "FINEPIX"};

// Prefixes must be lower case too, and the first match wins. The array size must equal the number
// of rows: unfilled slots would hold empty prefixes, which match every name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kVendorPrefixes = {{
    {"iphone", "Apple"},
    {"ipad", "Apple"},
    {"apple", "Apple"},
    {"pixel", "Google"},
    {"google", "Google"},
    {"canon", "Canon"},
    {"nikon", "Nikon"},
    {"coolpix", "Nikon"},
    {"samsung", "Samsung"},
    {"sm-", "Samsung"},
    {"gt-", "Samsung"},
    {"sony", "Sony"},
    {"ilce-", "Sony"},
    {"ilca-", "Sony"},
    {"dsc-", "Sony"},
    {"slt-", "Sony"},
    {"nex-", "Sony"},
    {"panasonic", "Panasonic"},
    {"dmc-", "Panasonic"},
    {"lumix", "Panasonic"},
    {"olympus", "Olympus"},
    {"fujifilm", "Fujifilm"},
    {"finepix", "Fujifilm"},
    {"kodak", "Kodak"},
    {"casio", "Casio"},
    {"pentax", "Pentax"},
    {"ricoh", "Ricoh"},
    {"leica", "Leica"},
    {"sigma", "Sigma"},
    {"minolta", "Minolta"},
    {"gopro", "GoPro"},
    {"dji", "DJI"},
    {"lg-", "LG"},
    {"lg ", "LG"},
    {"motorola", "Motorola"},
    {"huawei", "Huawei"},
    {"oneplus", "OnePlus"},
    {"xiaomi", "Xiaomi"},
    {"htc", "HTC"},
    {"nokia", "Nokia"},
    {"blackberry", "BlackBerry"},
}};

// The minimum of four letters leaves short names such as LG or HTC alone; a digit or hyphen also
// makes the answer false.
bool is_shouted(std::string_view word) {
  return word.size() >= 4 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// First character upper-cased, the rest lower-cased.
std::string capitalised(std::string_view word) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the first character is kept whole.
  // The word must not be empty, or the second substr would throw; callers pass only words
  // is_shouted accepted.
  std::size_t first_len = 1;
  while (first_len < word.size() && (static_cast<unsigned char>(word[first_len]) & 0xC0) == 0x80) ++first_len;
  return to_upper_unicode(word.substr(0, first_len)) + to_lower_unicode(word.substr(first_len));
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

std::string normalize_camera_name(std::string_view raw) {
  std::string spaced(raw);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::vector<std::string> words = split_unicode_words(spaced);

  if (words.size() == 1) {
    std::size_t hyphen = words[0].find('-');
    // "CANON-X100" becomes "Canon" and "X100", while "DSC-W80" stays whole because DSC has only
    // three letters.
    if (hyphen != std::string::npos && is_shouted(std::string_view(words[0]).substr(0, hyphen))) {
      std::string maker = capitalised(std::string_view(words[0]).substr(0, hyphen));
      std::string model = words[0].substr(hyphen + 1);
      words = {maker, model};
    }
  }

  // Company words go before the check for a repeated maker: "NIKON CORPORATION NIKON D90" first
  // becomes "NIKON NIKON D90", then "Nikon D90".
  std::erase_if(words, [](const std::string& w) { return contains(kCompanyWords, to_lower_unicode(w)); });

  if (words.size() >= 2 && equals_ignoring_ascii_case(words[0], words[1])) words.erase(words.begin() + 1);

  // The maker is dropped only when another word follows, so "Apple iPhone 6" becomes "iPhone 6"
  // but a bare "Apple" stays.
  if (words.size() >= 2) {
    std::string first = to_lower_unicode(words[0]);
    if (first == "google" || first == "apple") words.erase(words.begin());
  }

  // The list may be empty here, when the name held nothing but company words.
  if (!words.empty() && is_shouted(words[0]) && !contains(kKeptCapitals, words[0])) words[0] = capitalised(words[0]);

  return join_words(words);
}

std::optional<std::string> camera_vendor_of(std::string_view name) {
  std::string lowered = to_lower_unicode(trim_unicode_space(name));
  for (const auto& [prefix, vendor] : kVendorPrefixes)
    if (std::string_view(lowered).starts_with(prefix)) return std::string(vendor);
  return std::nullopt;
}

std::optional<std::string> camera_vendor_of_raw(std::string_view raw) {
  if (auto vendor = camera_vendor_of(normalize_camera_name(raw))) return vendor;
  // Cleaning can destroy a prefix: "ILCE-7" is split into "Ilce" and "7" and no longer starts with
  // "ilce-", but the raw name still gives Sony.
  return camera_vendor_of(raw);
}

}  // namespace moxel::core
