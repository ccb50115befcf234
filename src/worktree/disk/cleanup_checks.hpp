#pragma once
// The yes/no questions the disk clean-up asks about a closed session's
// worktree: path and filesystem equality, which stored rows become
// candidates, and whether another session still references or uses a
// checkout. None fails: an error inside counts as a no. Blocking where they
// touch the file system (canonicalisation, stat).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records/session_rows.hpp"
#include "worktree/disk/cleanup_records.hpp"

namespace qz::worktree {

// Both paths canonical (realpath) and equal byte for byte; when either
// cannot be resolved, the texts equal byte for byte. Linux names that differ
// in case or in "/" versus "\" are other checkouts, so nothing is folded.
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// Both filesystem identities known and equal.
[[nodiscard]] bool same_filesystem(const std::filesystem::path& a, const std::filesystem::path& b);

// A closed "worktree" session outside any team with a non-blank worktree
// path and branch (both trimmed); nothing otherwise. estimated_bytes is 0.
[[nodiscard]] std::optional<CleanupCandidate> cleanup_candidate_from_session_row(
    const storage::PersistedSession& row);

// Another row (any status) names the same checkout.
[[nodiscard]] bool checkout_referenced_by_other_session(const std::vector<storage::PersistedSession>& rows,
                                                        const CleanupCandidate& candidate);

// A live session as the clean-up sees it: its status and worktree path.
struct LiveSessionView {
  std::string id;
  std::string status;
  std::optional<std::string> worktree_path;
};

// A live session that still counts as using its checkout: any status but
// "closed". A closed session's record stays registered until the next start,
// so its id alone says nothing about its checkout.
[[nodiscard]] bool is_open_live_session(const LiveSessionView& session);

// Another row that is neither "errored" nor "closed", or another open live
// session, names the same checkout.
[[nodiscard]] bool checkout_in_use_by_live_session(const std::vector<storage::PersistedSession>& rows,
                                                   const std::vector<LiveSessionView>& live,
                                                   const CleanupCandidate& candidate);

}  // namespace qz::worktree
