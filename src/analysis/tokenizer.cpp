/*
 * Turns text into token ids by following a tokenizer description in JSON. Parsing flattens the
 * description into a Definition of normalizers, pre-tokenizers, vocabulary, ranked merges and
 * special ids, and rejects unsupported kinds of step. Encoding only reads that Definition: it cuts
 * out added tokens, normalizes and splits the remaining text, runs byte-pair merging on each
 * piece, then truncates, adds the special ids and pads. Helpers report trouble by throwing, and
 * the public entry points turn the exception into an error result. A last, separate function fits
 * ids into the fixed length of a CLIP text input.
 */
#include "analysis/tokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "core/files.hpp"
#include "core/text.hpp"

namespace moxel::analysis {

namespace {

using nlohmann::json;

// Thrown inside parse and encode and caught there. It does not derive from std::exception, so both
// need a catch clause for it besides the general one.
struct Failure {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw Failure{std::move(text)}; }

// Shared ownership lets the step structs holding a pattern be copied into their vectors without
// recompiling it. Matchers made from the pattern refer back to it, so it must outlive them.
std::shared_ptr<icu::RegexPattern> compile(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::shared_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
  if (U_FAILURE(status) || !compiled) fail("bad pattern " + pattern + ": " + u_errorName(status));
  return compiled;
}

// A literal pattern given as {"String": …} or a regular expression as {"Regex": …}.
std::shared_ptr<icu::RegexPattern> read_pattern(const json& pattern) {
  // Regex is looked for first and wins if both keys are present.
  if (pattern.contains("Regex")) return compile(pattern.at("Regex").get<std::string>());
  if (pattern.contains("String")) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // The literal flag makes ICU match metacharacters as plain text, so "." matches a dot and
    // nothing else.
    std::shared_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern.at("String").get<std::string>()), UREGEX_LITERAL, where, status));
    if (U_FAILURE(status) || !compiled) fail("bad pattern");
    return compiled;
  }
  fail("unknown pattern");
}

// One normalizing step. Only Replace uses pattern and content, and only Strip uses the two flags.
// encode dereferences pattern for Replace without a check, so it has to be set when the step is
// read.
struct Normalizer {
  enum Kind { Nfc, Nfkc, Lowercase, Replace, Strip } kind;
  std::shared_ptr<icu::RegexPattern> pattern = {};
  icu::UnicodeString content = {};
  bool strip_left = false, strip_right = false;
};

// One splitting step. The pattern is set for Split, and for ByteLevel when use_regex is true;
// WhitespaceSplit brings its own. invert and removed matter to Split alone.
struct PreTokenizer {
  enum Kind { Split, ByteLevel, WhitespaceSplit } kind;
  std::shared_ptr<icu::RegexPattern> pattern = {};
  bool invert = false;
  bool removed = true;  // "Removed" drops the delimiters; "Isolated" keeps them as pieces
  bool add_prefix_space = false;
  bool use_regex = false;
};

// The pattern byte-level tokenizers split words with when they use their own regex.
constexpr const char* kByteLevelPattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

// Flattens nested Sequences depth first, so the order of `out` is the order in which encode
// applies the steps. A null node adds nothing. An unknown type fails instead of being skipped,
// since skipping it would silently give different ids.
void read_normalizer(const json& node, std::vector<Normalizer>& out) {
  if (node.is_null()) return;
  const auto type = node.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const auto& item : node.at("normalizers")) read_normalizer(item, out);
  } else if (type == "NFC") {
    out.push_back({Normalizer::Nfc});
  } else if (type == "NFKC") {
    out.push_back({Normalizer::Nfkc});
  } else if (type == "Lowercase") {
    out.push_back({Normalizer::Lowercase});
  } else if (type == "Replace") {
    out.push_back({Normalizer::Replace, read_pattern(node.at("pattern")),
                   icu::UnicodeString::fromUTF8(node.at("content").get<std::string>())});
  } else if (type == "Strip") {
    Normalizer strip{Normalizer::Strip};
    strip.strip_left = node.value("left", true);
    strip.strip_right = node.value("right", true);
    out.push_back(strip);
  } else {
    fail("unsupported normalizer " + type);
  }
}

// Flattens Sequences just as read_normalizer does; each later step splits the pieces the earlier
// ones produced.
void read_pre_tokenizer(const json& node, std::vector<PreTokenizer>& out) {
  if (node.is_null()) return;
  const auto type = node.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const auto& item : node.at("pretokenizers")) read_pre_tokenizer(item, out);
  } else if (type == "Split") {
    PreTokenizer split{PreTokenizer::Split, read_pattern(node.at("pattern"))};
    split.invert = node.value("invert", false);
    const auto behavior = node.value("behavior", std::string("Removed"));
    // `removed` can tell just these two behaviours apart, so others are refused.
    if (behavior != "Removed" && behavior != "Isolated") fail("unsupported split behaviour " + behavior);
    split.removed = behavior == "Removed";
    out.push_back(split);
  } else if (type == "ByteLevel") {
    PreTokenizer byte_level{PreTokenizer::ByteLevel};
    byte_level.add_prefix_space = node.value("add_prefix_space", false);
    byte_level.use_regex = node.value("use_regex", true);
    // Without use_regex the pattern stays null, and pre_tokenize then leaves it alone.
    if (byte_level.use_regex) byte_level.pattern = compile(kByteLevelPattern);
    out.push_back(byte_level);
  } else if (type == "WhitespaceSplit") {
    out.push_back({PreTokenizer::WhitespaceSplit});
  } else {
    fail("unsupported pre-tokenizer " + type);
  }
}

// The 256 code points that stand for the bytes 0…255 in byte-level vocabularies.
std::array<std::string, 256> byte_symbols() {
  // Bytes in the printable ranges stand for their own code point; the others take 256, 257 and so
  // on in byte order. Bytes 0 to 32 are all in the second group, so a space (32) becomes 256 + 32
  // = 288, U+0120. No two bytes share a symbol, so the mapping loses nothing.
  std::array<std::string, 256> symbols;
  int next = 256;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    // `next` advances only for bytes outside the printable ranges, which keeps the substitute code
    // points consecutive.
    const UChar32 code = printable ? b : next++;
    std::string utf8;
    icu::UnicodeString(code).toUTF8String(utf8);
    symbols[b] = utf8;
  }
  return symbols;
}

// Cuts the text into matches and the gaps between them, in order, then drops the delimiters if
// `removed`. With the pattern \s+, "a, b" gives "a,", " ", "b", of which "a," and "b" remain. With
// `invert` the gaps are the delimiters, so the pattern describes what to keep and only " " would
// remain. When nothing is removed, `invert` has no effect.
std::vector<icu::UnicodeString> split_pieces(const icu::UnicodeString& text, const icu::RegexPattern& pattern,
                                             bool invert, bool removed) {
  std::vector<std::pair<icu::UnicodeString, bool>> parts;  // (text, is a match)
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) fail(std::string("pattern failed: ") + u_errorName(status));
  int32_t last = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status), end = matcher->end(status);
    // An empty match separates nothing; `last` stays put, so the text around it remains one gap.
    if (start == end) continue;
    if (start > last) parts.emplace_back(icu::UnicodeString(text, last, start - last), false);
    parts.emplace_back(icu::UnicodeString(text, start, end - start), true);
    last = end;
  }
  // The rest after the last match, or the whole text if nothing matched. Empty text yields no
  // pieces.
  if (last < text.length()) parts.emplace_back(icu::UnicodeString(text, last), false);
  std::vector<icu::UnicodeString> pieces;
  for (auto& [piece, matched] : parts) {
    const bool delimiter = invert ? !matched : matched;
    if (delimiter && removed) continue;
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

// Everything encode needs, filled in by parse and only read afterwards.
struct Tokenizer::Definition {
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  // Holds the added tokens as well as the model's own.
  std::unordered_map<std::string, std::uint32_t> vocab;
  // The position of each pair in the merge list; a lower rank is merged earlier.
  std::map<std::pair<std::string, std::string>, std::size_t> merge_ranks;
  std::string end_of_word_suffix;
  std::string continuing_subword_prefix;
  // Stands in for symbols the vocabulary lacks; when empty, such a symbol makes encoding fail.
  std::optional<std::uint32_t> unknown;
  // Kept in file order, because encode lets earlier tokens claim text before later ones.
  std::vector<std::pair<std::string, std::uint32_t>> added_tokens;
  std::vector<std::uint32_t> prefix, suffix;  // special ids the post-processor puts around the text
  // Counts the special ids too, not just those of the text.
  std::optional<std::size_t> truncate_to;
  // A minimum length: longer results are left as they are.
  std::optional<std::size_t> pad_to;
  std::uint32_t pad_id = 0;
  std::array<std::string, 256> bytes = byte_symbols();

  void bpe(const std::string& word, std::vector<std::uint32_t>& out) const;
};

// Appends the ids of one word to `out`. Each round finds the adjacent pair with the lowest rank
// and joins it wherever it occurs, until no adjacent pair has a rank. With the suffix "</w>" and
// the merges "l o" and "lo w</w>", "low" starts as l, o, w</w>, becomes lo, w</w> and ends as
// low</w>. Every round shortens the list, so the loop ends.
void Tokenizer::Definition::bpe(const std::string& word, std::vector<std::uint32_t>& out) const {
  // Symbols are the word's code points, with the prefix and suffix the model declares.
  std::vector<std::string> symbols;
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(word);
  for (int32_t i = 0; i < wide.length();) {
    // Reads a whole code point, which may take two UTF-16 units; the step at the end of the loop
    // advances by the same length, so surrogate pairs are not torn.
    const UChar32 c = wide.char32At(i);
    std::string utf8;
    icu::UnicodeString(c).toUTF8String(utf8);
    // The first symbol goes without the prefix, which marks symbols that continue a word.
    if (!symbols.empty()) utf8.insert(0, continuing_subword_prefix);
    symbols.push_back(std::move(utf8));
    i += U16_LENGTH(c);
  }
  if (symbols.empty()) return;
  // The suffix is glued to the last symbol instead of being a symbol of its own, so merges and
  // vocabulary entries have to contain it.
  symbols.back() += end_of_word_suffix;
  for (;;) {
    // The maximum means that no mergeable pair has been found.
    std::size_t best_rank = std::numeric_limits<std::size_t>::max();
    std::size_t best = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto found = merge_ranks.find({symbols[i], symbols[i + 1]});
      if (found != merge_ranks.end() && found->second < best_rank) {
        best_rank = found->second;
        best = i;
      }
    }
    if (best_rank == std::numeric_limits<std::size_t>::max()) break;
    const std::string left = symbols[best], right = symbols[best + 1];
    std::vector<std::string> merged;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      // Joins from left to right without overlap: for the pair (a, a), the symbols a, a, a become
      // aa, a.
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        std::string joined = symbols[i];
        std::string tail = symbols[i + 1];
        // The right half loses its continuation prefix, as it no longer starts a symbol; the left
        // half keeps its own. With "##", ##a and ##b become ##ab.
        if (!continuing_subword_prefix.empty() && tail.rfind(continuing_subword_prefix, 0) == 0)
          tail.erase(0, continuing_subword_prefix.size());
        merged.push_back(joined + tail);
        ++i;
      } else {
        merged.push_back(symbols[i]);
      }
    }
    symbols = std::move(merged);
  }
  for (const auto& symbol : symbols) {
    auto found = vocab.find(symbol);
    if (found != vocab.end()) {
      out.push_back(found->second);
    } else if (unknown) {
      // The unknown id is given once per missing symbol, not once per word.
      out.push_back(*unknown);
    } else {
      fail("no token for " + symbol);
    }
  }
}

// Builds the Definition section by section. Absent or null normalizer, pre-tokenizer,
// post-processor, truncation and padding sections just leave that step out, while `model` with its
// vocab and merges is required.
core::Result<Tokenizer> Tokenizer::parse(std::string_view json_text) {
  try {
    const json root = json::parse(json_text.begin(), json_text.end());
    auto definition = std::make_shared<Definition>();
    read_normalizer(root.value("normalizer", json()), definition->normalizers);
    read_pre_tokenizer(root.value("pre_tokenizer", json()), definition->pre_tokenizers);
    const json& model = root.at("model");
    if (model.value("type", std::string("BPE")) != "BPE") fail("the model is not BPE");
    for (const auto& [token, id] : model.at("vocab").items()) definition->vocab[token] = id.get<std::uint32_t>();
    std::size_t rank = 0;
    for (const auto& merge : model.at("merges")) {
      std::pair<std::string, std::string> pair;
      // Merges come either as two-element arrays or as one string split at its first space.
      if (merge.is_array()) {
        pair = {merge.at(0).get<std::string>(), merge.at(1).get<std::string>()};
      } else {
        const auto text = merge.get<std::string>();
        const auto space = text.find(' ');
        if (space == std::string::npos) fail("bad merge " + text);
        pair = {text.substr(0, space), text.substr(space + 1)};
      }
      // emplace keeps the first entry, so a repeated pair retains its earlier, stronger rank. The
      // counter moves on regardless, which leaves the relative order intact.
      definition->merge_ranks.emplace(std::move(pair), rank++);
    }
    // The value may be null as well as missing; both leave the suffix empty.
    if (model.contains("end_of_word_suffix") && model["end_of_word_suffix"].is_string())
      definition->end_of_word_suffix = model["end_of_word_suffix"].get<std::string>();
    if (model.contains("continuing_subword_prefix") && model["continuing_subword_prefix"].is_string())
      definition->continuing_subword_prefix = model["continuing_subword_prefix"].get<std::string>();
    if (model.contains("unk_token") && model["unk_token"].is_string()) {
      auto found = definition->vocab.find(model["unk_token"].get<std::string>());
      if (found != definition->vocab.end()) definition->unknown = found->second;
    }
    for (const auto& added : root.value("added_tokens", json::array())) {
      const auto content = added.at("content").get<std::string>();
      const auto id = added.at("id").get<std::uint32_t>();
      definition->added_tokens.emplace_back(content, id);
      // emplace does not overwrite, so a token the model already lists keeps the model's id here.
      definition->vocab.emplace(content, id);
    }
    const json post = root.value("post_processor", json());
    if (!post.is_null()) {
      const auto type = post.at("type").get<std::string>();
      if (type == "RobertaProcessing" || type == "BertProcessing") {
        // `cls` and `sep` are pairs of token and id, hence index 1.
        definition->prefix = {post.at("cls").at(1).get<std::uint32_t>()};
        definition->suffix = {post.at("sep").at(1).get<std::uint32_t>()};
      } else if (type == "TemplateProcessing") {
        // Special tokens listed before the text's place in the template go to the prefix, later
        // ones to the suffix. One token may contribute several ids.
        bool seen_sequence = false;
        for (const auto& item : post.at("single")) {
          if (item.contains("Sequence")) {
            seen_sequence = true;
            continue;
          }
          const auto name = item.at("SpecialToken").at("id").get<std::string>();
          for (const auto& id : post.at("special_tokens").at(name).at("ids"))
            (seen_sequence ? definition->suffix : definition->prefix).push_back(id.get<std::uint32_t>());
        }
      } else {
        fail("unsupported post-processor " + type);
      }
    }
    const json truncation = root.value("truncation", json());
    if (!truncation.is_null()) definition->truncate_to = truncation.at("max_length").get<std::size_t>();
    const json padding = root.value("padding", json());
    if (!padding.is_null()) {
      definition->pad_id = padding.value("pad_id", 0u);
      const json& strategy = padding.at("strategy");
      // Other strategies leave pad_to empty, so no padding is added.
      if (strategy.is_object() && strategy.contains("Fixed")) definition->pad_to = strategy["Fixed"].get<std::size_t>();
    }
    return Tokenizer(std::move(definition));
  } catch (const Failure& failure) {
    return model_error(failure.text);
  } catch (const std::exception& error) {
    // Malformed JSON, missing keys and values of the wrong type arrive here as exceptions from the
    // JSON library.
    return model_error(error.what());
  }
}

// Read and parse failures get the same opening words, followed by the path or by the detail from
// parse.
core::Result<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  auto text = core::read_file_bytes(path);
  if (!text.ok()) return model_error("cannot load tokenizer: cannot read " + path.string());
  auto parsed = parse(*text);
  if (!parsed.ok()) return model_error("cannot load tokenizer: " + parsed.error().detail());
  return parsed;
}

namespace {

// The parts one pre-tokenizer splits a piece of text into.
std::vector<icu::UnicodeString> pre_tokenize(const PreTokenizer& p, const icu::UnicodeString& piece) {
  switch (p.kind) {
    case PreTokenizer::Split: return split_pieces(piece, *p.pattern, p.invert, p.removed);
    case PreTokenizer::WhitespaceSplit: {
      // Compiled on first use and then shared by later calls; the language makes this
      // initialization thread-safe.
      static const auto spaces = compile("\\s+");
      return split_pieces(piece, *spaces, false, true);
    }
    case PreTokenizer::ByteLevel: {
      icu::UnicodeString source = piece;
      // Gives a word at the start of a piece the same form as one after a space, so both meet the
      // same vocabulary entries.
      if (p.add_prefix_space && !source.startsWith(icu::UnicodeString(" "))) source.insert(0, ' ');
      // Neither matches nor gaps are removed here, so the pieces joined together still give the
      // source.
      return p.use_regex ? split_pieces(source, *p.pattern, false, false) : std::vector{source};
    }
  }
  return {};
}

}  // namespace

// Runs the whole pipeline on one text. Ids from all segments collect in one list in text order;
// the length limit, special ids and padding are applied once at the end.
core::Result<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text) const {
  const Definition& d = *definition_;
  try {
    // Added tokens are found in the raw text first and bypass the rest of the pipeline.
    std::vector<std::pair<std::string, std::optional<std::uint32_t>>> segments{{std::string(text), std::nullopt}};
    // Each added token splits the segments still unclaimed. For "<a>", the text "x<a>y" becomes
    // "x", the token with its id, and "y". Matching precedes normalizing, so it is exact: "<A>"
    // does not count, even if a Lowercase step follows.
    for (const auto& [content, id] : d.added_tokens) {
      std::vector<std::pair<std::string, std::optional<std::uint32_t>>> next;
      for (auto& segment : segments) {
        // A segment with an id is already claimed and is not searched again. Empty content must be
        // skipped too: it would match at `from` without advancing, and the loop below would never
        // end.
        if (segment.second || content.empty()) {
          next.push_back(segment);
          continue;
        }
        std::size_t from = 0, at;
        while ((at = segment.first.find(content, from)) != std::string::npos) {
          if (at > from) next.emplace_back(segment.first.substr(from, at - from), std::nullopt);
          next.emplace_back(content, id);
          from = at + content.size();
        }
        if (from < segment.first.size()) next.emplace_back(segment.first.substr(from), std::nullopt);
      }
      segments = std::move(next);
    }

    std::vector<std::uint32_t> ids;
    for (const auto& [segment, special] : segments) {
      if (special) {
        ids.push_back(*special);
        continue;
      }
      icu::UnicodeString normal = icu::UnicodeString::fromUTF8(core::to_valid_utf8(segment));
      for (const auto& n : d.normalizers) {
        UErrorCode status = U_ZERO_ERROR;
        switch (n.kind) {
          case Normalizer::Nfc:
          case Normalizer::Nfkc: {
            const auto* form = n.kind == Normalizer::Nfc ? icu::Normalizer2::getNFCInstance(status)
                                                         : icu::Normalizer2::getNFKCInstance(status);
            // If the instance could not be had, the text stays unchanged and the status check
            // after the switch reports the failure.
            if (U_SUCCESS(status)) normal = form->normalize(normal, status);
            break;
          }
          case Normalizer::Lowercase: {
            std::string utf8;
            normal.toUTF8String(utf8);
            normal = icu::UnicodeString::fromUTF8(core::to_lower_unicode(utf8));
            break;
          }
          case Normalizer::Replace: {
            std::unique_ptr<icu::RegexMatcher> matcher(n.pattern->matcher(normal, status));
            if (U_SUCCESS(status)) normal = matcher->replaceAll(n.content, status);
            break;
          }
          case Normalizer::Strip: {
            std::string utf8;
            normal.toUTF8String(utf8);
            std::string_view view = utf8;
            auto trimmed = core::trim_unicode_space(view);
            // These offsets are pointer differences, so `trimmed` has to be a view into `utf8`.
            // For "  hi " stripped on the left only, left is 2 and right is 5, which keeps "hi ".
            std::size_t left = n.strip_left ? trimmed.data() - view.data() : 0;
            std::size_t right = n.strip_right ? trimmed.data() + trimmed.size() - view.data() : view.size();
            normal = icu::UnicodeString::fromUTF8(view.substr(left, right - left));
            break;
          }
        }
        if (U_FAILURE(status)) fail(std::string("normalising failed: ") + u_errorName(status));
      }

      // Starts as one piece, so without pre-tokenizers the whole segment goes to bpe as a single
      // word.
      std::vector<icu::UnicodeString> pieces{normal};
      bool byte_level = false;
      for (const auto& p : d.pre_tokenizers) {
        std::vector<icu::UnicodeString> next;
        for (const auto& piece : pieces) {
          for (auto& part : pre_tokenize(p, piece)) next.push_back(std::move(part));
        }
        // Only noted here; the bytes are mapped once, after all the pre-tokenizers have run, so
        // the splitting patterns work on real text.
        if (p.kind == PreTokenizer::ByteLevel && !pieces.empty()) byte_level = true;
        pieces = std::move(next);
      }
      for (const auto& piece : pieces) {
        std::string utf8;
        piece.toUTF8String(utf8);
        if (byte_level) {
          std::string mapped;
          // Each byte becomes one code point, which bpe then treats as one symbol: "é", the bytes
          // C3 A9, turns into the two symbols "Ã" and "©". The unsigned type keeps the index
          // within 0 to 255.
          for (unsigned char byte : utf8) mapped += d.bytes[byte];
          utf8 = std::move(mapped);
        }
        d.bpe(utf8, ids);
      }
    }
    const std::size_t added = d.prefix.size() + d.suffix.size();
    // Room for the special ids is set aside before cutting, so the closing ones survive. With a
    // limit of 10 and two special ids, at most 8 text ids stay. The comparison keeps the unsigned
    // subtraction from wrapping around: a limit no larger than `added` leaves no text ids.
    if (d.truncate_to) ids.resize(std::min(ids.size(), *d.truncate_to > added ? *d.truncate_to - added : 0));
    std::vector<std::uint32_t> result = d.prefix;
    result.insert(result.end(), ids.begin(), ids.end());
    result.insert(result.end(), d.suffix.begin(), d.suffix.end());
    // Padding goes at the end, after the suffix; the size check keeps resize from cutting a longer
    // result.
    if (d.pad_to && result.size() < *d.pad_to) result.resize(*d.pad_to, d.pad_id);
    return result;
  } catch (const Failure& failure) {
    return model_error(failure.text);
  } catch (const std::exception& error) {
    return model_error(error.what());
  }
}

// Returns exactly kClipTextLength ids. Shorter input is filled up with zeros, and empty input
// gives zeros throughout. Longer input keeps its first kClipTextLength - 1 ids, and its last id
// takes the final place, so a closing special id is not cut off.
std::vector<std::int64_t> fit_clip_text_ids(const std::vector<std::uint32_t>& ids) {
  std::vector<std::int64_t> fitted(kClipTextLength, 0);
  const std::size_t keep = std::min(ids.size(), kClipTextLength);
  for (std::size_t i = 0; i < keep; ++i) fitted[i] = ids[i];
  if (ids.size() > kClipTextLength) fitted[kClipTextLength - 1] = ids.back();
  return fitted;
}

}  // namespace moxel::analysis
