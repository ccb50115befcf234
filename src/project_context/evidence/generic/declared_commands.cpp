/*
 * Finds the commands a project declares in its Cargo manifest, makefile, package.json, CI workflow
 * or policy text. The readers are independent: each takes a file's whole text, splits it into
 * lines, and returns the commands found with their line numbers, without opening files or running
 * anything. The lines are views into the caller's text, while the returned commands own copies.
 * The patterns are function-local statics, built at the first call and reused.
 */
#include "project_context/evidence/generic/declared_commands.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/generic/text_pattern.hpp"

namespace qz::project_context {

namespace {

// Turns a 0-based index into a 1-based line number, index 0 giving 1. A number too large for 32
// bits gives none instead of wrapping round.
std::optional<std::uint32_t> line_number(std::size_t index) {
  if (index + 1 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(index + 1);
}

// Relies on the trimmed view pointing into `line`, so the pointer difference is the indent in
// bytes; a tab counts as one. A blank line counts as all indent.
std::size_t leading_white_bytes(std::string_view line) {
  const auto trimmed = trim_white_space(line);
  if (trimmed.empty()) return line.size();
  return static_cast<std::size_t>(trimmed.data() - line.data());
}

// Entries must be lower case, as they are compared with a lowered word. Keep the size equal to
// their number: a spare slot would hold an empty string and match a blank quote in
// read_policy_commands.
constexpr std::array<std::string_view, 27> kLaunchers = {
    "go",     "sh",     "npm",    "bun",    "mvn",    "tsc",    "pnpm",    "yarn",    "make",
    "just",   "node",   "deno",   "jest",   "bash",   "pwsh",   "cargo",   "swift",   "python",
    "pytest", "dotnet", "gradle", "eslint", "vitest", "clippy", "python3", "rustfmt", "flutter",
};

}  // namespace

// Inner empty lines are kept, so an index matches the line's place in the file. A closing newline
// adds no further line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// Takes the first quoted name in each [package] or [[bin]] section; any other header ends the
// search until the next such one. The commands are marked inferred because the manifest names a
// package, not a command.
std::vector<DeclaredCommand> read_cargo_commands(std::string_view text) {
  static const TextPattern kName("^name[ \t]*=[ \t]*\"([^\"]+)\"");
  std::vector<DeclaredCommand> commands;
  bool in_section = false;
  const auto lines = split_text_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = trim_white_space(lines[i]);
    if (line.starts_with("[")) {
      in_section = line.starts_with("[package]") || line.starts_with("[[bin]]");
      continue;
    }
    if (!in_section) continue;
    const auto match = kName.find(line);
    if (!match || match->groups.empty() || !match->groups[0]) continue;
    commands.push_back({.name = std::string(*match->groups[0]),
                        .command = "cargo build / cargo test",
                        .line = line_number(i),
                        .kind = "cargo package",
                        .inferred = true});
    // Stops at the section's first name, so one section gives at most one command.
    in_section = false;
  }
  return commands;
}

std::vector<DeclaredCommand> read_make_targets(std::string_view text) {
  // The character after the colon may not be "=", so "CC := gcc" is no target, while "all:" and
  // "build: main.o" are. The first character class leaves out the dot, which skips names such as
  // ".PHONY".
  static const TextPattern kTarget("^([A-Za-z0-9_][A-Za-z0-9_.\\-/]*)[ \t]*:([^=].*)?$");
  std::vector<DeclaredCommand> commands;
  const auto lines = split_text_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A leading tab marks a recipe line, not a rule.
    if (lines[i].starts_with('\t')) continue;
    const auto match = kTarget.find(lines[i]);
    if (!match || match->groups.empty() || !match->groups[0]) continue;
    const std::string name(*match->groups[0]);
    commands.push_back(
        {.name = name, .command = "make " + name, .line = line_number(i), .kind = "make target", .inferred = false});
  }
  return commands;
}

// Names and commands come from the parsed JSON, so text that does not parse, or has no "scripts"
// object, gives an empty list. Entries that are not strings are skipped.
std::vector<DeclaredCommand> read_package_scripts(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.has_value()) return {};
  const json::Value* scripts = parsed->find("scripts");
  if (scripts == nullptr || scripts->as_object() == nullptr) return {};
  const auto lines = split_text_lines(text);
  std::vector<DeclaredCommand> commands;
  for (const auto& [key, value] : *scripts->as_object()) {
    const std::string* command = value.as_string();
    if (command == nullptr) continue;
    // The parsed value is not asked for positions; the line is the first one holding the quoted
    // key. A key the file writes with escapes may not be found, and its command then has no line.
    const std::string quoted = "\"" + key + "\"";
    std::optional<std::uint32_t> line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(quoted) != std::string_view::npos) {
        line = line_number(i);
        break;
      }
    }
    commands.push_back(
        {.name = key, .command = *command, .line = line, .kind = "package.json script", .inferred = false});
  }
  return commands;
}

// An inline value gives one step. A block value gives one step per non-blank line below it, as
// long as that line is indented deeper than the run line: with "run: |" at 8 blanks, lines at 10
// are steps and a key at 8 ends the block.
std::vector<DeclaredCommand> read_ci_run_steps(std::string_view text) {
  static const TextPattern kRun("^[ \t]*-?[ \t]*run:[ \t]*(.*)$");
  std::vector<DeclaredCommand> commands;
  const auto lines = split_text_lines(text);
  const auto step = [&](std::size_t index, std::string_view command) {
    commands.push_back({.name = "line " + std::to_string(index + 1),
                        .command = std::string(command),
                        .line = line_number(index),
                        .kind = "CI step",
                        .inferred = false});
  };
  std::size_t i = 0;
  while (i < lines.size()) {
    const auto match = kRun.find(lines[i]);
    const auto value = match && !match->groups.empty() && match->groups[0] ? trim_white_space(*match->groups[0])
                                                                           : std::string_view();
    if (value.empty()) {
      ++i;
      continue;
    }
    // Testing the first character also covers block markers with a suffix, such as "|-" and ">-".
    if (!value.starts_with('|') && !value.starts_with('>')) {
      step(i, value);
      ++i;
      continue;
    }
    const std::size_t indent = leading_white_bytes(lines[i]);
    std::size_t next = i + 1;
    for (; next < lines.size(); ++next) {
      const auto body = trim_white_space(lines[next]);
      // A blank line inside a block neither ends it nor becomes a step.
      if (body.empty()) continue;
      if (leading_white_bytes(lines[next]) <= indent) break;
      step(next, body);
    }
    // Resumes at the line that ended the block, not after it, because that line may be a run step
    // itself.
    i = next;
  }
  return commands;
}

// Keeps a backticked text when its first word is a known launcher: `cargo test` is taken,
// `src/main.rs` is not. The word is lowered just for that lookup; name and command keep their
// written case.
std::vector<DeclaredCommand> read_policy_commands(std::string_view text) {
  static const TextPattern kBackticked("`([^`]{2,200})`");
  std::vector<DeclaredCommand> commands;
  std::set<std::string, std::less<>> seen;
  const auto lines = split_text_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t start = 0;
    while (auto match = kBackticked.find(lines[i], start)) {
      // Going on from the match's end consumes the closing backtick, so the prose between two
      // quotes is not read as a quote. The other branch moves at least one byte, which keeps the
      // loop from standing still.
      start = match->end > match->begin ? match->end : match->begin + 1;
      if (match->groups.empty() || !match->groups[0]) continue;
      const auto value = trim_white_space(*match->groups[0]);
      // The launcher ends at the first white space of any script.
      const auto words = split_white_space(value);
      const std::string_view word = words.empty() ? std::string_view() : words.front();
      const auto lowered = to_ascii_lower(word);
      if (std::find(kLaunchers.begin(), kLaunchers.end(), lowered) == kLaunchers.end()) continue;
      // A repeated command keeps the line of its first appearance. The comparison is
      // case-sensitive, so "Cargo test" and "cargo test" are two commands.
      if (!seen.insert(std::string(value)).second) continue;
      commands.push_back({.name = std::string(word),
                          .command = std::string(value),
                          .line = line_number(i),
                          .kind = "policy command",
                          .inferred = false});
    }
  }
  return commands;
}

}  // namespace qz::project_context
