/*
 * Scores a TaskClassification against fixed tables of words, phrases, path patterns and commands,
 * and picks the task type with the highest score. classify_task_type first builds one lower-cased
 * Reading, which the matching helpers search, then settles type, areas and risk in that order,
 * since the risk score uses both of the others. A critical phrase ends the work early, with type
 * and areas already filled in. The tables hold lower-case text, because they are compared with
 * lower-cased input.
 */
#include "project_context/compiler/task_reading.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/task_classification.hpp"

namespace qz::project_context {
namespace {

using T = TaskType;

// `words` does not own its entries: the array behind it lives as long as the row that was
// brace-initialised with it. The rows therefore sit in static tables; a row built in a function
// and returned by value would leave `words` dangling.
struct WordRow {
  TaskType type;
  std::initializer_list<std::string_view> words;
};

// Word table: 1 per matching word. Its row order is the tie-break.
const std::array<WordRow, 14>& word_rows() {
  // An entry ending in "*" matches the start of a token, an entry of letters and digits matches a
  // whole token, and one with a space, hyphen or underscore matches anywhere in the haystack.
  // kMixed has no row, so it cannot win by score.
  static const std::array<WordRow, 14> kRows = {{
      {T::kSecurity,
       {"security", "vulnerab*", "exploit", "auth", "authentication", "authorization", "token*", "secret*",
        "credential*", "csrf", "xss", "sanitiz*", "injection", "redact*"}},
      {T::kRelease,
       {"release", "publish", "version bump", "changelog", "notariz*", "ship", "installer", "semver", "dmg"}},
      {T::kDiagnose,
       {"why", "debug", "diagnose", "investigate", "root cause", "reproduce", "stack trace", "panic*", "hang*",
        "traceback", "flaky", "intermittent"}},
      {T::kFix,
       {"fix", "bug", "broken", "regression", "crash*", "fails", "failing", "failure*", "error", "incorrect",
        "repair"}},
      {T::kTest, {"test", "tests", "spec", "coverage", "vitest", "cargo test", "assert*", "fixture*", "unit test"}},
      {T::kBuild,
       {"build", "compil*", "bundle", "webpack", "vite", "cargo build", "clippy", "lint", "typecheck"}},
      {T::kRefactor,
       {"refactor", "rename", "extract", "simplify", "clean up", "restructure", "dedupe", "tidy", "reorganiz*"}},
      {T::kProtocol,
       {"protocol", "stream-json", "control_request", "control_response", "ndjson", "handshake", "rpc", "mcp",
        "jsonrpc", "json-rpc", "wire format"}},
      {T::kData,
       {"schema", "migration", "migrations", "sqlite", "database", "table", "column", "sqlite3", "sql"}},
      {T::kConfiguration,
       {"config", "configuration", "setting*", "toml", "env var", "flag", "preference*", "yaml", "dotenv"}},
      {T::kDocumentation, {"document*", "readme", "guide", "docs", "changelog entry", "doc comment"}},
      {T::kUi,
       {"ui", "component", "layout", "css", "tailwind", "button", "modal", "panel", "styling", "render*",
        "responsive"}},
      {T::kFeature, {"add", "implement", "introduce", "support for", "new feature", "build a", "wire up"}},
      {T::kExplain, {"explain", "how does", "what is", "walk me through", "describe", "understand", "overview"}},
  }};
  return kRows;
}

// Phrase table: 2 per matching phrase.
const std::array<WordRow, 14>& phrase_rows() {
  // Adds to the word table rather than replacing it: "root cause" is in both and gives kDiagnose 1
  // + 2 = 3.
  static const std::array<WordRow, 14> kRows = {{
      {T::kSecurity, {"security vulnerab", "privilege escalation", "auth flow"}},
      {T::kRelease, {"cut a release", "release notes", "version bump", "publish the"}},
      {T::kDiagnose, {"root cause", "stack trace", "panicked", "traceback", "why does", "why is"}},
      {T::kFix, {"fix the", "is broken", "does not work", "doesn't work"}},
      {T::kTest, {"add a test", "write a test", "test coverage", "cargo test", "unit tests"}},
      {T::kBuild, {"build fails", "ci pipeline", "type check", "cargo build"}},
      {T::kRefactor, {"refactor the", "clean up the", "extract a"}},
      {T::kProtocol, {"stream-json", "control_request", "control_response", "protocol change"}},
      {T::kData, {"database migration", "schema change", "alter table", "add a column", "migration"}},
      {T::kConfiguration, {"config file", "configuration option", "environment variable"}},
      {T::kDocumentation, {"update the docs", "write documentation", "readme"}},
      {T::kUi, {"ui component", "tailwind", "the modal", "dark mode"}},
      {T::kFeature, {"add support", "new feature", "implement"}},
      {T::kExplain, {"explain", "how does", "walk me through"}},
  }};
  return kRows;
}

const std::array<WordRow, 8>& path_rows() {
  // Entries are read by path_pattern_matches, where a plain extension must end the path and other
  // patterns may stand anywhere in it.
  static const std::array<WordRow, 8> kRows = {{
      {T::kData, {"migration", "schema", ".sql", "/database.rs"}},
      {T::kSecurity, {"auth", "secret", "credential", "redaction", "permission"}},
      {T::kProtocol, {"protocol", "stream_parser", "/acp/", "/mcp"}},
      {T::kRelease, {"releases.md", "changelog"}},
      {T::kUi, {".tsx", ".jsx", ".css", ".scss", "/components/"}},
      {T::kTest, {".test.", ".spec.", "/tests/", "_test.rs"}},
      {T::kConfiguration, {".toml", ".json", ".yaml", ".yml", ".ini", "/settings", "config"}},
      {T::kDocumentation, {".md", "docs/"}},
  }};
  return kRows;
}

const std::array<WordRow, 4>& command_rows() {
  // Entries are searched for anywhere in a command, so "npx vitest run" counts as a test command.
  // The space in "tsc " keeps it from matching a longer word that begins with "tsc";
  // classify_task_type adds a space to each command to suit it.
  static const std::array<WordRow, 4> kRows = {{
      {T::kTest,
       {"cargo test", "cargo nextest", "pnpm test", "npm test", "yarn test", "vitest", "jest", "pytest"}},
      {T::kBuild,
       {"cargo build", "cargo check", "cargo clippy", "pnpm build", "npm run build", "tsc ", "eslint", "pnpm lint"}},
      {T::kRelease,
       {"git tag", "cargo publish", "npm version", "pnpm version", "quillarbor build", "gh release"}},
      {T::kData, {"sqlite3"}},
  }};
  return kRows;
}

// Searched for as plain substrings of the haystack, unlike the word table's whole tokens.
constexpr std::array<std::string_view, 7> kDiagnoseSignals = {"panicked", "traceback", "stack trace", "backtrace",
                                                              "thread '", "error[",    "segfault"};
// One of these anywhere in the haystack makes the risk critical, whatever the type or score; as
// substrings they also match longer forms, such as "revoked".
constexpr std::array<std::string_view, 7> kCriticalPhrases = {"drop table", "rm -rf",    "force push",    "revoke",
                                                              "rotate key", "data loss", "truncate table"};
// Follows the same three match forms as the word table, with "*" for a token prefix.
constexpr std::array<std::string_view, 16> kRiskWords = {
    "migration", "schema",  "database", "delete",     "auth",         "credential*", "secret*",    "token*",
    "payment",   "release", "publish",  "irreversible", "production", "protocol",    "stream-json", "control_request"};
// Plain substrings of a path: ".sql" also finds "app.sqlite" here, while in the path table it has
// to end the path.
constexpr std::array<std::string_view, 9> kSensitiveFragments = {"migration", "schema",   ".sql",          "auth",
                                                                 "secret",    "credential", "protocol", "stream_parser",
                                                                 "/acp/"};

// This project's own tree: the native core lives in src/.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAreaPrefixes = {{
    {"src/agents/claude_code", "claude-cli"},
    {"src/agents", "agents"},
    {"src/storage", "storage"},
    {"src/commands", "commands"},
    {"src/project_context", "project-context"},
    {"src/recall", "recall"},
    {"src", "backend"},
    {"docs", "documentation"},
    {"requirements", "specification"},
}};

// The lower-cased input of the matching: the task text joined with its extracted terms, the letter
// and number runs of that text, and the normalised paths without duplicates.
struct Reading {
  std::string haystack;
  std::vector<std::string> tokens;
  std::vector<std::string> paths;
};

bool is_ascii_alnum_text(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The form of `word` selects what is searched. "token*" matches the token "tokens", and "auth"
// matches the token "auth" but not "author". "stream-json" has to be looked up in the haystack,
// because tokens are split at the hyphen and never hold it.
bool word_matches(const Reading& reading, std::string_view word) {
  if (word.ends_with('*')) {
    const std::string_view stem = word.substr(0, word.size() - 1);
    // An empty stem would be a prefix of every token, so a lone "*" matches nothing.
    if (stem.empty()) return false;
    return std::any_of(reading.tokens.begin(), reading.tokens.end(),
                       [&](const std::string& token) { return token.starts_with(stem); });
  }
  if (is_ascii_alnum_text(word)) {
    return std::find(reading.tokens.begin(), reading.tokens.end(), word) != reading.tokens.end();
  }
  return reading.haystack.find(word) != std::string::npos;
}

bool path_pattern_matches(std::string_view path, std::string_view pattern) {
  // One leading dot, no slash and a letter or digit at the end mark an extension: ".json" matches
  // "a.json" but not "a.jsonl". ".test." has two dots and "releases.md" does not begin with one,
  // so both are searched for anywhere. The leading-dot test also ensures that the pattern is not
  // empty before its last character is taken.
  const bool suffix_pattern = pattern.starts_with('.') && std::count(pattern.begin(), pattern.end(), '.') == 1 &&
                              pattern.find('/') == std::string_view::npos &&
                              is_ascii_alnum_text(pattern.substr(pattern.size() - 1));
  return suffix_pattern ? path.ends_with(pattern) : path.find(pattern) != std::string_view::npos;
}

Reading build_reading(const TaskClassification& task) {
  Reading reading;
  reading.haystack = to_full_unicode_lower(task.task_text);
  for (const auto* list : {&task.keywords, &task.symbols, &task.commands, &task.error_lines, &task.mentioned_paths}) {
    // The space keeps the end of one term and the start of the next from joining into one token.
    for (const auto& term : *list) reading.haystack += " " + to_full_unicode_lower(term);
  }
  // Taken after the terms are appended, so that they are split into tokens too.
  reading.tokens = alphanumeric_words(reading.haystack);
  // Paths in their canonical form, so that "src\\a.rs", "./src/a.rs" and
  // "src/./a.rs" are one path of the "src" area.
  for (const auto& raw : task.mentioned_paths) {
    const auto normalized = normalize_relative_path(raw);
    // A path that cannot be normalised counts for no area or path score, but its text stays in the
    // haystack.
    if (!normalized) continue;
    // Lower-cased before the duplicate check, so paths that differ only in case count once.
    std::string path = to_full_unicode_lower(*normalized);
    if (std::find(reading.paths.begin(), reading.paths.end(), path) == reading.paths.end()) {
      reading.paths.push_back(std::move(path));
    }
  }
  return reading;
}

// The part of the risk score that comes from the type alone. With nothing added, 2 or 3 already
// means medium; a release task with one risk word has 3 + 1 = 4, which is high.
int base_risk(TaskType type) {
  switch (type) {
    case T::kFix:
    case T::kFeature:
    case T::kRefactor:
    case T::kBuild:
    case T::kConfiguration:
      return 2;
    case T::kRelease:
    case T::kSecurity:
    case T::kData:
    case T::kProtocol:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

// Gives each path one area label and returns the labels sorted and without duplicates, so the
// order in which paths were mentioned does not matter. The prefixes are lower case, so the paths
// must be too.
std::vector<std::string> map_path_areas(const std::vector<std::string>& reading_paths) {
  std::vector<std::string> areas;
  for (const auto& path : reading_paths) {
    if (path.empty()) continue;
    std::string label;
    // The first matching prefix wins, so a longer prefix has to stand before the shorter one it
    // begins with; with "src" first, "src/storage/a.cpp" would be "backend" instead of "storage".
    for (const auto& [prefix, name] : kAreaPrefixes) {
      if (path.starts_with(prefix)) {
        label = name;
        break;
      }
    }
    if (label.empty()) {
      // With no known prefix the label is up to two leading folders: "web/app/main.ts" gives
      // "web/app", "web/main.ts" gives "web", and a file with no folder gives "root".
      const std::size_t first = path.find('/');
      if (first == std::string::npos) {
        label = "root";
      } else {
        const std::size_t second = path.find('/', first + 1);
        label = second == std::string::npos ? path.substr(0, first) : path.substr(0, second);
      }
    }
    if (std::find(areas.begin(), areas.end(), label) == areas.end()) areas.push_back(std::move(label));
  }
  std::sort(areas.begin(), areas.end());
  return areas;
}

TaskReading classify_task_type(const TaskClassification& task) {
  const Reading reading = build_reading(task);
  TaskReading result;
  // One slot for each TaskType, indexed by its value; a new type needs a larger array here and in
  // task_type_text.
  std::array<double, 15> scores{};
  auto add = [&](TaskType type, double amount) { scores[static_cast<std::size_t>(type)] += amount; };
  if (!is_blank(reading.haystack)) {
    for (const auto& row : word_rows()) {
      for (const auto word : row.words) {
        // Matching is yes or no, so an entry scores once however often it occurs in the text.
        if (word_matches(reading, word)) add(row.type, 1.0);
      }
    }
    for (const auto& row : phrase_rows()) {
      for (const auto phrase : row.words) {
        if (word_matches(reading, phrase)) add(row.type, 2.0);
      }
    }
    for (const auto& path : reading.paths) {
      for (const auto& row : path_rows()) {
        for (const auto pattern : row.words) {
          // Counts for each path and each pattern: "src/auth/schema.sql" gives kData 5, from
          // "schema" and ".sql", and kSecurity 2.5, from "auth". Several paths of one kind can
          // thus outweigh the words.
          if (path_pattern_matches(path, pattern)) add(row.type, 2.5);
        }
      }
    }
    for (const auto& command : task.commands) {
      // The added space lets "tsc " match a command that ends in "tsc".
      const std::string excerpt = to_full_unicode_lower(command) + " ";
      for (const auto& row : command_rows()) {
        for (const auto word : row.words) {
          // Overlapping entries each count: "pnpm test" also holds "npm test" and gives kTest 5.
          if (excerpt.find(word) != std::string::npos) add(row.type, 2.5);
        }
      }
    }
    const bool diagnose_signal = std::any_of(kDiagnoseSignals.begin(), kDiagnoseSignals.end(), [&](auto signal) {
      return reading.haystack.find(signal) != std::string::npos;
    });
    // Added once, however many error lines or signals there are. The text "fix it" with a pasted
    // "error: x" gives kFix 2, from "fix" and "error", against 3 here, so the task is read as a
    // diagnosis.
    if (!task.error_lines.empty() || diagnose_signal) add(T::kDiagnose, 3.0);
    std::optional<TaskType> choice;
    for (const auto& row : word_rows()) {
      const double score = scores[static_cast<std::size_t>(row.type)];
      // Without this check a task that matched nothing would take the type of the first row
      // instead of kMixed.
      if (score < 1.0) continue;
      // Only a strictly higher score replaces the choice, so a tie goes to the earlier row: "debug
      // the release" scores 1 for kRelease and 1 for kDiagnose and becomes kRelease.
      if (!choice || score > scores[static_cast<std::size_t>(*choice)]) choice = row.type;
    }
    result.type = choice.value_or(T::kMixed);
  }
  // Done before the critical return below, so the areas are filled on that path too.
  result.areas = map_path_areas(reading.paths);

  const bool critical_phrase = std::any_of(kCriticalPhrases.begin(), kCriticalPhrases.end(), [&](auto phrase) {
    return reading.haystack.find(phrase) != std::string::npos;
  });
  if (critical_phrase) {
    result.risk = TaskRisk::kCritical;
    return result;
  }
  // Counts distinct table entries that match, not occurrences in the text.
  const auto words =
      std::count_if(kRiskWords.begin(), kRiskWords.end(), [&](auto word) { return word_matches(reading, word); });
  const bool sensitive = std::any_of(reading.paths.begin(), reading.paths.end(), [](const std::string& path) {
    return std::any_of(kSensitiveFragments.begin(), kSensitiveFragments.end(),
                       [&](auto fragment) { return path.find(fragment) != std::string::npos; });
  });
  const std::size_t area_count = result.areas.size();
  // 0 for up to one area, 1 for two, 2 for three or more.
  const int area_term = area_count <= 1 ? 0 : (area_count == 2 ? 1 : 2);
  const std::size_t path_count = reading.paths.size();
  // 0 for up to three paths, 1 for four to seven, 2 for eight or more.
  const int path_term = path_count < 4 ? 0 : (path_count < 8 ? 1 : 2);
  // Risk words add at most 3, so a long text cannot reach critical by words alone. A fix with one
  // risk word, a sensitive path and two areas has 1 + 2 + 2 + 1 = 6, which is high.
  const int score = static_cast<int>(std::min<long>(words, 3)) + base_risk(result.type) + (sensitive ? 2 : 0) +
                    area_term + path_term;
  const bool guarded_type = result.type == T::kSecurity || result.type == T::kData || result.type == T::kProtocol;
  // Tested before the score, since the sum could fall short: a data task with two risk words has
  // only 3 + 2 = 5, yet counts as critical.
  if (guarded_type && (sensitive || words >= 2)) {
    result.risk = TaskRisk::kCritical;
  } else if (score > 7) {
    result.risk = TaskRisk::kCritical;
  } else if (score > 3) {
    result.risk = TaskRisk::kHigh;
  } else if (score >= 2) {
    // Covers 2 and 3; below that the risk keeps the value a new TaskReading starts with.
    result.risk = TaskRisk::kMedium;
  }
  return result;
}

std::string_view task_type_text(TaskType type) {
  // Indexed by the enum value, so the texts must stay in the order of TaskType. at() throws
  // std::out_of_range for a value beyond the last text.
  static constexpr std::array<std::string_view, 15> kTexts = {
      "explain", "diagnose", "fix",           "feature",       "refactor", "test", "build",   "release",
      "configuration", "documentation", "security", "data", "ui", "protocol", "mixed"};
  return kTexts.at(static_cast<std::size_t>(type));
}

std::string_view task_risk_text(TaskRisk risk) {
  // In the order of TaskRisk, for the same reason.
  static constexpr std::array<std::string_view, 4> kTexts = {"low", "medium", "high", "critical"};
  return kTexts.at(static_cast<std::size_t>(risk));
}

}  // namespace qz::project_context
