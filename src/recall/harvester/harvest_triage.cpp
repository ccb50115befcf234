/*
 * Decides from a parsed commit alone, with no model or database, whether it deserves a note and of
 * which type. The skip tests run first and the first match gives the reason; after them a schema
 * change outranks the subject's prefix, and kDecision is the fallback.
 */
#include "recall/harvester/harvest_triage.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/text_lines.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::recall {
namespace {

// Changes only A to Z, so the bytes of non-ASCII letters stay intact and the locale has no
// influence.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// Starts with "<folder>/" or holds "/<folder>/".
bool in_folder(std::string_view path, std::string_view folder) {
  // The slash keeps the match to whole folder names: "dist" matches "dist/a.js" and
  // "web/dist/a.js", but not "distro/a.js" or "mydist/a.js".
  const std::string prefix = std::string(folder) + "/";
  return path.starts_with(prefix) || path.find("/" + prefix) != std::string_view::npos;
}

bool is_generated_output(std::string_view path) {
  // Entries must be lower case, because every_path lowers the path first; that is how "Cargo.lock"
  // matches.
  static constexpr std::array<std::string_view, 9> kLockFiles = {
      "go.sum",       "yarn.lock",     "bun.lockb",      "cargo.lock",       "poetry.lock",
      "gemfile.lock", "composer.lock", "pnpm-lock.yaml", "package-lock.json"};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::ranges::find(kLockFiles, name) != kLockFiles.end() || path.find(".gen.") != std::string_view::npos ||
         path.find(".generated.") != std::string_view::npos || path.ends_with(".min.js") ||
         path.ends_with(".min.css") || in_folder(path, "dist") || in_folder(path, "build") ||
         in_folder(path, "target");
}

bool is_translation(std::string_view path) {
  return in_folder(path, "i18n") || in_folder(path, "locales") || in_folder(path, "translations");
}

bool is_documentation(std::string_view path) {
  return in_folder(path, "docs") || path.ends_with(".md") || path.ends_with(".mdx") || path.ends_with(".rst");
}

template <class Test>
bool every_path(const GitCommitInfo& commit, Test test) {
  // One file outside the group makes this false, so a lock file changed along with source code is
  // not skipped. It is true for an empty list, so the empty-diff test must come first.
  return std::ranges::all_of(commit.files, [&](const CommitFileDiff& file) { return test(ascii_lower(file.path)); });
}

}  // namespace

bool has_no_recall_marker(std::string_view message) {
  constexpr std::string_view kMarker = "[no-recall]";
  return std::ranges::any_of(text_lines(message), [&](std::string_view line) {
    // Inside other text the marker must be in lower case; alone on its line any case will do.
    // "[No-Recall]" counts by itself, but "see [No-Recall]" does not.
    return line.find(kMarker) != std::string_view::npos || equal_ignoring_ascii_case(trim_white_space(line), kMarker);
  });
}

HarvestTriage triage_commit_for_harvest(const GitCommitInfo& commit) {
  if (has_no_recall_marker(commit.message)) return {.skip_reason = "no-recall-marker"};
  if (commit.files.empty()) return {.skip_reason = "empty-diff"};
  if (every_path(commit, is_generated_output)) return {.skip_reason = "generated-only"};
  if (every_path(commit, is_translation)) return {.skip_reason = "i18n-only"};
  if (every_path(commit, is_documentation)) return {.skip_reason = "docs-only"};

  // A single such file is enough, and it is tested before the subject: "fix: index" with a .sql
  // file becomes kDecision, not kLandmine.
  const bool touches_schema = std::ranges::any_of(commit.files, [](const CommitFileDiff& file) {
    return file.path.find("migrations/") != std::string::npos || file.path.ends_with(".sql");
  });
  if (touches_schema) return {.note_type = NoteType::kDecision};
  const std::string subject = ascii_lower(commit.subject);
  // The punctuation is part of the match: "Fix(ui): crash" qualifies once lowered, while "fixes
  // crash" falls through to kDecision.
  if (starts_with_any(subject, {"fix(", "fix:", "bug:", "bugfix:", "hotfix:", "revert:"})) {
    return {.note_type = NoteType::kLandmine};
  }
  if (starts_with_any(subject, {"refactor(", "refactor:"})) return {.note_type = NoteType::kPattern};
  return {.note_type = NoteType::kDecision};
}

}  // namespace qz::recall
