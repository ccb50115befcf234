#pragma once
// Moving a checked-out branch from one exact commit to another without a
// window in which another writer's change could be overwritten: the checkout
// is detached at the old commit, the ref is moved by an exact-SHA
// compare-and-swap ("git update-ref <ref> <new> <old>"), and the checkout is
// put back on the branch. A failure means the ref was not changed; once the
// ref moved, every later problem is reported as the recovery message of a
// success, and nothing is reset, cleaned or written again.
// Blocking (git): run on the blocking pool under the repository lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::orchestration::fleet {

struct FastForwardOutcome {
  // Absent when everything was confirmed; "RECOVERY_REQUIRED: ..." when the
  // ref no longer provably points at the new commit.
  std::optional<std::string> recovery = std::nullopt;
  bool ref_confirmed = false;
};

// `old_head` and `new_head` are full SHAs.
Result<FastForwardOutcome, std::string> fast_forward_checked_out_branch(const std::filesystem::path& checkout,
                                                                        std::string_view branch,
                                                                        std::string_view old_head,
                                                                        std::string_view new_head);

}  // namespace qz::orchestration::fleet
