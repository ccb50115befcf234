/*
 * Turns a script's name and command line into a short phrase by trying rule groups from the most
 * specific to the least. The prefix before the first colon is tried first, then the whole name,
 * then the command text, and the first group that answers wins. Matching is done on lower-cased
 * copies, while most segments put into the answer come from the original text and keep its case.
 * When no group answers, the command itself is quoted, shortened if it is long.
 */
#include "scaffold/script_descriptions.hpp"

#include <initializer_list>
#include <optional>

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::scaffold {
namespace script_description_rules {

using std::string_view;

// The text between the first colon and the next one (or the end).
string_view second_segment(string_view name) {
  // "build:dev:fast" gives "dev"; a name without a colon gives an empty segment.
  const auto colon = name.find(':');
  if (colon == string_view::npos) return {};
  string_view rest = name.substr(colon + 1);
  return rest.substr(0, rest.find(':'));
}

// The text after the last colon, or the whole name when it has none: "generate:api:client" gives
// "client".
string_view last_segment(string_view name) {
  const auto colon = name.rfind(':');
  return colon == string_view::npos ? name : name.substr(colon + 1);
}

bool is_one_of(string_view text, std::initializer_list<string_view> options) {
  for (string_view option : options) {
    if (text == option) return true;
  }
  return false;
}

bool contains(string_view text, string_view part) { return text.find(part) != string_view::npos; }

// Once a prefix here matches, an answer is certain, so the later groups never see such a name:
// "test:migrate" becomes "Run tests (migrate)", not a migration. The segment is cut from `name`
// and lower-cased separately, because full Unicode lower-casing can change byte lengths and
// positions in `lower` need not fit `name`.
std::optional<std::string> describe_by_family(string_view name, string_view lower) {
  const string_view segment = second_segment(name);
  const std::string segment_lower = to_full_unicode_lower(segment);
  if (lower.starts_with("build:")) {
    if (segment_lower == "dev") return "Development build (unminified, source maps)";
    if (segment_lower == "css") return "Build CSS";
    if (is_one_of(segment_lower, {"prod", "production"})) return "Production build (optimized)";
    if (segment_lower == "watch") return "Build in watch mode";
    if (segment_lower == "analyze") return "Build with bundle analysis";
    // Unlisted segments are shown in their original case: "build:Docs" gives "Build (Docs)".
    return "Build (" + std::string(segment) + ")";
  }
  if (lower.starts_with("test:")) {
    if (segment_lower == "ci") return "Run tests in CI mode";
    if (is_one_of(segment_lower, {"e2e", "integration"})) return "Run end-to-end tests";
    if (is_one_of(segment_lower, {"cov", "coverage"})) return "Run tests with coverage";
    if (segment_lower == "unit") return "Run unit tests";
    if (segment_lower == "watch") return "Run tests in watch mode";
    return "Run tests (" + std::string(segment) + ")";
  }
  if (lower.starts_with("lint:")) {
    if (is_one_of(segment_lower, {"styles", "css"})) return "Lint stylesheets";
    if (segment_lower == "fix") return "Run linter with auto-fix";
    return "Lint (" + std::string(segment) + ")";
  }
  if (lower.starts_with("dev:")) return "Start dev server (" + std::string(segment) + ")";
  // The last segment is used here, not the second, so "gen:api:types" gives "Generate types".
  if (lower.starts_with("generate:") || lower.starts_with("gen:")) return "Generate " + std::string(last_segment(name));
  if (lower.starts_with("docker:")) return "Docker: " + std::string(segment);
  return std::nullopt;
}

// Exact names and substring rules are mixed, so their order matters. "db:migrate" and "db:seed"
// are caught by the substring tests before the "db:" rule, which is left with names such as
// "db:push", giving "Database: push".
std::optional<std::string> describe_by_name(string_view lower) {
  if (is_one_of(lower, {"dev", "start:dev"})) return "Start development server";
  if (lower == "build") return "Build for production";
  if (is_one_of(lower, {"start", "serve"})) return "Start the application";
  if (lower == "test") return "Run tests";
  if (lower == "lint") return "Run linter";
  if (is_one_of(lower, {"tsc", "typecheck", "type-check"})) return "Type check";
  if (is_one_of(lower, {"format", "prettier"})) return "Format code";
  if (contains(lower, "migrate")) return "Run database migrations";
  if (contains(lower, "seed")) return "Seed the database";
  if (contains(lower, "storybook")) return "Start Storybook";
  if (lower == "clean") return "Clean build artifacts";
  if (lower == "preview") return "Preview production build";
  if (lower.starts_with("db:")) {
    // Repeated prefixes are all dropped: "db:db:push" also gives "Database: push". The rest is
    // shown in lower case, since only the lower-cased name reaches this function.
    string_view rest = lower;
    while (rest.starts_with("db:")) rest.remove_prefix(3);
    return "Database: " + std::string(rest);
  }
  if (lower == "deploy") return "Deploy the application";
  if (is_one_of(lower, {"codegen", "generate"})) return "Run code generation";
  return std::nullopt;
}

std::optional<std::string> describe_by_command(string_view command, string_view lower) {
  // Tested first, since a chained line usually contains a tool named below: "eslint . && tsc" is
  // several tasks, not a lint run.
  if (contains(lower, "concurrently") || contains(lower, "&&")) return "Run multiple tasks";
  if (contains(lower, "vitest") || contains(lower, "jest")) return "Run tests";
  if (contains(lower, "eslint")) return "Run ESLint";
  if (contains(lower, "prettier")) return "Format with Prettier";
  if (contains(lower, "tsc")) return "TypeScript type check";
  // The longer prefix must come before the plain "vite" one, which would otherwise claim builds
  // too. "vitest" has already been answered above.
  if (lower.starts_with("vite build")) return "Vite build";
  if (lower.starts_with("vite")) return "Start Vite dev server";
  if (lower.starts_with("next ")) {
    // The subcommand is taken from the original command to keep its case: "next dev" gives
    // "Next.js: dev". The size check covers a line with nothing after "next ".
    const auto words = split_white_space(command);
    return "Next.js: " + std::string(words.size() > 1 ? words[1] : string_view{});
  }
  if (lower.starts_with("node ") || lower.starts_with("tsx ")) return "Run script";
  return std::nullopt;
}

// The command's first 57 bytes, moved back to a character boundary.
string_view cut_command(string_view command) {
  // The command must be longer than 57 bytes, because the byte at `end` is read. If a three-byte
  // character fills bytes 56 to 58, `end` steps back from 57 to 56 and the character is left out
  // whole.
  std::size_t end = 57;
  while (end > 0 && (static_cast<unsigned char>(command[end]) & 0xC0U) == 0x80U) --end;
  return command.substr(0, end);
}

}  // namespace script_description_rules

std::string describe_script(std::string_view name, std::string_view command) {
  using namespace script_description_rules;
  const std::string name_lower = to_full_unicode_lower(name);
  if (auto family = describe_by_family(name, name_lower)) return *family;
  if (auto by_name = describe_by_name(name_lower)) return *by_name;
  if (auto by_command = describe_by_command(command, to_full_unicode_lower(command))) return *by_command;
  // Exactly 60 bytes are still shown in full. From 61 on, 57 bytes and three dots take at most 60
  // again, not counting the backticks. An empty command that no name rule caught gives just the
  // two backticks.
  if (command.size() <= 60) return "`" + std::string(command) + "`";
  return "`" + std::string(cut_command(command)) + "...`";
}

}  // namespace qz::scaffold
