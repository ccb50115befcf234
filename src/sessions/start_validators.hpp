#pragma once
// The checks create_session runs on the two fields that only a brand-new
// isolated session may carry: the exact base commit of its worktree and the
// reviewed context carried over from an earlier session. Their failure
// messages reach the interface unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::sessions {

// Put in front of an accepted initial context (one line, 322 bytes).
extern const std::string_view kInitialContextPreamble;
inline constexpr std::size_t kMaxInitialContextBytes = 262144;

// The create_session fields that decide whether a start is fresh.
struct StartFreshness {
  std::optional<std::string> resume_cli_session_id = {};
  std::optional<std::string> resume_worktree_path = {};
  std::optional<std::string> resume_branch = {};
  bool must_reuse_exact_worktree = false;
  std::optional<std::string> superseded_session_id = {};
};

// Absent without `worktreeBaseSha`; otherwise the full commit id as git
// prints it, once the request asks for worktree isolation (`isolation` is
// the mode in use, "shared" when none was asked for), is fresh (blank texts
// do not count) and names a full commit of the project. Runs git once.
Result<std::optional<std::string>, std::string> validate_exact_worktree_base(
    const std::filesystem::path& project_path, std::string_view isolation,
    const std::optional<std::string>& worktree_base_sha, const StartFreshness& freshness);

// Absent without `initialContext`; otherwise the preamble, two line feeds
// and the trimmed context. Only for an explicitly requested worktree
// isolation with no resume or handover field present (blank counts as
// present); at most 262144 bytes as received; not blank; no control
// characters other than tab, line feed and carriage return.
Result<std::optional<std::string>, std::string> validate_initial_context(
    const std::optional<std::string>& initial_context, const std::optional<std::string>& requested_isolation,
    const StartFreshness& freshness);

}  // namespace qz::sessions
