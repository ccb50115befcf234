/*
 * Compares paths and filesystems, and uses those comparisons to tell which closed sessions own a
 * worktree that nobody else names. Rows are first turned into candidates with trimmed text; the
 * two checkout checks then scan the other sessions for the same path, leaving out the candidate's
 * own id. Nothing is cached, so every path comparison resolves both sides anew.
 */
#include "worktree/disk/cleanup_checks.hpp"

#include <stdlib.h>

#include <memory>

#include "core/white_space.hpp"
#include "worktree/disk/volume.hpp"

namespace qz::worktree {
namespace cleanup_checks_detail {

std::optional<std::string> real_path(std::string_view text) {
  // realpath needs a null-terminated string, which a string_view does not guarantee. Passed a null
  // buffer, it allocates the result with malloc, so the pointer must be released with free, not
  // delete.
  const std::string owned(text);
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(owned.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace cleanup_checks_detail

bool same_path(std::string_view a, std::string_view b) {
  const auto left = cleanup_checks_detail::real_path(a);
  const auto right = cleanup_checks_detail::real_path(b);
  // For an existing folder, a symbolic link or a trailing slash makes no difference. Once either
  // side is missing, "/w/a" and "/w/a/" count as different.
  if (left && right) return *left == *right;
  return a == b;
}

bool same_filesystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto left = filesystem_identity(a);
  const auto right = filesystem_identity(b);
  // Two unknown identities do not count as equal, so a failed look-up cannot make a checkout
  // eligible.
  return left.has_value() && right.has_value() && *left == *right;
}

std::optional<CleanupCandidate> cleanup_candidate_from_session_row(const storage::PersistedSession& row) {
  // Any team role excludes the row, whatever its value.
  if (row.status != "closed" || row.isolation != "worktree" || row.team_role) return std::nullopt;
  auto worktree_path = cleanup_checks_detail::trimmed_text(row.worktree_path);
  if (!worktree_path) return std::nullopt;
  auto branch = cleanup_checks_detail::trimmed_text(row.branch);
  if (!branch) return std::nullopt;
  return CleanupCandidate{.session_id = row.id,
                          .name = row.name,
                          .project_path = row.project_path,
                          .worktree_path = std::move(*worktree_path),
                          .branch = std::move(*branch)};
}

bool checkout_referenced_by_other_session(const std::vector<storage::PersistedSession>& rows,
                                          const CleanupCandidate& candidate) {
  for (const auto& row : rows) {
    // The candidate's own row always names its checkout, so it must be left out or every candidate
    // would be refused.
    if (row.id == candidate.session_id || !row.worktree_path) continue;
    if (same_path(*row.worktree_path, candidate.worktree_path)) return true;
  }
  return false;
}

bool is_open_live_session(const LiveSessionView& session) { return session.status != "closed"; }

// The two lists are judged differently: a stored row marked "errored" no longer holds its
// checkout, but a live session with that status still does.
bool checkout_in_use_by_live_session(const std::vector<storage::PersistedSession>& rows,
                                     const std::vector<LiveSessionView>& live, const CleanupCandidate& candidate) {
  for (const auto& row : rows) {
    if (row.id == candidate.session_id || row.status == "errored" || row.status == "closed") continue;
    if (row.worktree_path && same_path(*row.worktree_path, candidate.worktree_path)) return true;
  }
  for (const auto& session : live) {
    if (session.id == candidate.session_id || !is_open_live_session(session)) continue;
    if (session.worktree_path && same_path(*session.worktree_path, candidate.worktree_path)) return true;
  }
  return false;
}

}  // namespace qz::worktree
