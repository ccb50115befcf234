#pragma once
// What killed session starts leave where no view shows it:
//   - a checkout under a managed root whose project has no session row at
//     all (the reclaim view and the collection visit only projects that have
//     rows; a start killed since its start wrote its record is settled at
//     the next start from that record, killed_start_worktree.hpp);
//   - a start's branch "qz/<8 hex digits>-<slug>", or a Team start's
//     "qz/team-<8 hex digits>", that no row names.
// The collection's pass lists both in its log. A start's branch is deleted
// when it still points at the revision it was created at — git's reflog of
// the branch holds that creation, and nothing else happened to the branch —
// no row names it, no worktree has it checked out and another ref still
// reaches its commit; the deletion is git's compare-and-swap on that commit
// (`git update-ref -d <ref> <commit>`), so a commit landing meanwhile keeps
// it. Every other such branch is listed with why it was kept.
//
// Blocking (git, file system); the caller holds the worktree lifecycle lock,
// so no start creates a branch or worktree meanwhile.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "storage/records/session_rows.hpp"

namespace qz::worktree {

struct LeftoverWorktree {
  std::filesystem::path checkout;
  std::filesystem::path project;  // empty when its repository cannot be read
};

struct LeftoverBranch {
  std::filesystem::path project;
  std::string branch;
  std::string kept_because;  // empty: deleted
};

struct StartLeftovers {
  std::vector<LeftoverWorktree> worktrees;
  std::vector<LeftoverBranch> branches;
};

// Whether `branch` has the form a session start gives its branch.
[[nodiscard]] bool is_session_start_branch(std::string_view branch);
// Whether `branch` has the form a Team start gives its lead's branch.
[[nodiscard]] bool is_team_start_branch(std::string_view branch);

// The start branch `branch` of `project`, which no row names, deleted by the
// rule above (and logged as the pass logs it); why it stays, empty when it
// was deleted or is not there.
std::string sweep_unnamed_start_branch(const std::filesystem::path& project, const std::string& branch);

// One pass over the managed roots and the projects of `rows` (and of the
// leftover worktrees found); every finding is logged under "[worktree-gc]".
// The branches of `integration_projects` (canonical paths of projects an
// active supervised integration owns) are left alone.
StartLeftovers sweep_start_leftovers(const std::vector<storage::PersistedSession>& rows,
                                     const std::set<std::filesystem::path>& integration_projects = {});

}  // namespace qz::worktree
