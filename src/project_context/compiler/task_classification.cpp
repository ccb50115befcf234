/*
 * Reads a task text in six passes that append to the lists of one TaskClassification. Quoted spans
 * and command lines share the command list, and attachments and plain words share the path list,
 * so the order of the passes decides which entries get in before a list is full. Commands and
 * error lines go through push_task_excerpt, which bounds and redacts them; the other passes check
 * limits and duplicates themselves. The word tables are lower case and compared exactly, so text
 * is lower-cased before it is looked up.
 */
#include "project_context/compiler/task_classification.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/unicode_case.hpp"
#include "core/unicode_numbers.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {
namespace {

// Upper limits per list: once a list is full, later finds are dropped, so what is read first wins.
// kLongestPath is a length in characters, not a number of entries.
constexpr std::size_t kKeywordLimit = 24;
constexpr std::size_t kPathLimit = 24;
constexpr std::size_t kSymbolLimit = 16;
constexpr std::size_t kEnvironmentLimit = 8;
constexpr std::size_t kLongestPath = 240;

constexpr std::array<std::string_view, 26> kCommandWords = {
    "sh",   "gh",    "npm",   "npx",   "git",   "tsc",    "zsh",    "pnpm",   "yarn",   "node",    "make",     "jest",
    "bash", "cargo", "cmake", "tauri", "rustc", "python", "vitest", "pytest", "eslint", "docker", "python3", "sqlite3",
    "prettier", "powershell"};
// Searched for inside the lower-cased line, so an entry must be lower case to match: "error["
// finds "error[E0308]".
constexpr std::array<std::string_view, 6> kErrorNeedles = {"error:",    "error[",    "panicked",
                                                           "traceback", "exception", "fatal:"};
// Searched in the text as written, without lower-casing, hence one entry for each accepted
// spelling.
constexpr std::array<std::string_view, 2> kAttachmentMarkers = {"[Attached file:", "[attached file:"};
constexpr std::array<std::string_view, 37> kPathExtensions = {
    "rs",   "ts",  "tsx",  "js",   "jsx", "mjs", "cjs", "json", "toml",  "md",  "css",  "scss", "html",
    "yml",  "yaml", "sql", "sh",   "ps1", "py",  "lock", "txt", "rb",    "go",  "java", "kt",   "swift",
    "c",    "h",   "cpp",  "hpp",  "ini", "env", "xml", "svg",  "png",   "cfg", "conf"};
constexpr std::array<std::string_view, 8> kEnvironmentWords = {"ci",      "k8s",     "prod",       "docker",
                                                               "staging", "sandbox", "production", "kubernetes"};
constexpr std::array<std::string_view, 123> kKeywordStopWords = {
    "the",     "and",     "for",     "with",   "that",   "this",   "these",    "those",  "from",  "into",  "are",
    "was",     "were",    "been",    "being",  "its",    "but",    "not",      "you",    "your",  "our",   "their",
    "his",     "her",     "him",     "she",    "they",   "them",   "can",      "will",   "would", "should", "could",
    "have",    "has",     "had",     "does",   "did",    "doing",  "done",     "please", "just",  "also",  "very",
    "some",    "any",     "all",     "more",   "most",   "than",   "then",     "such",   "when",  "where", "which",
    "who",     "whom",    "what",    "why",    "how",    "there",  "here",     "about",  "over",  "under", "out",
    "off",     "again",   "still",   "only",   "own",    "same",   "too",      "use",    "uses",  "using", "used",
    "make",    "makes",   "get",     "gets",   "got",    "let",    "like",     "want",   "need",  "needs", "sure",
    "one",     "two",     "way",     "now",    "yes",    "per",    "via",      "each",   "both",  "few",   "nor",
    "say",     "says",    "said",    "see",    "seen",   "may",    "might",    "must",   "shall", "upon",  "onto",
    "after",   "before",  "while",   "because", "since", "until",  "unless",   "though", "although", "however",
    "thus",    "hence",   "etc"};
// Holds no dot, colon or slash, since these can belong to a path, as in ".env" or "src/a.rs:12".
constexpr std::string_view kWrappers = "!\"'()*,;<>?[]`{}";
constexpr std::string_view kTrailingPunctuation = ".,;:!?)]}'\"";

template <std::size_t N>
bool holds(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool list_holds(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Removes characters from both ends as long as they are in `set`, in whatever order they come. The
// result is a view into `text` and is empty when every character is in the set.
std::string_view trim_set(std::string_view text, std::string_view set) {
  while (!text.empty() && set.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The word from its first to its last letter or number (of any script), so
// that quotes and brackets of any kind around a command word fall away.
std::string_view trim_non_alphanumeric(std::string_view word) {
  // Stays npos until a letter or number is seen, which is how a word of punctuation alone comes
  // out empty.
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (auto at = Utf8CodePoints(word).begin(); at != std::default_sentinel; ++at) {
    if (!is_unicode_letter_or_number(*at)) continue;
    if (begin == std::string_view::npos) begin = at.offset();
    // The end is the start of the next code point, not this offset plus one, because a letter may
    // take several bytes. For "(git)" begin is 1 and end is 4.
    end = std::next(at) == std::default_sentinel ? word.size() : std::next(at).offset();
  }
  return begin == std::string_view::npos ? std::string_view() : word.substr(begin, end - begin);
}

std::vector<std::string_view> white_space_words(std::string_view text) { return split_white_space(text); }

// Splits at "\n" and drops one "\r" before it. Empty lines are kept, and "a\n" gives "a" and an
// empty line, so callers must cope with empty ones.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no "\n" after it; stopping here keeps start from moving past the end of
    // the text.
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Looks at the first word only, without its surrounding punctuation and in lower case, so "Git
// status" counts. A lone "$" trims to nothing and does not match, which is why read_command_lines
// removes prompts first.
bool starts_with_command_word(std::string_view line) {
  const auto words = white_space_words(line);
  if (words.empty()) return false;
  return is_command_word(to_unicode_lower(trim_non_alphanumeric(words.front())));
}

// Each backtick flips between inside and outside. A fence of three opens, closes an empty span and
// opens again, so the body of a fenced block is read as one span. A span is judged at its closing
// backtick; one left open at the end of the text is dropped.
void read_quoted_spans(std::string_view text, TaskClassification& task) {
  bool inside = false;
  std::string span;
  for (const char c : text) {
    if (c != '`') {
      if (inside) span += c;
      continue;
    }
    if (inside) {
      const std::string_view trimmed = trim_white_space(span);
      // A span of one word must be a command word, so `npm` is kept while `run_task` is left to
      // read_words; two or more words are taken as a command whatever they begin with.
      if (!trimmed.empty() && (starts_with_command_word(trimmed) || white_space_words(trimmed).size() >= 2)) {
        push_task_excerpt(task.commands, trimmed);
      }
      span.clear();
    }
    inside = !inside;
  }
}

void read_command_lines(std::string_view text, TaskClassification& task) {
  for (const std::string_view raw : text_lines(text)) {
    std::string_view line = trim_white_space(raw);
    while (!line.empty() && (line.front() == '>' || line.front() == '$')) line.remove_prefix(1);
    // Trimmed again because a prompt is usually followed by a space: "$ git status" becomes "git
    // status".
    line = trim_white_space(line);
    if (starts_with_command_word(line)) push_task_excerpt(task.commands, line);
  }
}

void read_error_lines(std::string_view text, TaskClassification& task) {
  for (const std::string_view raw : text_lines(text)) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    // Only the matching uses the lower-cased copy; the excerpt keeps the case of the line.
    const std::string lowered = to_unicode_lower(line);
    const bool needle = std::any_of(kErrorNeedles.begin(), kErrorNeedles.end(),
                                    [&](std::string_view n) { return lowered.find(n) != std::string::npos; });
    // Catches mismatch messages that carry no error word, such as "expected u32, found i64". Both
    // parts must be on the same line.
    const bool mismatch =
        lowered.find("expected ") != std::string::npos && lowered.find(" found ") != std::string::npos;
    if (needle || mismatch) push_task_excerpt(task.error_lines, line);
  }
}

std::string strip_leading_dot_slash(std::string text) {
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

void read_attachments(std::string_view text, TaskClassification& task) {
  // Collected apart from the task so that the path limit and the check against paths already there
  // are applied once, in the last loop. Paths under the first marker spelling come before those
  // under the second.
  std::vector<std::string> found;
  for (const std::string_view marker : kAttachmentMarkers) {
    std::size_t at = text.find(marker);
    while (at != std::string_view::npos) {
      const std::size_t begin = at + marker.size();
      const std::size_t close = text.find(']', begin);
      // With no "]" after this marker, no later marker can have one either, so the search for this
      // spelling ends.
      if (close == std::string_view::npos) break;
      const std::string_view trimmed = trim_white_space(text.substr(begin, close - begin));
      if (!trimmed.empty() && utf8_char_count(trimmed) <= kLongestPath) {
        std::string path(trimmed);
        // Must come before the "./" is removed: ".\src\a.rs" turns into "./src/a.rs" and only then
        // into "src/a.rs".
        std::replace(path.begin(), path.end(), '\\', '/');
        path = strip_leading_dot_slash(std::move(path));
        if (!path.empty() && !list_holds(found, path)) found.push_back(std::move(path));
      }
      // Every occurrence counts, one inside an earlier attachment's text too.
      at = text.find(marker, at + marker.size());
    }
  }
  for (auto& path : found) {
    if (task.mentioned_paths.size() >= kPathLimit) break;
    if (!list_holds(task.mentioned_paths, path)) task.mentioned_paths.push_back(std::move(path));
  }
}

bool all_digits(std::string_view text) {
  // An empty text is not a number, although all_of alone would say yes.
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// The word as a path, or nothing: wrappers, trailing punctuation and
// ":line[:column]" suffixes go first.
std::optional<std::string> path_of_word(std::string_view word) {
  std::string_view text = trim_set(word, kWrappers);
  // Repeats until a pass removes nothing, because one suffix can hide another. For
  // "src/a.rs:12:5." the first pass removes "." and ":5", the second ":12", and the third changes
  // nothing and ends the loop.
  for (;;) {
    const std::size_t before = text.size();
    while (!text.empty() && kTrailingPunctuation.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    const std::size_t colon = text.rfind(':');
    // Needs text before the colon and digits after it, so ":80" stays whole.
    if (colon != std::string_view::npos && colon != 0 && colon + 1 < text.size() &&
        all_digits(text.substr(colon + 1))) {
      text = text.substr(0, colon);
    }
    if (text.size() == before) break;
  }
  std::string path = strip_leading_dot_slash(std::string(text));
  while (path.ends_with('/')) path.pop_back();
  // Turns away words that hold a slash or dot but are not paths: URLs by "://", options by the
  // leading "-", and "../.." because it has no ASCII letter or digit.
  if (path.empty() || utf8_char_count(path) > kLongestPath || path.find("://") != std::string::npos ||
      path.starts_with('-') || std::none_of(path.begin(), path.end(), is_ascii_alnum)) {
    return std::nullopt;
  }
  // A slash is enough, with no look at the extension, so "docs/guide" passes.
  if (path.find('/') != std::string::npos) return path;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  // Without a slash a known extension decides: "Main.CPP" and ".env" pass, "e.g" and "1.2" do not.
  // Only the comparison is in lower case; the path is returned as written.
  if (!holds(kPathExtensions, to_unicode_lower(std::string_view(path).substr(dot + 1)))) return std::nullopt;
  return path;
}

// Returns a word shaped like a code identifier, or nothing. Wrappers go first, so "run_task()," is
// read as "run_task". Plain words must fail here, since every accepted word takes one of the
// symbol slots.
std::optional<std::string> symbol_of_word(std::string_view word) {
  const std::string_view text = trim_set(trim_set(word, kWrappers), "-.:");
  // These are bytes, but the next check lets only ASCII through, so for an accepted word they
  // equal characters.
  if (text.size() < 4 || text.size() > 64) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; })) {
    return std::nullopt;
  }
  if (!(is_ascii_lower(text.front()) || is_ascii_upper(text.front()) || text.front() == '_')) return std::nullopt;
  // The underscore form needs a lower-case letter too: "max_size" passes, "MAX_SIZE" does not.
  const bool snake = text.find('_') != std::string_view::npos && std::any_of(text.begin(), text.end(), is_ascii_lower);
  bool camel = false;
  for (std::size_t i = 1; i < text.size() && !camel; ++i) {
    // A capital after a lower-case letter or digit, as in "parseUrl" or "HTTP2Server". A capital
    // at the start alone proves nothing, so "Reading" is no symbol.
    camel = is_ascii_upper(text[i]) && (is_ascii_lower(text[i - 1]) || is_ascii_digit(text[i - 1]));
  }
  if (!snake && !camel) return std::nullopt;
  return std::string(text);
}

void read_words(std::string_view text, TaskClassification& task) {
  for (const std::string_view word : white_space_words(text)) {
    // Stops only when both lists are full, as one word can feed either.
    if (task.mentioned_paths.size() >= kPathLimit && task.symbols.size() >= kSymbolLimit) break;
    if (auto path = path_of_word(word)) {
      if (task.mentioned_paths.size() < kPathLimit && !list_holds(task.mentioned_paths, *path)) {
        task.mentioned_paths.push_back(std::move(*path));
      }
      // A word that reads as a path is never tried as a symbol, even when the path was a duplicate
      // or the list was full.
      continue;
    }
    if (auto symbol = symbol_of_word(word)) {
      if (task.symbols.size() < kSymbolLimit && !list_holds(task.symbols, *symbol)) task.symbols.push_back(*symbol);
    }
  }
}

// Numbers only, of any script: "2024" and "\u0662\u0660\u0662\u0664" alike.
bool numeric_only(std::string_view token) {
  const std::u32string code_points = decode_utf8(token);
  return std::all_of(code_points.begin(), code_points.end(), is_unicode_number);
}

void read_keywords(std::string_view text, TaskClassification& task) {
  // The tokens are strings of their own, so the loop does not depend on the temporary lower-cased
  // text.
  for (auto& token : alphanumeric_words(to_full_unicode_lower(text))) {
    // Checked apart from the keyword rules and before them: "ci" is too short for a keyword but
    // still names an environment, and "docker" goes into both lists. The token is copied here
    // because the keyword branch may move it away.
    if (holds(kEnvironmentWords, token) && task.environments.size() < kEnvironmentLimit &&
        !list_holds(task.environments, token)) {
      task.environments.push_back(token);
    }
    if (task.keywords.size() < kKeywordLimit && utf8_char_count(token) >= 3 && !numeric_only(token) &&
        !holds(kKeywordStopWords, token) && !list_holds(task.keywords, token)) {
      task.keywords.push_back(std::move(token));
    }
  }
}

}  // namespace

// Exact comparison, so the caller must pass the word in lower case and without punctuation.
bool is_command_word(std::string_view word) { return holds(kCommandWords, word); }

std::vector<std::string> alphanumeric_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = std::string_view::npos;
  // Does nothing between words, so separators in a row, or at either end of the text, give no
  // empty words.
  auto flush = [&](std::size_t end) {
    if (start != std::string_view::npos) words.emplace_back(text.substr(start, end - start));
    start = std::string_view::npos;
  };
  for (auto at = Utf8CodePoints(text).begin(); at != std::default_sentinel; ++at) {
    const char32_t c = *at;
    const bool word = c < 0x80 ? is_ascii_alnum(static_cast<char>(c)) : is_unicode_letter_or_number(c);
    if (word) {
      if (start == std::string_view::npos) start = at.offset();
    } else {
      flush(at.offset());
    }
  }
  // A word that runs to the end of the text has no separator to close it.
  flush(text.size());
  return words;
}

void push_task_excerpt(std::vector<std::string>& excerpts, std::string_view text) {
  if (excerpts.size() >= kTaskExcerptLimit) return;
  const std::string redacted = utils::redact_secrets_in_text(utf8_leading_characters(text, kTaskExcerptChars));
  const std::string_view trimmed = trim_white_space(redacted);
  // Trimming and the duplicate check use the redacted text, the form that is stored. `trimmed`
  // points into `redacted`, so the entry has to be copied out before this function returns.
  if (trimmed.empty() || list_holds(excerpts, trimmed)) return;
  excerpts.emplace_back(trimmed);
}

TaskClassification classify_task_text(std::string_view text) {
  TaskClassification task;
  // Set before the blank check, so a blank text is still handed on as given, with its lists left
  // as they started.
  task.task_text = std::string(text);
  if (is_blank(text)) return task;
  // Quoted spans come before command lines, so they get the shared command slots first.
  read_quoted_spans(text, task);
  read_command_lines(text, task);
  read_error_lines(text, task);
  // Attachments come before plain words, so a long text full of paths cannot push out an attached
  // file.
  read_attachments(text, task);
  read_words(text, task);
  read_keywords(text, task);
  return task;
}

}  // namespace qz::project_context
