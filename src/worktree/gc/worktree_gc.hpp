#pragma once
// The background worktree garbage collection: git drops the registrations
// of worktrees whose folders are gone, quarantined debris older than 7 days
// is deleted, and rowless checkouts that are provably safe to delete are
// removed. A checkout that a worktree session's row or an active supervised
// merge-integration run names is never touched. First, what killed removals
// left in the roots' ".cleanup-staging" is decided again
// (interrupted_removals.hpp); last, what killed starts
// left where no view shows it is listed, and their untouched branches go
// (start_leftovers.hpp). Everything is reported in the log only
// ("[worktree-gc]").
//
// Blocking; the caller holds the worktree lifecycle lock for the whole pass.

#include <cstdint>

#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::worktree {

// One complete pass; the clock is read once per ".trash" folder.
void run_worktree_gc(storage::Database& database, const time::Clock& clock = time::system_clock());

}  // namespace qz::worktree
