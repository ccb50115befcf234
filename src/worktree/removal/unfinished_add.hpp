#pragma once
// A `git worktree add` killed half-way (the application or git ended during
// the checkout) leaves its checkout registered and locked with git's own
// reason "initializing", without an index (every file reads as deleted) and
// often with a stale index.lock in its administrative folder. Git refuses to
// move or remove a locked worktree, so neither the reclaim nor the garbage
// collection could get rid of it. The application runs git in the C locale:
// its own unfinished adds carry exactly that reason.
//
// Settling one finishes what git began and overwrites nothing but git's own
// half-written files: the stale index.lock goes, the index is written from
// HEAD, the files still missing are checked out, a file that holds only a
// first part of its blob (the one the killed checkout was writing) is written
// again, any other file that exists stays as it is and so shows as a change,
// and the lock is released. An add killed before it set HEAD has
// checked nothing out: its folder and registration are undone. What remains
// is an ordinary checkout whose removal the usual verdicts decide.
//
// Only for a checkout that no session row names, under the worktree
// lifecycle lock (no add of this application runs meanwhile). Every doubt,
// a process still using the checkout among them, keeps it as it is.
// Blocking (git, file system, /proc).

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qz::worktree {

enum class UnfinishedAddSettlement : std::uint8_t { kFinished, kUndone, kKept };

// Git's own lock reason of an add in progress. The creation of a managed
// checkout keeps it after the add until the cleanup proof is published, so
// that a kill before the proof leaves an add this settling finishes.
inline constexpr std::string_view kUnfinishedAddLockReason = "initializing";

// Whether the checkout's administrative folder holds git's "initializing"
// lock (read from the files, without running git).
[[nodiscard]] bool is_unfinished_worktree_add(const std::filesystem::path& checkout);

[[nodiscard]] UnfinishedAddSettlement settle_unfinished_worktree_add(const std::filesystem::path& project,
                                                                     const std::filesystem::path& checkout);

}  // namespace qz::worktree
