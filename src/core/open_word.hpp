// A word of a set whose other words are taken too: the argument's set is its enumeration `E`
// (`json_variants(E)`, and `json_any_case(E)` where the words are taken in any case of ASCII
// letters), but any text reads, kept as it came. The command that takes it says what another word
// does (a choice of its own, or a refusal that quotes the word), where that command's rule stands.
// The front end's types list the set's words.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace moxel::core {

namespace json_detail {
template <class E>
constexpr bool words_in_any_case() {
  if constexpr (requires { json_any_case(E{}); }) return json_any_case(E{});
  else return false;
}
}  // namespace json_detail

template <class E>
requires std::is_enum_v<E>
class OpenWord {
 public:
  using word_type = E;

  OpenWord() : OpenWord(E{}) {}
  // One of the set's own words.
  OpenWord(E known) : text_(json_variants(known)[static_cast<std::size_t>(known)]), known_(known) {}

  // The text as it came, and the set's word it is, if it is one.
  static OpenWord of_text(std::string_view text) {
    OpenWord word;
    word.text_ = std::string(text);
    const std::string wanted = json_detail::words_in_any_case<E>() ? to_lower_ascii(text) : word.text_;
    const std::span<const std::string_view> names = json_variants(E{});
    word.known_.reset();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == wanted) word.known_ = static_cast<E>(i);
    }
    return word;
  }

  const std::string& text() const { return text_; }
  std::optional<E> known() const { return known_; }
  // The word's choice, or `other` for a word outside the set.
  E value_or(E other) const { return known_.value_or(other); }

  // Two of the set's words are one when they are the same word in any case the set takes.
  friend bool operator==(const OpenWord& a, const OpenWord& b) {
    return a.known_ == b.known_ && (a.known_ || a.text_ == b.text_);
  }
  friend bool operator==(const OpenWord& a, E b) { return a.known_ == b; }

 private:
  std::string text_;
  std::optional<E> known_;
};

// Written as it came.
template <class E>
void write_json(JsonWriter& w, const OpenWord<E>& word) {
  w.string(word.text());
}

template <class T>
struct is_open_word : std::false_type {};
template <class E>
struct is_open_word<OpenWord<E>> : std::true_type {};

}  // namespace moxel::core
