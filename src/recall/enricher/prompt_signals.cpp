/*
 * Reads a prompt for hints about which notes to look up: file paths, code identifiers and plain
 * keywords. extract_prompt_signals first blanks out Markdown code with mask_prompt_code, then
 * makes three passes over the masked text, each with its own idea of which characters belong to a
 * word. The passes are independent, so one stretch of text may show up in more than one list. Each
 * list holds its entries once, in order of first appearance. merge_recall_candidate stands apart
 * and folds a candidate into a map by note id.
 */
#include "recall/enricher/prompt_signals.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::recall {

namespace {

constexpr std::array<std::string_view, 70> kStopWords = {
    "the",   "and",  "for",   "with",   "from",   "into",  "that",  "this", "these", "those", "have", "has",
    "was",   "were", "are",   "what",   "when",   "where", "which", "while", "will", "would", "should", "could",
    "than",  "then", "but",   "not",    "you",    "your",  "they",  "them", "their", "our",  "ours", "his",
    "her",   "him",  "she",   "any",    "all",    "some",  "one",   "two",  "can",   "use",  "uses", "using",
    "used",  "make", "made",  "makes",  "get",    "gets",  "got",   "got",  "now",   "yet",  "still", "very",
    "just",  "also", "such",  "etc",    "say",    "said",  "says",  "see",  "seen",  "saw"};

// The last one is the source folder of desktop web-view shell projects.
constexpr std::array<std::string_view, 23> kPathPrefixes = {
    "/",       "./",     "../",         "src/",    "tests/",   "docs/",    "lib/",      "app/",
    "pages/",  "components/", "hooks/", "api/",    "server/",  "client/",  "config/",   "pkg/",
    "cmd/",    "examples/", "supabase/", "migrations/", "scripts/", "internal/", "src-tauri/"};

// Compared exactly, without the dot and with case, so "rs" matches but "RS" does not.
constexpr std::array<std::string_view, 22> kPathExtensions = {
    "rs", "ts", "js", "md", "py", "go", "kt", "sh", "tsx", "jsx", "yml",
    "css", "sql", "cfg", "json", "toml", "yaml", "java", "scss", "html", "lock", "swift"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Appends when not seen before, keeping first-seen order.
class OrderedSet {
 public:
  explicit OrderedSet(std::vector<std::string>& out) : out_(out) {}
  void add(std::string text) {
    // The set receives a copy and the vector the original, so the insert has to come before the
    // move.
    if (seen_.insert(text).second) out_.push_back(std::move(text));
  }

 private:
  std::vector<std::string>& out_;
  std::unordered_set<std::string> seen_;
};

// Calls `piece` with every run of bytes for which `inside` holds.
template <class Inside, class Piece>
void for_each_run(std::string_view text, Inside inside, Piece piece) {
  // Marks the byte after the last separator. Two separators in a row give an empty run, which is
  // skipped, and a run reaching the end of the text has no separator to close it, hence the call
  // after the loop.
  std::size_t start = 0;
  for (auto point = Utf8CodePoints(text).begin(); point != std::default_sentinel; ++point) {
    if (!inside(*point)) {
      if (point.offset() > start) piece(text.substr(start, point.offset() - start));
      start = point.offset() + point.length();
    }
  }
  if (text.size() > start) piece(text.substr(start));
}

// Unicode letters and numbers (the UTF-8 character table).
bool is_letter_or_number(char32_t c) { return is_unicode_letter_or_number(c); }

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A run of at least three fence characters opening a line.
bool starts_fence_line(std::string_view text, std::size_t at, char fence) {
  // The length test guards the three reads after it. at must not exceed text.size(), or the
  // unsigned subtraction would wrap.
  return text.size() - at >= 3 && text[at] == fence && text[at + 1] == fence && text[at + 2] == fence;
}

// Accepts two shapes: a word with an underscore that starts with a letter or number, such as
// max_rows, or an ASCII word that starts with a capital and later steps from lower to upper case.
// RecallVault passes at "lV"; Recall and noteKey do not. The word must not be empty, as its first
// character is read.
bool is_identifier(std::string_view word) {
  if (is_letter_or_number(decode_utf8_at(word, 0).code_point) && word.find('_') != std::string_view::npos) return true;
  if (!is_ascii_upper(word.front())) return false;
  if (!std::all_of(word.begin(), word.end(), [](char c) { return is_ascii_upper(c) || is_ascii_lower(c) || is_ascii_digit(c); })) {
    return false;
  }
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (is_ascii_lower(word[i - 1]) && is_ascii_upper(word[i])) return true;
  }
  return false;
}

// Brackets, colons and full stops around a mention; a leading "." stays, so
// "./build.sh." keeps its "./".
std::string_view trim_path_piece(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of("():[]");
  if (first == std::string_view::npos) return {};
  // Unlike the search from the front, this one also strips full stops. "[src/a.rs]." becomes
  // "src/a.rs", and a piece made of nothing but such marks comes back empty.
  const std::size_t last = piece.find_last_not_of("().:[]");
  if (last == std::string_view::npos || last < first) return {};
  return piece.substr(first, last - first + 1);
}

// A slash is required, and web addresses are refused, including anything that begins with "http"
// in either case. After that a known prefix or a known extension is enough: "src/main" passes by
// the first, "engine/core.rs" by the second, and "and/or" by neither.
bool looks_like_path(std::string_view piece) {
  if (piece.find('/') == std::string_view::npos || piece.find("://") != std::string_view::npos) return false;
  if (piece.size() >= 4) {
    std::string head(piece.substr(0, 4));
    std::transform(head.begin(), head.end(), head.begin(), [](char c) { return is_ascii_upper(c) ? char(c + 32) : c; });
    if (head == "http") return false;
  }
  if (std::any_of(kPathPrefixes.begin(), kPathPrefixes.end(), [&](std::string_view p) { return piece.starts_with(p); })) {
    return true;
  }
  const std::size_t dot = piece.rfind('.');
  return dot != std::string_view::npos && listed(kPathExtensions, piece.substr(dot + 1));
}

}  // namespace

// Blanks fenced blocks and inline code but keeps the line breaks, on which fence detection
// depends. An unclosed fence blanks everything to the end of the prompt, while an unclosed
// backtick reaches only to the end of its line.
std::string mask_prompt_code(std::string_view prompt) {
  std::string masked(prompt);
  char fence = 0;  // the open fence's character
  bool inline_code = false;
  for (std::size_t at = 0; at < prompt.size();) {
    const bool line_start = at == 0 || prompt[at - 1] == '\n';
    if (line_start) {
      inline_code = false;
      const char opener = prompt[at];
      const bool fence_line = (opener == '`' || opener == '~') && starts_fence_line(prompt, at, opener);
      // Only the character that opened a fence can close it; a ~~~ line inside a ``` block is
      // blanked as ordinary content.
      if (fence_line && (fence == 0 || fence == opener)) {
        fence = fence == 0 ? opener : 0;
        const std::size_t end = std::min(prompt.find('\n', at), prompt.size());
        // The part of masked not yet visited equals the rest of the prompt, so positions are
        // counted from the end. In "`é` x" the two-byte é becomes one space, shrinking 6 bytes to
        // 5; the closing backtick at 3 is then found at 5 - (6 - 3) = 2.
        const std::size_t here = masked.size() - (prompt.size() - at);  // earlier blanks may have shrunk it
        masked.replace(here, end - at, end - at, ' ');
        at = end;
        continue;
      }
    }
    const char c = prompt[at];
    if (c == '\n') {
      inline_code = false;
      ++at;
      continue;
    }
    // At least 1, so the loop moves on even where no valid sequence starts.
    const std::size_t length = std::max<std::size_t>(utf8_sequence_length(prompt, at), 1);
    bool blank = fence != 0 || inline_code;
    // Backticks inside a fence do not toggle anything. Setting blank here covers the opening
    // backtick, for which inline_code was still false a line earlier.
    if (fence == 0 && c == '`') {
      inline_code = !inline_code;
      blank = true;
    }
    if (blank) {
      // One space per character, so the text stays valid UTF-8.
      masked.replace(masked.size() - (prompt.size() - at), length, " ");
    }
    at += length;
  }
  return masked;
}

PromptSignals extract_prompt_signals(std::string_view prompt, const std::vector<std::string>& known_words) {
  const std::string masked = mask_prompt_code(prompt);
  PromptSignals signals;

  OrderedSet paths(signals.paths);
  constexpr std::string_view kPathBreaks = "!\"'(),;<>?";
  // The test for c < 0x80 must precede the cast: U+0122 cut down to a char would be 0x22, a double
  // quote, and would split the word.
  for_each_run(
      masked,
      [&](char32_t c) { return !is_white_space(c) && !(c < 0x80 && kPathBreaks.find(char(c)) != std::string_view::npos); },
      [&](std::string_view piece) {
        if (piece.size() < 3) return;
        const std::string_view trimmed = trim_path_piece(piece);
        if (trimmed.empty() || !looks_like_path(trimmed)) return;
        std::string path(trimmed);
        // Runs after the path test, which needs a forward slash, and before the duplicate check,
        // so "src/a\b.rs" and "src/a/b.rs" count as one path.
        std::replace(path.begin(), path.end(), '\\', '/');
        paths.add(std::move(path));
      });

  OrderedSet identifiers(signals.identifiers);
  for_each_run(
      masked, [](char32_t c) { return is_letter_or_number(c) || c == '_'; },
      [&](std::string_view word) {
        if (word.size() >= 3 && is_identifier(word)) identifiers.add(std::string(word));
      });

  // Holds views into known_words, which must stay unchanged during the call. Lookups use the
  // lowered word, so an entry with ASCII capitals never matches.
  const std::unordered_set<std::string_view> known(known_words.begin(), known_words.end());
  OrderedSet terms(signals.terms);
  for_each_run(
      masked, [](char32_t c) { return is_letter_or_number(c) || c == '-'; },
      [&](std::string_view word) {
        std::string lowered(word);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return is_ascii_upper(c) ? char(c + 32) : c; });
        // Length is in bytes. Longer words pass unless they are stop words or all digits, so
        // "2024" is dropped; words of up to three bytes, such as "api", need to be known, and for
        // them the stop list is not consulted.
        if (lowered.size() > 3) {
          if (listed(kStopWords, lowered) || std::all_of(lowered.begin(), lowered.end(), is_ascii_digit)) return;
          terms.add(std::move(lowered));
        } else if (known.contains(lowered)) {
          terms.add(std::move(lowered));
        }
      });
  return signals;
}

void merge_recall_candidate(std::unordered_map<std::int64_t, RecallCandidate>& candidates, RecallCandidate candidate) {
  // Passes a copy, since the detail is still needed below when the note is already present. On a
  // duplicate only the rank and its detail can change; the other fields stay as first stored, and
  // an equal rank changes nothing.
  auto [slot, inserted] = candidates.try_emplace(candidate.note_id, candidate);
  if (inserted || candidate.reason_rank >= slot->second.reason_rank) return;
  slot->second.reason_rank = candidate.reason_rank;
  slot->second.reason_detail = std::move(candidate.reason_detail);
}

}  // namespace qz::recall
