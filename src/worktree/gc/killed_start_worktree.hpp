#pragma once
// The worktree a killed start made on its branch, settled at the next start
// from the record the start wrote before it made anything (a Team start's, a
// worktree session's): git's checkout on that branch goes when no row names
// it and it holds no work, through the automatic removal, which first
// finishes or undoes an interrupted `git worktree add`. Every doubt keeps it.
// The caller words the reports. Blocking (git, file system, /proc); run
// before any session is loaded, or under the worktree lifecycle lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records/session_rows.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::worktree {

struct KilledStartWorktree {
  enum class Outcome : std::uint8_t {
    kNone,              // no such checkout, or nothing of ours to remove
    kNamed,             // a row names the checkout
    kRemoved,
    kUnlisted,          // the project's worktrees could not be listed
    kWritersNotProven,  // a process may still write in it
    kKept,              // the removal kept it
  };
  Outcome outcome = Outcome::kNone;
  std::string checkout = {};  // git's path of it; empty for kUnlisted and a missing checkout
  std::string named_by = {};  // kNamed: the row's session id
  std::string error = {};     // kUnlisted, kWritersNotProven: what failed
  WorktreeSweepOutcome kept = WorktreeSweepOutcome::kSkipped;  // kKept: why
};

// `ignored_row` is a row its caller has just given another workspace, so that
// `rows` still shows it on the checkout.
[[nodiscard]] KilledStartWorktree settle_killed_start_worktree(const std::vector<storage::PersistedSession>& rows,
                                                               const std::filesystem::path& project,
                                                               std::string_view branch,
                                                               std::optional<std::string_view> ignored_row = std::nullopt);

}  // namespace qz::worktree
