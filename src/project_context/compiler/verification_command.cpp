/*
 * Judges from its text whether a command is a test, lint, type check or build run, and reduces it
 * to a form that can be compared. Recognition checks the characters, then the program, then the
 * positional words, and lets the rest be plain options only. Canonicalization is looser: it
 * accepts commands of other programs and just tidies white space and marks narrowed runs. The key
 * function chains the two, so a command must be recognised before it gets a key.
 */
#include "project_context/compiler/verification_command.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {
namespace {

constexpr std::string_view kRefused = "\n\r;|&<>$`";
constexpr std::size_t kProgramWords = 2;

bool names_a_target(std::string_view word) {
  if (word.starts_with("-")) return false;
  return word.find_first_of("/.:") != std::string_view::npos;
}

constexpr std::string_view kForbiddenCommandCharacters = "\n\r\"#$%&'()*;<>?[\\]^`{|}~";
constexpr std::array<std::string_view, 5> kPackageRunners = {"npm", "npx", "bun", "pnpm", "yarn"};
constexpr std::array<std::string_view, 21> kKnownPrograms = {
    "go",   "bun",  "mvn",   "npm",   "npx",   "tsc",    "deno",   "jest",   "make",   "mypy",  "pnpm",
    "ruff", "yarn", "cargo", "rustc", "swift", "dotnet", "eslint", "gradle", "pytest", "vitest"};
// Compared as whole words; the attached form "--dir=src" is stopped by the test for "=" in
// is_plain_option.
constexpr std::array<std::string_view, 9> kRefusedOptions = {
    "-C", "--dir", "--cwd", "--prefix", "--config", "--project", "--rootdir", "--project-dir", "--manifest-path"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool made_of_name_characters(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
  });
}

// The words between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // A length of 0 is raised to 1 so that the scan moves on even where no valid sequence starts.
    // Such a byte, if 0x80 or above, is not decoded and stays part of its word.
    const std::size_t length = std::max<std::size_t>(utf8_sequence_length(text, at), 1);
    const bool space = length > 1 || static_cast<unsigned char>(text[at]) < 0x80
                           ? is_white_space(utf8_code_point(text, at, length))
                           : false;
    if (space) {
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + length;
    }
    at += length;
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

// Removes the suffix as often as it occurs. It must not be empty: every text ends with the empty
// string, and the loop would not finish.
std::string_view strip_suffixes(std::string_view word, std::string_view suffix) {
  while (word.ends_with(suffix)) word.remove_suffix(suffix.size());
  return word;
}

bool is_plain_option(std::string_view word) {
  return word.starts_with('-') && word.find('=') == std::string_view::npos &&
         word.find('/') == std::string_view::npos && !listed(kRefusedOptions, word);
}

}  // namespace

// "cargo   test  core::a" becomes "cargo test core::a" and is scoped, because its third word holds
// a colon; "cargo test --release" is not, since an option never names a target.
std::optional<CanonicalCommand> canonicalize_verification_command(std::string_view command) {
  if (command.find_first_of(kRefused) != std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> words = split_words(command);
  if (words.empty()) return std::nullopt;
  CanonicalCommand canonical;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w > 0) canonical.text += ' ';
    canonical.text += words[w];
    if (w >= kProgramWords && names_a_target(words[w])) canonical.scoped = true;
  }
  return canonical;
}

std::string canonical_command_key(const CanonicalCommand& command) {
  return command.scoped ? command.text + " (scoped invocation)" : command.text;
}

bool is_verification_script_name(std::string_view word) {
  if (word.size() < 3 || !made_of_name_characters(word)) return false;
  static constexpr std::array<std::string_view, 10> kScripts = {"tsc",   "test",  "lint",   "jest",  "ruff",
                                                                "mypy",  "check", "build",  "vitest", "eslint"};
  if (listed(kScripts, word)) return true;
  // "test:" has five characters, so six demands something after the colon; "check:" and "build:"
  // have six and need seven for the same reason.
  if (word.size() >= 6 && (word.starts_with("test:") || word.starts_with("lint:"))) return true;
  return word.size() >= 7 && (word.starts_with("check:") || word.starts_with("build:"));
}

// What counts depends on the program: make takes whatever name it is given as a target, and
// package runners also accept "run", whose script name the caller checks separately.
bool is_verification_subcommand(std::string_view program, std::string_view word) {
  if (!made_of_name_characters(word)) return false;
  if (program == "go") return listed(std::array<std::string_view, 3>{"vet", "test", "build"}, word);
  if (program == "cargo") {
    return listed(std::array<std::string_view, 7>{"fmt", "doc", "test", "check", "build", "bench", "clippy"}, word);
  }
  if (program == "mvn" || program == "gradle") {
    return listed(std::array<std::string_view, 4>{"test", "check", "build", "verify"}, word);
  }
  if (program == "dotnet") return listed(std::array<std::string_view, 2>{"test", "build"}, word);
  if (program == "make") return true;
  if (listed(kPackageRunners, program)) return word == "run" || is_verification_script_name(word);
  return false;
}

std::optional<VerificationCommand> recognize_verification_command(std::string_view command) {
  if (command.find_first_of(kForbiddenCommandCharacters) != std::string_view::npos) return std::nullopt;
  const std::string_view trimmed = trim_white_space(command);
  // Text that redaction would alter is refused before a key or digest is made from it.
  if (trimmed.empty() || utils::redact_secrets_in_text(trimmed) != trimmed) return std::nullopt;
  const std::vector<std::string_view> words = split_words(trimmed);
  // An "=" in the first word means a leading variable setting, as in "CI=1 npm test", and a slash
  // means a program given by path; neither is matched with the known names.
  if (words.empty() || words[0].find('=') != std::string_view::npos) return std::nullopt;
  if (words[0].find('/') != std::string_view::npos) return std::nullopt;
  const std::string_view program = strip_suffixes(strip_suffixes(words[0], ".cmd"), ".exe");
  if (program.empty()) return std::nullopt;

  // Counts the leading words already checked by position; what follows must be plain options. "npm
  // run test --silent" gives 3 and leaves "--silent", while "cargo test core" gives 2 and fails on
  // "core".
  std::size_t proper = 1;
  if (!listed(kPackageRunners, program)) {
    if (words.size() > 1 && !words[1].starts_with('-')) {
      if (!is_verification_subcommand(program, words[1])) return std::nullopt;
      proper = 2;
    }
  } else {
    // A package runner alone says nothing about what it runs, so it needs a script name, unlike
    // "pytest", which passes without arguments.
    if (words.size() < 2 || words[1].starts_with('-')) return std::nullopt;
    if (words[1] == "run") {
      if (words.size() < 3 || words[2].starts_with('-') || !is_verification_script_name(words[2])) return std::nullopt;
      proper = 3;
    } else {
      if (!is_verification_script_name(words[1])) return std::nullopt;
      proper = 2;
    }
  }
  if (!std::all_of(words.begin() + static_cast<std::ptrdiff_t>(proper), words.end(), is_plain_option)) {
    return std::nullopt;
  }
  if (!listed(kKnownPrograms, program)) return std::nullopt;

  VerificationCommand recognised;
  recognised.key = std::string(program);
  std::size_t key_words = 1;
  // The key stops at the subcommand: "npm run lint" gets "npm run", and "lint" lies beyond it, so
  // has_extra_options is true. "pytest -q" gets "pytest", also with extra options.
  if (words.size() > 1 && !words[1].starts_with('-') && is_verification_subcommand(program, words[1])) {
    recognised.key += ' ';
    recognised.key += words[1];
    key_words = 2;
  }
  recognised.has_extra_options = key_words < words.size();
  // Hashes the trimmed text as written, so two spellings that differ in inner spacing share a key
  // but not a digest.
  recognised.digest = git::Sha256Digest().update(trimmed).hex();
  return recognised;
}

std::optional<std::string> verification_command_key(std::string_view command) {
  if (!recognize_verification_command(command)) return std::nullopt;
  // Recognition already refuses blank commands and the characters refused here, so a recognised
  // command gets a canonical form.
  const auto canonical = canonicalize_verification_command(command);
  if (!canonical) return std::nullopt;
  return canonical_command_key(*canonical);
}

}  // namespace qz::project_context
