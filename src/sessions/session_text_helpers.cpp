/*
 * Holds the text and path rules for session commands: list building, prompt joining, label and
 * slash-command checks, and a comparison of two workspaces. The text functions work on their
 * arguments alone. The workspace comparison tries path names first and asks git only when these do
 * not settle it.
 */
#include "sessions/session_text_helpers.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::sessions {

namespace {

// Whether `inner` equals `outer` or lies below it, name by name.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Comparing whole names keeps "/work/app2" from counting as inside "/work/app", which a plain
  // prefix test would allow. The paths are compared as written, without resolving links or "..".
  auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

std::optional<std::filesystem::path> git_common_folder(const std::filesystem::path& folder) {
  // A checkout's root answers from its kept layout while its ".git" entry is the same one.
  auto printed = git::discover_work_tree(folder).transform([](const git::RepositoryLayout& layout) {
    return layout.common_dir.string();
  });
  // Reached when no kept layout answers, for example when the folder lies below the checkout's
  // root.
  if (!printed) printed = git::git_stdout_trimmed(folder, {"rev-parse", "--git-common-dir"});
  if (!printed || printed->empty()) return std::nullopt;
  std::filesystem::path common(*printed);
  // Git may print a path such as ".git", which is relative to the folder it ran in and not to this
  // process's working folder.
  if (common.is_relative()) common = folder / common;
  std::error_code error;
  // Resolving links gives two worktrees of one repository the same spelling for their common
  // folder. If that fails, the path is only tidied as text, so the comparison can still go ahead.
  auto canonical = std::filesystem::canonical(common, error);
  return error ? common.lexically_normal() : canonical;
}

}  // namespace

void push_unique_trimmed(std::vector<std::string>& list, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || std::find(list.begin(), list.end(), trimmed) != list.end()) return;
  list.emplace_back(trimmed);
}

std::optional<std::string> prepend_prompt_block(const std::optional<std::string>& current,
                                                const std::optional<std::string>& block) {
  if (!current) return block;
  if (!block || qz::is_blank(*block)) return current;
  return *block + "\n\n" + *current;
}

std::optional<std::string> normalize_effort_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  std::string lowered = to_unicode_lower(*label);
  const bool letters_only = std::all_of(lowered.begin(), lowered.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  if (lowered.empty() || !letters_only) return std::nullopt;
  return lowered;
}

// For "/compact now" the scan stops at the space with end at 8 and answers true. "/usr/bin" fails
// at its second slash, and "/ x" stops with end still at 1, so it has no name.
bool is_slash_command(std::string_view prompt) {
  const std::string_view trimmed = trim_white_space(prompt);
  if (trimmed.size() < 2 || trimmed.front() != '/') return false;
  std::size_t end = 1;
  while (end < trimmed.size()) {
    const std::size_t length = utf8_sequence_length(trimmed, end);
    // Malformed UTF-8 has no length to step over, so the prompt is refused.
    if (length == 0) return false;
    if (is_white_space(utf8_code_point(trimmed, end, length))) break;
    const char c = trimmed[end];
    const bool name_character = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                 (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_');
    if (!name_character) return false;
    end += length;
  }
  return end > 1;
}

bool optional_texts_differ(bool force, const std::optional<std::string>& left,
                           const std::optional<std::string>& right) {
  // A missing text counts as different even when both are missing.
  if (force || !left || !right) return true;
  return trim_white_space(*left) != trim_white_space(*right);
}

bool workspaces_share_repository(const std::filesystem::path& left, const std::filesystem::path& right) {
  if (path_within(left, right) || path_within(right, left)) return true;
  const auto left_common = git_common_folder(left);
  const auto right_common = git_common_folder(right);
  // A folder whose repository cannot be determined shares nothing, so two unknown answers are not
  // taken for a match.
  return left_common && right_common && *left_common == *right_common;
}

}  // namespace qz::sessions
