// A byte-level BPE tokenizer read from a `tokenizer.json` file: its normaliser, pre-tokeniser,
// BPE model, truncation, post-processor and padding, applied in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/model_error.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

class Tokenizer {
 public:
  // Parses the JSON text (white space may follow the value, nothing else).
  static core::Result<Tokenizer> parse(std::string_view json_text);
  // Reads and parses the file; every failure reads "cannot load tokenizer: " and the cause.
  static core::Result<Tokenizer> load(const std::filesystem::path& path);

  // The token ids of a text with the special tokens of the post-processor added.
  core::Result<std::vector<std::uint32_t>> encode(std::string_view text) const;

  struct Definition;

 private:
  explicit Tokenizer(std::shared_ptr<const Definition> definition) : definition_(std::move(definition)) {}
  std::shared_ptr<const Definition> definition_;
};

inline constexpr std::size_t kClipTextLength = 77;

// Exactly 77 ids: a longer list keeps its first 76 and ends with its own last id (the end token);
// a shorter one is filled with 0.
std::vector<std::int64_t> fit_clip_text_ids(const std::vector<std::uint32_t>& ids);

}  // namespace moxel::analysis
